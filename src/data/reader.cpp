// Positioned data reader: delivers the data stream (plain bytes, or what the
// decoder produces) in chunks into the work buffer, and names every place in
// it by (dataPos, dataOffset) so that reading can return there.

#include "data/data.h"
#include "frame/frame.h"

namespace roroz {

namespace {

ReadResult ReadPlainChunk(FilterProc *p, uint16_t n) {
    uint32_t reported = 0;
    p->stream->read(p->stream, p->work, n, &reported);
    const uint16_t count = static_cast<uint16_t>(reported);
    if (count == 0) p->atEnd = 1;
    p->dataPos = StreamTellPos(p->stream);
    p->dataOffset = 0;
    // Without its position no later call could come back here.
    if (p->dataPos < 0) p->failed = 1;
    if (count == n) return {n, ReaderStatus(p)};
    // A stream that claims more than the buffer it was given is not believed.
    if (count > n) {
        p->failed = 1;
        return {n, Status::ReadFailed};
    }
    if (!p->atEnd) p->failed = 1;
    return {count, ReaderStatus(p)};
}

// Failing a seek or a skip stops the reading until an entry point clears it.
Status Fail(FilterProc *p) {
    p->failed = 1;
    return Status::ReadFailed;
}

} // namespace

ReadResult ReadChunk(FilterProc *p, uint16_t n) {
    return p->compressed ? ReadDecodedChunk(p, n) : ReadPlainChunk(p, n);
}

Status SeekData(FilterProc *p, int64_t pos, int64_t offset, uint16_t chunkSize) {
    p->chunkSize = chunkSize;
    int64_t skip;
    if (pos == p->dataPos && offset == p->dataOffset) return Status::Ok;
    if (pos == p->dataPos && offset > p->dataOffset) {
        // Forward in the current run: no seek, no restart.
        skip = offset - p->dataOffset;
    } else {
        // A seek that fails leaves the stream elsewhere: what it read then is
        // not the data at pos.
        if (StreamSeekTo(p->stream, pos, 0) != 0) return Fail(p);
        p->dataPos = pos;
        p->dataOffset = 0;
        p->atEnd = 0;
        if (p->compressed) {
            RestartDecoder(p);
            // No code at all at pos: nothing to skip, and no failure.
            if (p->atEnd) return Status::Ok;
        }
        skip = offset;
    }
    while (skip >= chunkSize && !p->atEnd) {
        const ReadResult r = ReadChunk(p, chunkSize);
        skip -= r.count;
        if (r.status == Status::ReadFailed) return Status::ReadFailed;
    }
    if (!p->atEnd && skip > 0) skip -= ReadChunk(p, static_cast<uint16_t>(skip)).count;
    if (skip == 0) return p->failed ? Status::ReadFailed : Status::Ok;
    return Fail(p);
}

} // namespace roroz
