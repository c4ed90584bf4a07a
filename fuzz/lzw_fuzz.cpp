// The LZW decoder through the positioned reader alone (SeekData, ReadChunk).
//
// Byte 0 steers:
//   bit 0    0: the rest is a .Z file as it comes; 1: the rest is plain data
//            that our test encoder compresses first (round trip)
//   bits 1-3 chunk size: 1, 7, 100, 511, 512, 4096, 8191, 8192
//   bits 4-7 round trip: maxBits 9 + (value mod 8); bit 7 also block mode
// Byte 1 (round trip only): bit 0 clear when the dictionary fills, bits 1-7
// a clear code before every (value * 89)-th input byte (0: none).
//
// What must hold: the tables and the stack are never left (ASan), a round
// trip gives back exactly the data, a file the reference decoder reads gives
// the same bytes, and every position the reader named while reading gives
// the same bytes again when it is sought later.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "data/compress_header.h"
#include "data/data.h"
#include "abi/entry_points.h"
#include "fuzz_support.h"
#include "lzw_encoder.h"
#include "roroz/roroz_host.h"

using namespace fuzzsupport;

namespace {

constexpr uint16_t ChunkSizes[8] = {1, 7, 100, 511, 512, 4096, 8191, 8192};
constexpr size_t MaxOut = 16u << 20;

struct Sample {
    int64_t pos, offset;
    size_t index;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 2) return 0;
    const uint8_t c0 = input[0];
    const bool roundTrip = (c0 & 1) != 0;
    const uint16_t chunk = ChunkSizes[(c0 >> 1) & 7];

    std::vector<uint8_t> file, original;
    roroz_test::EncodeStats stats;
    if (roundTrip) {
        if (size < 2) return 0;
        const uint8_t c1 = input[1];
        original.assign(input + 2, input + size);
        roroz_test::EncodeOptions o;
        o.maxBits = 9 + ((c0 >> 4) & 7);
        o.blockMode = (c0 & 0x80) != 0;
        if (o.blockMode) {
            o.clearWhenFull = (c1 & 1) != 0;
            const uint64_t every = (c1 >> 1) * 89u;
            if (every != 0)
                for (uint64_t at = every; at <= original.size(); at += every) o.clearAt.push_back(at);
        }
        file = roroz_test::EncodeZ(original, o, &stats);
    } else {
        file.assign(input + 1, input + size);
        if (file.size() < 3) return 0;
    }

    const HostBalance balance;
    const auto s = roroz::host::MemoryStream(file);
    auto *p = static_cast<roroz::FilterProc *>(VwAllocProc());
    FUZZ_CHECK(p != nullptr);
    p->stream = s->get();
    p->compressed = 1;
    const uint8_t flags = file[2];
    // The open admits widths 9 to 16 only; any other header is made one of them.
    const bool header = roroz::InitDecoder(p, flags) && file[0] == roroz::Magic0 && file[1] == roroz::Magic1;
    if (p->maxBits < 9 || p->maxBits > 16) p->maxBits = static_cast<int16_t>(9 + (flags & 7));
    FUZZ_CHECK(roroz::AllocBuffers(p) == roroz::Status::Ok);
    roroz::LockBuffers(p);

    // Read everything once, noting the positions the reader names on the way.
    std::vector<uint8_t> out;
    std::vector<Sample> samples;
    bool ok = roroz::SeekData(p, 3, 0, chunk) == roroz::Status::Ok;
    size_t reads = 0;
    while (ok && !p->atEnd && out.size() < MaxOut) {
        if (reads++ % 7 == 0 && samples.size() < 48) samples.push_back({p->dataPos, p->dataOffset, out.size()});
        const roroz::ReadResult r = roroz::ReadChunk(p, chunk);
        const uint16_t got = r.count;
        FUZZ_CHECK(got <= chunk);
        // The status says what the flags say.
        FUZZ_CHECK(r.status == roroz::ReaderStatus(p));
        if (p->failed) {
            ok = false;
            break;
        }
        FUZZ_CHECK(p->stackTop <= roroz::StackEmpty);
        out.insert(out.end(), p->work, p->work + got);
        // Short only at the end of the input.
        FUZZ_CHECK(got == chunk || p->atEnd);
    }
    const bool complete = ok && p->atEnd;

    if (roundTrip) {
        FUZZ_CHECK(complete);
        FUZZ_CHECK(out == original);
        // Every restart point the encoder made starts its bytes afresh.
        for (size_t i = 0; i < stats.clears.size() && i < 8; ++i) {
            const auto &c = stats.clears[i];
            FUZZ_CHECK(roroz::SeekData(p, static_cast<int64_t>(c.resumeOffset), 0, chunk) == roroz::Status::Ok);
            const uint16_t got = roroz::ReadChunk(p, chunk).count;
            FUZZ_CHECK(!p->failed);
            FUZZ_CHECK(c.inputOffset + got <= out.size());
            FUZZ_CHECK(std::memcmp(p->work, out.data() + c.inputOffset, got) == 0);
        }
    } else if (out.size() < MaxOut && header) {
        roroz_test::DecodeOptions o;
        o.maxOutput = MaxOut;
        const roroz_test::DecodeResult ref = roroz_test::DecodeZ(file, o);
        // The reference reads codes as compress does: both read the file
        // whole to the same bytes, or both fail, ours having delivered no
        // more than the reference decoded before its failure.
        if (ref.data.size() < MaxOut) {
            FUZZ_CHECK(ref.ok == complete);
            FUZZ_CHECK(out.size() <= ref.data.size() && std::equal(out.begin(), out.end(), ref.data.begin()));
            if (complete) FUZZ_CHECK(out.size() == ref.data.size());
        }
    }

    // Back to named positions, latest first so that both a restart and a
    // forward skip are taken.
    if (ok) {
        for (size_t k = samples.size(); k-- > 0;) {
            const Sample &m = samples[k];
            if (roroz::SeekData(p, m.pos, m.offset, chunk) != roroz::Status::Ok) {
                FUZZ_CHECK(!complete); // a position read once is read again
                break;
            }
            const uint16_t got = roroz::ReadChunk(p, chunk).count;
            if (p->failed) {
                FUZZ_CHECK(!complete);
                break;
            }
            FUZZ_CHECK(m.index + got <= out.size());
            FUZZ_CHECK(std::memcmp(p->work, out.data() + m.index, got) == 0);
        }
    }

    roroz::UnlockBuffers(p);
    roroz::ReleaseBuffers(p);
    VwFreeProc(p);
    balance.CheckAll();
    return 0;
}
