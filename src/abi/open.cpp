// VwStreamOpen and VwStreamClose: an archive's life on the instance.

#include "abi/entry_points.h"
#include "archive/archive.h"
#include "data/data.h"
#include "frame/frame.h"

using namespace roroz;

// The open reports through its result alone.
ROROZ_EXPORT int32_t VwStreamOpen(HostStream *stream, uint32_t fileKind, uintptr_t, OpenInfo *info,
                                  void *proc) {
    switch (OpenArchive(static_cast<FilterProc *>(proc), stream, fileKind, info)) {
    case Status::Ok: return ResultOk;
    case Status::Unsupported: return ResultBadKind;
    case Status::NoMemory: return ResultNoMemory;
    default: return ResultBadInput;
    }
}

ROROZ_EXPORT void VwStreamClose(HostStream *, void *proc) { ReleaseBuffers(static_cast<FilterProc *>(proc)); }
