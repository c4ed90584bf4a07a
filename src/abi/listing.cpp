// VwStreamRead: one call of the record listing, and how it ends for the host.

#include "abi/entry_points.h"
#include "archive/archive.h"
#include "data/data.h"
#include "frame/frame.h"

using namespace roroz;

ROROZ_EXPORT int32_t VwStreamRead(HostStream *stream, void *proc) {
    FilterProc *p = static_cast<FilterProc *>(proc);
    if (!ArchiveOpen(p)) {
        ReportError(p, ErrorRead);
        return 1;
    }
    p->failed = 0;
    LockBuffers(p);
    const Status s = ListRecords(p, stream);
    switch (s) {
    case Status::Ok: // the host stopped at a break, or the single record went out
        UnlockBuffers(p);
        return 0;
    case Status::End:
    case Status::BadHeader:
        // The end of the archive, or a block that is no header: the section
        // ends there, and only a real end is a success.
        UnlockBuffers(p);
        OutBreak(p, BreakEndOfData);
        return s == Status::End ? 0 : 1;
    case Status::Truncated:
        // The input ended inside an entry's data: the archive is cut, and is
        // answered as a cut plain archive is, its end break sent at once.
        OutBreak(p, BreakEndOfData);
        UnlockBuffers(p);
        return 1;
    default:
        // A header that could not be held is a failure of the reading; a
        // record the table cannot take is none.
        if (s == Status::NoMemory) p->failed = 1;
        UnlockBuffers(p);
        ReportError(p, ErrorRead);
        return 1;
    }
}
