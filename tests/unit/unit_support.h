// Test doubles for the unit tests: an instrumented in-memory HostStream and
// an instance prepared for reading the way an open leaves it.
#ifndef ROROZ_UNIT_SUPPORT_H
#define ROROZ_UNIT_SUPPORT_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/compress_header.h"
#include "data/data.h"
#include "frame/frame.h"
#include "random_bytes.h"
#include "roroz/hostutil.h"

namespace unit {

// A HostStream over bytes in memory whose behaviour tests can bend.
struct TestStream : HostStream {
    std::vector<uint8_t> data;
    size_t pos = 0;
    uint32_t maxRead = 0xFFFFFFFF; // deliver at most this many bytes per read
    uint32_t overclaim = 0;        // add this to every reported count
    bool failTell = false;
    bool failSeek = false; // seeks answer -1 and do not move
    int32_t tellAnswer = 0; // what a tell that works answers
    int32_t info24 = 0; // the answer to info 24
    bool with64 = true;
    int reads = 0, seeks = 0, tells = 0;
    std::vector<int64_t> seekTargets;
    std::string name = "archive.tar";

    explicit TestStream(std::vector<uint8_t> bytes) : HostStream{}, data(std::move(bytes)) {
        read = &Read;
        seek = &Seek32;
        tell = &Tell32;
        info = &Info;
        seek64 = &Seek64;
        tell64 = &Tell64;
    }
    void Drop64() {
        with64 = false;
        seek64 = nullptr;
        tell64 = nullptr;
    }

    static TestStream *Self(HostStream *s) { return static_cast<TestStream *>(s); }
    static int32_t Read(HostStream *s, void *buf, uint32_t count, uint32_t *out) {
        TestStream *t = Self(s);
        ++t->reads;
        size_t n = count;
        if (n > t->maxRead) n = t->maxRead;
        if (t->pos >= t->data.size()) n = 0;
        else if (n > t->data.size() - t->pos) n = t->data.size() - t->pos;
        if (n) std::memcpy(buf, t->data.data() + t->pos, n);
        t->pos += n;
        *out = static_cast<uint32_t>(n) + t->overclaim;
        return 0;
    }
    static int32_t SeekTo(TestStream *t, uint16_t origin, int64_t d) {
        ++t->seeks;
        int64_t target = origin == 0 ? d : static_cast<int64_t>(t->pos) + d;
        t->seekTargets.push_back(target);
        if (target < 0 || t->failSeek) return -1;
        t->pos = static_cast<size_t>(target);
        return 0;
    }
    static int32_t Seek32(HostStream *s, uint16_t origin, uint32_t d) { return SeekTo(Self(s), origin, d); }
    static int32_t Seek64(HostStream *s, uint16_t origin, int64_t d) { return SeekTo(Self(s), origin, d); }
    static int32_t Tell32(HostStream *s, uint32_t *out) {
        TestStream *t = Self(s);
        ++t->tells;
        if (t->failTell) return -1;
        *out = static_cast<uint32_t>(t->pos);
        return t->tellAnswer;
    }
    static int32_t Tell64(HostStream *s, int64_t *out) {
        TestStream *t = Self(s);
        ++t->tells;
        if (t->failTell) return -1;
        *out = static_cast<int64_t>(t->pos);
        return t->tellAnswer;
    }
    static int32_t Info(HostStream *s, uint32_t item, void *data) {
        TestStream *t = Self(s);
        if (item == StreamInfo64Bit) return t->info24;
        if (item == StreamInfoName) {
            std::strcpy(static_cast<char *>(data), t->name.c_str());
            return 0;
        }
        return -1;
    }
};

// An instance with its buffers allocated and locked, as the open leaves it
// for reading, over a plain or compressed stream.
struct Reader {
    roroz::FilterProc *p;
    TestStream stream;

    Reader(std::vector<uint8_t> bytes, bool compressed) : p(nullptr), stream(std::move(bytes)) {
        p = static_cast<roroz::FilterProc *>(VwAllocProc());
        p->stream = &stream;
        p->compressed = compressed;
        if (compressed) {
            const uint8_t flags = stream.data.size() > 2 ? stream.data[2] : 0x90;
            roroz::InitDecoder(p, flags);
        }
        if (roroz::AllocBuffers(p) != 0) std::abort();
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
        bool good = roroz::SeekData(p, pos, offset, n) == 0;
        while (good && !p->atEnd) {
            uint16_t got = roroz::ReadChunk(p, n);
            if (p->failed) {
                good = false;
                break;
            }
            out.insert(out.end(), p->work, p->work + got);
        }
        if (ok) *ok = good;
        return out;
    }
};

inline std::vector<uint8_t> ReadFile(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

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
