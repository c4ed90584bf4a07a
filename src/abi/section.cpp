// VwStreamSection: the notice the host's option asks for, then the section.

#include "abi/entry_points.h"
#include "archive/archive.h"
#include "frame/frame.h"

using namespace roroz;

ROROZ_EXPORT int32_t VwStreamSection(HostStream *, void *proc) {
    FilterProc *p = static_cast<FilterProc *>(proc);
    if (WantsCompressNotice(p)) ReportError(p, ErrorOption);
    DefineSection(p);
    return ResultOk;
}
