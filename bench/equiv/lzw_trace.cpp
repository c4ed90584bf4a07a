// lzw_trace: drives the positioned reader over a .Z file with a seeded,
// reproducible mix of chunk sizes and seeks back to positions it has named,
// and prints the complete decoder and reader state after every step.
//
//   lzw_trace FILE [SEED] [STEPS] [noshort]
//   lzw_trace FILE chunk=N        every byte in order, N at a time
//
// The stream's reads come short now and then, which puts the code groups
// out of step with the writer's (the decoder then reads damage); noshort
// keeps every read whole.
//
// Built twice, against two versions of the decoder sources (bench/equiv/check),
// the two traces must be identical: that is how a speed change is shown to
// change no observable state.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/compress_header.h"
#include "data/data.h"
#include "fake_stream.h"
#include "abi/entry_points.h"
#include "frame/frame.h"

namespace {

uint64_t Hash(const uint8_t *d, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ d[i]) * 1099511628211ull;
    return h;
}

struct Rng {
    uint64_t s;
    uint32_t Below(uint32_t n) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>((s >> 33) % n);
    }
};

void Dump(const roroz::FilterProc *p, roroz_test::FakeStream &st, const char *op, uint64_t a, uint64_t b,
          uint64_t result) {
    const uint32_t waiting = roroz::StackEmpty - p->stackTop;
    std::printf("%s %llu %llu -> %llu | pos %lld off %lld | top %u h%016llx | next %d bits %u lim %d "
                "prev %u first %d | bb %u bc %d in %u cur %lld | end %u fail %u | pend %u %u | "
                "stream %zu ops %llu\n",
                op, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                static_cast<unsigned long long>(result), static_cast<long long>(p->dataPos),
                static_cast<long long>(p->dataOffset), p->stackTop,
                static_cast<unsigned long long>(Hash(p->stack + p->stackTop, waiting)), p->nextCode,
                p->codeBits, p->codeLimit, p->prevCode, p->firstChar, p->bitBuf, p->bitCount,
                p->inCount, static_cast<long long>(p->inCursor ? p->inCursor - p->inBuf : -1),
                p->atEnd, p->failed, p->pendingCode, p->pendingCount, static_cast<size_t>(st.Position()),
                static_cast<unsigned long long>(st.stats.reads + 1000ull * st.Seeks()));
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: lzw_trace FILE [SEED] [STEPS]\n");
        return 2;
    }
    FILE *f = std::fopen(argv[1], "rb");
    if (!f) return 2;
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    // Short reads come and go with the seed (faults.maxRead).
    roroz_test::FakeStream st(data, "");
    const bool sequential = argc > 2 && std::strncmp(argv[2], "chunk=", 6) == 0;
    Rng rng{argc > 2 && !sequential ? std::strtoull(argv[2], nullptr, 10) : 1};
    const long steps = argc > 3 ? std::atol(argv[3]) : 4000;
    const bool shortReads = !(argc > 4 && std::strcmp(argv[4], "noshort") == 0);

    auto *p = static_cast<roroz::FilterProc *>(VwAllocProc());
    p->stream = st.get();
    p->compressed = 1;
    const uint8_t flags = data.size() > 2 ? data[2] : 0x90;
    roroz::InitDecoder(p, flags);
    if (p->maxBits < 9 || p->maxBits > 16) p->maxBits = 16;
    if (roroz::AllocBuffers(p) != roroz::Status::Ok) return 3;
    roroz::LockBuffers(p);

    std::vector<std::pair<int64_t, int64_t>> named{{3, 0}};
    uint64_t delivered = 1469598103934665603ull;
    // Printed as the reader's results were first written: 0 or 1, and a count.
    int r = roroz::SeekData(p, 3, 0, 512) == roroz::Status::Ok ? 0 : 1;
    Dump(p, st, "seek", 3, 0, static_cast<uint64_t>(r));
    if (sequential) {
        // A whole reading as the extraction and the listing make it.
        const uint16_t chunk = static_cast<uint16_t>(std::atoi(argv[2] + 6));
        while (r == 0 && !p->atEnd && !p->failed) {
            const uint16_t got = roroz::ReadChunk(p, chunk).count;
            delivered = Hash(p->work, got < chunk ? got : chunk, delivered);
            Dump(p, st, "read", chunk, delivered, got);
        }
    }
    for (long i = 0; i < (sequential ? 0 : steps); ++i) {
        const uint32_t what = rng.Below(100);
        if (what < 4 && !named.empty()) {
            // Back (or forward) to a position named earlier.
            const auto &[pos, off] = named[rng.Below(static_cast<uint32_t>(named.size()))];
            const uint16_t chunk = rng.Below(2) ? 512 : 8192;
            r = roroz::SeekData(p, pos, off + rng.Below(3) * 700, chunk) == roroz::Status::Ok ? 0 : 1;
            p->failed = 0;
            Dump(p, st, "seek", static_cast<uint64_t>(pos), static_cast<uint64_t>(off), static_cast<uint64_t>(r));
            continue;
        }
        if (what < 6) {
            const uint32_t maxRead = rng.Below(3) == 0 ? 1 + rng.Below(16) : 0;
            if (shortReads) st.faults.maxRead = maxRead;
        }
        const uint32_t sizes[] = {0, 1, 2, 3, 7, 100, 511, 512, 513, 4096, 8192};
        const uint16_t want = static_cast<uint16_t>(
            what < 50 ? sizes[rng.Below(11)] : 1 + rng.Below(8192));
        const uint16_t got = roroz::ReadChunk(p, want).count;
        delivered = Hash(p->work, got < want ? got : want, delivered);
        Dump(p, st, "read", want, delivered, got);
        if (rng.Below(8) == 0) named.emplace_back(p->dataPos, p->dataOffset);
        if (p->failed || p->atEnd) {
            // Start again somewhere named, as a later entry-point call would.
            p->failed = 0;
            const auto &[pos, off] = named[rng.Below(static_cast<uint32_t>(named.size()))];
            r = roroz::SeekData(p, pos, off, 8192) == roroz::Status::Ok ? 0 : 1;
            p->failed = 0;
            Dump(p, st, "reseek", static_cast<uint64_t>(pos), static_cast<uint64_t>(off), static_cast<uint64_t>(r));
        }
    }
    roroz::UnlockBuffers(p);
    roroz::ReleaseBuffers(p);
    VwFreeProc(p);
    return 0;
}
