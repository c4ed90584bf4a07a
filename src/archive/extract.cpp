// Extraction of one entry. It finds the entry by record number or by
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
    uint64_t written = 0;       // bytes handed to the sink
    Status outcome = Status::Ok; // the copy's first failure

    // A failure also fails the reading at once: the reader delivers no data
    // while `failed` is set, and the progress calls that follow see it.
    void Fail(Status s) {
        if (outcome == Status::Ok) outcome = s;
        p->failed = 1;
    }
};

// Hands `count` bytes of the work buffer to the sink: Ok, or WriteFailed
// when the sink took another count.
Status WriteChunk(Extraction &x, uint16_t count) {
    FilterProc *p = x.p;
    uint32_t taken = 0;
    p->sink->write(p->sink, p->work, count, &taken);
    if (taken != count) return Status::WriteFailed;
    x.written += count;
    return Status::Ok;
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
        const ReadResult r = ReadChunk(p, p->chunkSize);
        if (r.status == Status::ReadFailed) x.Fail(r.status);
        // A short chunk without the end of input is a decoding failure.
        if (r.count < p->chunkSize && !p->atEnd) return;
        // After a failure the reader delivers no data, only the decoding
        // goes on; its end still gets its progress calls.
        if (r.count > 0 && x.outcome == Status::Ok)
            if (const Status s = WriteChunk(x, r.count); s != Status::Ok) x.Fail(s);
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
            x.Fail(Status::Cancelled);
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
ReadResult ReadInto(FilterProc *p, uint32_t into, uint16_t n) {
    uint8_t *const work = p->work;
    p->work = work + into;
    const ReadResult r = ReadChunk(p, n);
    p->work = work;
    return r;
}

// The next n bytes of a sparse file into the work buffer: zeros for its
// holes, stored bytes for its regions. Fewer when the input ended or the
// reading failed inside a region; the holes before the cut are delivered.
ReadResult BuildSparseChunk(FilterProc *p, SparseCursor &c, uint16_t n) {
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
        const ReadResult got = ReadInto(p, k, m);
        k += got.count;
        c.done += got.count;
        if (got.count < m || got.status == Status::ReadFailed) break;
    }
    c.at += k;
    return {static_cast<uint16_t>(k), ReaderStatus(p)};
}

// The entry's next n bytes: stored as they are, or built from a sparse map.
ReadResult ReadEntryBytes(FilterProc *p, SparseCursor &c, uint16_t n) {
    return c.map != nullptr ? BuildSparseChunk(p, c, n) : ReadChunk(p, n);
}

// Copies the entry's bytes in chunks of the reading's chunk size. A failed
// write or read in the loop over full chunks ends the copy without the
// final progress call.
void CopyEntryBytes(Extraction &x, SparseCursor &c) {
    FilterProc *p = x.p;
    const uint16_t chunk = p->chunkSize;
    const uint64_t size = p->entry.size;
    int64_t remaining = static_cast<int64_t>(size);
    while (remaining >= chunk) {
        const ReadResult r = ReadEntryBytes(p, c, chunk);
        // A chunk that failed to read is not the entry's data.
        if (r.status == Status::ReadFailed) return x.Fail(r.status);
        if (r.count > 0)
            if (const Status s = WriteChunk(x, r.count); s != Status::Ok) return x.Fail(s);
        const uint64_t done = size - static_cast<uint64_t>(remaining);
        const uint32_t percent = static_cast<uint32_t>(static_cast<unsigned __int128>(done) * 100 / size);
        if (Progress(p, percent, done, size)) {
            x.Fail(Status::Cancelled);
            break;
        }
        remaining -= r.count;
        if (r.status == Status::End) break;
    }
    if (x.outcome == Status::Ok && !p->atEnd && remaining > 0) {
        const ReadResult r = ReadEntryBytes(p, c, static_cast<uint16_t>(remaining));
        if (r.status == Status::ReadFailed) {
            x.Fail(r.status);
        } else {
            if (r.count > 0)
                if (const Status s = WriteChunk(x, r.count); s != Status::Ok) x.Fail(s);
            if (x.outcome == Status::Ok) remaining -= r.count;
        }
    }
    if (remaining > 0) x.Fail(Status::Truncated);
    Progress(x, 100, size);
}

Status CopyTarEntry(Extraction &x) {
    FilterProc *p = x.p;
    // No entry at the position (the input ends, a block of zeros, or no
    // header): nothing can be extracted, which is a failed outcome.
    if (const Status s = ReadEntry(p); s != Status::Ok) return s;
    SparseCursor c;
    if (!p->entry.sparse) {
        CopyEntryBytes(x, c);
        return x.outcome;
    }
    const SparseMap map(p);
    c.map = &map;
    CopyEntryBytes(x, c);
    return x.outcome;
}

} // namespace

Status LocateEntry(FilterProc *p, const ExtractRequest *req) {
    uint32_t pos, offset;
    if (req->flags & ExtractByPosition) {
        pos = req->pos;
        offset = req->offset;
    } else {
        const uint32_t n = req->recordNumber;
        if (n >= p->save.recordCount || n >= p->recordsWritten) return Status::End;
        const LockedBlock<const RecordEntry> table(p->recordTableHandle);
        pos = table[n].pos;
        offset = table[n].offset;
    }
    // An entry past 4 GiB has no 32-bit position to go back to.
    if (pos == NoPosition && offset == NoPosition) return Status::End;
    return SeekData(p, pos, offset, WorkSize);
}

Status CopyEntry(FilterProc *p) {
    Extraction x{p};
    if (p->tarKind != RorozTarNone) return CopyTarEntry(x);
    CopyWholeFile(x);
    return x.outcome;
}

} // namespace roroz
