// VwDoSpecial: the extraction of one entry. Its result tells whether the
// request could be read and the entry located; the outcome of the copy goes
// back through failedOut.

#include "abi/entry_points.h"
#include "archive/archive.h"
#include "data/data.h"
#include "frame/frame.h"

using namespace roroz;

ROROZ_EXPORT int32_t VwDoSpecial(HostStream *stream, HostHandle requestHandle, ProgressFn progress,
                                 uintptr_t progressData, uint16_t *failedOut, uintptr_t, void *proc) {
    FilterProc *p = static_cast<FilterProc *>(proc);
    const auto *req = static_cast<const ExtractRequest *>(SYSNativeLock(requestHandle));
    if (req == nullptr) {
        ReportError(p, ErrorRequest);
        return ResultNoMemory;
    }
    auto refuse = [&](bool buffersLocked) {
        SYSNativeUnlock(requestHandle);
        if (buffersLocked) UnlockBuffers(p);
        ReportError(p, ErrorRead);
        return ResultBadInput;
    };
    if (!ArchiveOpen(p)) {
        *failedOut = 0;
        return refuse(false);
    }
    LockBuffers(p);
    p->haveEntry = 0;
    p->progress = progress;
    p->progressData = progressData;
    p->failed = 0;
    *failedOut = 0;
    p->stream = stream;
    p->sink = req->sink;
    if (LocateEntry(p, req) != Status::Ok) return refuse(true);
    // An entry that cannot be read at its position fails the outcome too.
    if (CopyEntry(p) != Status::Ok) p->failed = 1;
    *failedOut = p->failed;
    SYSNativeUnlock(requestHandle);
    UnlockBuffers(p);
    return ResultOk;
}
