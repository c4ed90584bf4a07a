// lzw_trace: drives the positioned reader over a .Z file with a seeded,
// reproducible mix of chunk sizes and seeks back to positions it has named,
// and prints the complete decoder and reader state after every step.
//
//   lzw_trace FILE [SEED] [STEPS]
//   lzw_trace FILE chunk=N        every byte in order, N at a time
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
#include "frame/entry_points.h"
#include "frame/frame.h"

namespace {

struct MemStream : HostStream {
    std::vector<uint8_t> data;
    size_t pos = 0;
    uint32_t maxRead = 0xFFFFFFFF; // short reads when set
    uint64_t ops = 0;

    static MemStream *Self(HostStream *s) { return static_cast<MemStream *>(s); }
    static int32_t Read(HostStream *s, void *buf, uint32_t count, uint32_t *out) {
        MemStream *t = Self(s);
        ++t->ops;
        size_t n = count < t->maxRead ? count : t->maxRead;
        if (t->pos >= t->data.size()) n = 0;
        else if (n > t->data.size() - t->pos) n = t->data.size() - t->pos;
        if (n) std::memcpy(buf, t->data.data() + t->pos, n);
        t->pos += n;
        *out = static_cast<uint32_t>(n);
        return 0;
    }
    static int32_t Seek(HostStream *s, uint16_t origin, int64_t d) {
        MemStream *t = Self(s);
        t->ops += 1000;
        const int64_t target = origin == 0 ? d : static_cast<int64_t>(t->pos) + d;
        if (target < 0) return -1;
        t->pos = static_cast<size_t>(target);
        return 0;
    }
    static int32_t Seek32(HostStream *s, uint16_t o, uint32_t d) { return Seek(s, o, d); }
    static int32_t Seek64(HostStream *s, uint16_t o, int64_t d) { return Seek(s, o, d); }
    static int32_t Tell32(HostStream *s, uint32_t *out) {
        *out = static_cast<uint32_t>(Self(s)->pos);
        return 0;
    }
    static int32_t Tell64(HostStream *s, int64_t *out) {
        *out = static_cast<int64_t>(Self(s)->pos);
        return 0;
    }
    static int32_t Info(HostStream *, uint32_t item, void *) { return item == StreamInfo64Bit ? 0 : -1; }
};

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

void Dump(const roroz::FilterProc *p, const MemStream &st, const char *op, uint64_t a, uint64_t b,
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
                p->atEnd, p->failed, p->pendingCode, p->pendingCount, st.pos,
                static_cast<unsigned long long>(st.ops));
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: lzw_trace FILE [SEED] [STEPS]\n");
        return 2;
    }
    MemStream st{};
    st.read = &MemStream::Read;
    st.seek = &MemStream::Seek32;
    st.tell = &MemStream::Tell32;
    st.info = &MemStream::Info;
    st.seek64 = &MemStream::Seek64;
    st.tell64 = &MemStream::Tell64;
    FILE *f = std::fopen(argv[1], "rb");
    if (!f) return 2;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) st.data.insert(st.data.end(), buf, buf + n);
    std::fclose(f);
    const bool sequential = argc > 2 && std::strncmp(argv[2], "chunk=", 6) == 0;
    Rng rng{argc > 2 && !sequential ? std::strtoull(argv[2], nullptr, 10) : 1};
    const long steps = argc > 3 ? std::atol(argv[3]) : 4000;

    auto *p = static_cast<roroz::FilterProc *>(VwAllocProc());
    p->stream = &st;
    p->compressed = 1;
    const uint8_t flags = st.data.size() > 2 ? st.data[2] : 0x90;
    roroz::InitDecoder(p, flags);
    if (p->maxBits < 9 || p->maxBits > 16) p->maxBits = 16;
    if (roroz::AllocBuffers(p) != 0) return 3;
    roroz::LockBuffers(p);

    std::vector<std::pair<int64_t, int64_t>> named{{3, 0}};
    uint64_t delivered = 1469598103934665603ull;
    int r = roroz::SeekData(p, 3, 0, 512);
    Dump(p, st, "seek", 3, 0, static_cast<uint64_t>(r));
    if (sequential) {
        // A whole reading as the extraction and the listing make it.
        const uint16_t chunk = static_cast<uint16_t>(std::atoi(argv[2] + 6));
        while (r == 0 && !p->atEnd && !p->failed) {
            const uint16_t got = roroz::ReadChunk(p, chunk);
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
            r = roroz::SeekData(p, pos, off + rng.Below(3) * 700, chunk);
            p->failed = 0;
            Dump(p, st, "seek", static_cast<uint64_t>(pos), static_cast<uint64_t>(off), static_cast<uint64_t>(r));
            continue;
        }
        if (what < 6) st.maxRead = rng.Below(3) == 0 ? 1 + rng.Below(16) : 0xFFFFFFFF;
        const uint32_t sizes[] = {0, 1, 2, 3, 7, 100, 511, 512, 513, 4096, 8192};
        const uint16_t want = static_cast<uint16_t>(
            what < 50 ? sizes[rng.Below(11)] : 1 + rng.Below(8192));
        const uint16_t got = roroz::ReadChunk(p, want);
        delivered = Hash(p->work, got < want ? got : want, delivered);
        Dump(p, st, "read", want, delivered, got);
        if (rng.Below(8) == 0) named.emplace_back(p->dataPos, p->dataOffset);
        if (p->failed || p->atEnd) {
            // Start again somewhere named, as a later entry-point call would.
            p->failed = 0;
            const auto &[pos, off] = named[rng.Below(static_cast<uint32_t>(named.size()))];
            r = roroz::SeekData(p, pos, off, 8192);
            p->failed = 0;
            Dump(p, st, "reseek", static_cast<uint64_t>(pos), static_cast<uint64_t>(off), static_cast<uint64_t>(r));
        }
    }
    roroz::UnlockBuffers(p);
    roroz::ReleaseBuffers(p);
    VwFreeProc(p);
    return 0;
}
