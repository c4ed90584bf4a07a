// VwDoSpecial: extracts one entry. It finds the entry by record number or by
// the host's position, reads its header again and copies exactly its bytes,
// decompressed where needed, to the host's sink in chunks of 8192 bytes,
// with progress calls that can cancel.

#include <string.h>

#include "archive/archive.h"
#include "data/data.h"
#include "frame/frame.h"
#include "tar/tar.h"

namespace roroz {

namespace {

struct Extraction {
    FilterProc *p;
    uint64_t written = 0; // bytes handed to the sink
};

// Hands `count` bytes of the work buffer to the sink; false when the sink
// took another count.
bool WriteChunk(Extraction &x, uint16_t count) {
    FilterProc *p = x.p;
    uint32_t taken = 0;
    p->sink->write(p->sink, p->work, count, &taken);
    if (taken != count) return false;
    x.written += count;
    return true;
}

// The host's progress callback; a host that gives none never cancels.
bool Progress(FilterProc *p, uint32_t percent, uint64_t done, uint64_t total) {
    return p->progress != nullptr && static_cast<uint16_t>(p->progress(p->progressData, percent, done, total)) != 0;
}

bool Progress(Extraction &x, uint32_t percent, uint64_t total) { return Progress(x.p, percent, x.written, total); }

// A compressed file without tar: its length is stored nowhere, so progress
// is an estimate in runs of chunks that grow by half each time.
void CopyWholeFile(Extraction &x) {
    FilterProc *p = x.p;
    uint32_t base = 0, run = 10, n = 0;
    for (;;) {
        const uint16_t got = ReadChunk(p, WorkSize);
        // A short chunk without the end of input is a decoding failure.
        if (got < WorkSize && !p->atEnd) return;
        // After a failure the reader delivers no data, only the decoding
        // goes on; its end still gets its progress calls.
        if (got > 0 && !p->failed && !WriteChunk(x, got)) p->failed = 1;
        uint32_t percent;
        if (++n < run) {
            percent = base + (5 * n) / run;
        } else if (base > 94) {
            percent = base = 99;
            run = 1;
            n = 0;
        } else {
            base += 5;
            percent = base;
            run = (3 * run) / 2;
            n = 0;
        }
        if (Progress(x, percent, 0)) {
            p->failed = 1;
            if (p->atEnd) Progress(x, 100, 0);
            return;
        }
        if (p->atEnd) {
            Progress(x, 100, 0);
            return;
        }
    }
}

// Where a sparse file's copy stands: the region being read and how much of
// it has been read.
struct SparseCursor {
    const SparseMap *map = nullptr;
    uint32_t index = 0;
    uint64_t done = 0;
    uint64_t at = 0; // bytes of the file built so far
};

// Up to n stored bytes of the entry into the work buffer at `into`. The
// reader writes at the start of the work buffer, so it is pointed at the
// place for the call.
uint16_t ReadInto(FilterProc *p, uint32_t into, uint16_t n) {
    uint8_t *const work = p->work;
    p->work = work + into;
    const uint16_t got = ReadChunk(p, n);
    p->work = work;
    return got;
}

// The next n bytes of a sparse file into the work buffer: zeros for its
// holes, stored bytes for its regions. Fewer when the input ended or the
// reading failed inside a region; the holes before the cut are delivered.
uint16_t BuildSparseChunk(FilterProc *p, SparseCursor &c, uint16_t n) {
    const SparseRegion *r = c.map->regions();
    const uint32_t count = c.map->count();
    uint32_t k = 0;
    while (k < n) {
        while (c.index < count && c.done == r[c.index].length) {
            ++c.index;
            c.done = 0;
        }
        const uint64_t at = c.at + k;
        if (c.index >= count || at < r[c.index].offset) {
            const uint64_t hole = c.index < count ? r[c.index].offset - at : n - k;
            const uint32_t m = hole < n - k ? static_cast<uint32_t>(hole) : n - k;
            memset(p->work + k, 0, m);
            k += m;
            continue;
        }
        const uint64_t rest = r[c.index].length - c.done;
        const uint16_t m = static_cast<uint16_t>(rest < n - k ? rest : n - k);
        const uint16_t got = ReadInto(p, k, m);
        k += got;
        c.done += got;
        if (got < m || p->failed) break;
    }
    c.at += k;
    return static_cast<uint16_t>(k);
}

// The entry's next n bytes: stored as they are, or built from a sparse map.
uint16_t ReadEntryBytes(FilterProc *p, SparseCursor &c, uint16_t n) {
    return c.map != nullptr ? BuildSparseChunk(p, c, n) : ReadChunk(p, n);
}

// Copies the entry's bytes. Its outcome is `failed`; a failed write or read
// in the loop over full chunks ends the copy without the final progress call.
void CopyEntryBytes(Extraction &x, SparseCursor &c) {
    FilterProc *p = x.p;
    const uint64_t size = p->entry.size;
    int64_t remaining = static_cast<int64_t>(size);
    bool cancelled = false;
    while (remaining >= WorkSize) {
        const uint16_t got = ReadEntryBytes(p, c, WorkSize);
        // A chunk that failed to read is not the entry's data.
        if (p->failed) return;
        if (got > 0 && !WriteChunk(x, got)) {
            p->failed = 1;
            return;
        }
        const uint64_t done = size - static_cast<uint64_t>(remaining);
        const uint32_t percent = static_cast<uint32_t>(static_cast<unsigned __int128>(done) * 100 / size);
        if (Progress(p, percent, done, size)) {
            p->failed = 1;
            cancelled = true;
            break;
        }
        remaining -= got;
        if (p->atEnd) break;
    }
    if (!cancelled && !p->atEnd && remaining > 0) {
        const uint16_t got = ReadEntryBytes(p, c, static_cast<uint16_t>(remaining));
        if (got > 0 && !p->failed && !WriteChunk(x, got)) p->failed = 1;
        if (!p->failed) remaining -= got;
    }
    if (remaining > 0 || cancelled) p->failed = 1;
    Progress(x, 100, size);
}

void CopyTarEntry(Extraction &x) {
    FilterProc *p = x.p;
    // No entry at the position (the input ends, a block of zeros, or no
    // header): nothing can be extracted, which is a failed outcome.
    if (ReadEntry(p) != HeaderOk) {
        p->failed = 1;
        return;
    }
    SparseCursor c;
    if (!p->entry.sparse) {
        CopyEntryBytes(x, c);
        return;
    }
    const SparseMap map(p);
    c.map = &map;
    CopyEntryBytes(x, c);
}

} // namespace

} // namespace roroz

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

    uint32_t pos, offset;
    if (req->flags & ExtractByPosition) {
        pos = req->pos;
        offset = req->offset;
    } else {
        const uint32_t n = req->recordNumber;
        if (n >= p->save.recordCount || n >= p->recordsWritten) return refuse(true);
        const LockedBlock<const RecordEntry> table(p->recordTableHandle);
        pos = table[n].pos;
        offset = table[n].offset;
    }
    // An entry past 4 GiB has no 32-bit position to go back to.
    if (pos == NoPosition && offset == NoPosition) return refuse(true);
    if (SeekData(p, pos, offset, WorkSize) != 0) return refuse(true);

    Extraction x{p};
    if (p->tarKind == RorozTarNone)
        CopyWholeFile(x);
    else
        CopyTarEntry(x);
    *failedOut = p->failed;
    SYSNativeUnlock(requestHandle);
    UnlockBuffers(p);
    return ResultOk;
}
