// Test doubles for the unit tests: an instance prepared for reading the way
// an open leaves it, over the stream double.
#ifndef ROROZ_UNIT_SUPPORT_H
#define ROROZ_UNIT_SUPPORT_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "data/compress_header.h"
#include "data/data.h"
#include "fake_stream.h"
#include "peer_tools.h"
#include "abi/entry_points.h"
#include "frame/frame.h"
#include "random_bytes.h"
#include "roroz/hostutil.h"

namespace roroz {
inline void PrintTo(Status s, std::ostream *os) { *os << "Status " << static_cast<int>(s); }
} // namespace roroz

namespace unit {

// An instance with its buffers allocated and locked, as the open leaves it
// for reading, over a plain or compressed stream.
struct Reader {
    roroz::FilterProc *p;
    roroz_test::FakeStream stream;

    Reader(const std::vector<uint8_t> &bytes, bool compressed) : p(nullptr), stream(bytes) {
        p = static_cast<roroz::FilterProc *>(VwAllocProc());
        p->stream = stream.get();
        p->compressed = compressed;
        if (compressed) {
            const uint8_t flags = bytes.size() > 2 ? bytes[2] : 0x90;
            roroz::InitDecoder(p, flags);
        }
        if (roroz::AllocBuffers(p) != roroz::Status::Ok) std::abort();
        roroz::LockBuffers(p);
    }
    ~Reader() {
        roroz::UnlockBuffers(p);
        roroz::ReleaseBuffers(p);
        VwFreeProc(p);
    }
    int64_t start() const { return p->compressed ? 3 : 0; }

    // Everything from (pos, offset) to the end of the data, in chunks of n.
    // *ok is false when reading failed.
    std::vector<uint8_t> ReadAll(int64_t pos, int64_t offset, uint16_t n = 8192, bool *ok = nullptr) {
        std::vector<uint8_t> out;
        bool good = roroz::SeekData(p, pos, offset, n) == roroz::Status::Ok;
        while (good && !p->atEnd) {
            const roroz::ReadResult r = roroz::ReadChunk(p, n);
            if (r.status == roroz::Status::ReadFailed) {
                good = false;
                break;
            }
            out.insert(out.end(), p->work, p->work + r.count);
        }
        if (ok) *ok = good;
        return out;
    }
};

using roroz_test::ReadFile;

// Deterministic bytes: text-like or random-like.
inline std::vector<uint8_t> TextBytes(size_t n, uint32_t seed = 1) {
    static const char *words[] = {"archive ", "filter ", "module ", "tar ", "compress ", "the ", "of ",
                                  "data\n", "stream ", "header ", "block ", "entry "};
    std::vector<uint8_t> v;
    uint32_t x = seed;
    while (v.size() < n) {
        x = x * 1103515245u + 12345u;
        const char *w = words[(x >> 16) % 12];
        v.insert(v.end(), w, w + std::strlen(w));
    }
    v.resize(n);
    return v;
}
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed = 7) { return roroz_test::RandomBytes(n, seed); }

} // namespace unit

#endif // ROROZ_UNIT_SUPPORT_H
