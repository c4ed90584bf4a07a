// zfix: command-line front end of the test encoder, used by tests/data/make_fixtures.sh.
//
//   zfix rand SEED N                 N pseudo-random bytes (xorshift64*) to stdout
//   zfix enc [opts] < in > out.Z     opts: -b N, -nonblock, -nopad, -clearfull, -clearat A,B,..
//   zfix dec [-nopad] < in.Z > out   decode like compress -d; exit 1 on a corrupt stream
//   zfix info < in.Z                 header, code count, clear codes and their groups
//
// `info` also replays each run with a reader that fetches two bytes at a time from
// groups of `width` bytes and carries buffered bits across width changes, and says for
// each clear code whether that fetch had already taken the first byte of the next
// group ("early"), i.e. whether the clear code is one the odd-width rule must handle.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "lzw_encoder.h"

using roroz_test::DecodeZ;
using roroz_test::EncodeOptions;
using roroz_test::EncodeZ;

namespace {

std::vector<uint8_t> ReadAll() {
    std::vector<uint8_t> v;
    uint8_t buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, stdin)) > 0) v.insert(v.end(), buf, buf + got);
    return v;
}

void WriteAll(const std::vector<uint8_t> &v) {
    if (!v.empty() && fwrite(v.data(), 1, v.size(), stdout) != v.size()) exit(2);
    fflush(stdout);
}

int Usage() {
    fprintf(stderr, "usage: zfix rand SEED N | enc [-b N] [-nonblock] [-nopad] [-clearfull] "
                    "[-clearat A,B] | dec [-nopad] | info\n");
    return 2;
}

// Replays the code stream with a two-byte-fetch reader (see the file comment).
struct PairReader {
    const std::vector<uint8_t> &f;
    size_t filePos; // next byte the "stream" delivers
    size_t groupStart = 0;
    size_t groupLen = 0;
    int inCount = 0;
    uint32_t bitBuf = 0;
    int bitCount = 0;
    int width = 9;

    int NextByte(uint32_t *b) {
        if (inCount == 0) {
            groupStart = filePos;
            size_t want = static_cast<size_t>(width);
            groupLen = filePos + want <= f.size() ? want : f.size() - filePos;
            filePos += groupLen;
            inCount = static_cast<int>(groupLen);
            if (inCount == 0) return 0;
        }
        *b = f[groupStart + groupLen - static_cast<size_t>(inCount)];
        --inCount;
        return 8;
    }
    bool Read(uint32_t *code) {
        uint32_t mask = (1u << width) - 1;
        if (bitCount >= width) {
            *code = bitBuf & mask;
            bitBuf >>= width;
            bitCount -= width;
            return true;
        }
        uint32_t lo = 0, hi = 0;
        int got = NextByte(&lo);
        got += NextByte(&hi);
        uint32_t value = lo | (hi << 8);
        int need = width - bitCount;
        *code = (bitBuf | ((value & ((1u << need) - 1)) << bitCount)) & 0xFFFF;
        bitBuf = (value >> need) & 0xFFFF;
        bitCount = bitCount + got - width;
        return got != 0;
    }
    void Restart(size_t at) {
        filePos = at;
        inCount = 0;
        bitBuf = 0;
        bitCount = 0;
        width = 9;
    }
};

int Info() {
    std::vector<uint8_t> f = ReadAll();
    roroz_test::DecodeResult r = DecodeZ(f);
    printf("size %zu maxBits %d block %d codes %llu decoded %zu trailingBits %llu %s%s\n", f.size(), r.maxBits,
           r.blockMode ? 1 : 0, static_cast<unsigned long long>(r.codes), r.data.size(),
           static_cast<unsigned long long>(r.trailingBits), r.ok ? "ok" : "ERROR ", r.error.c_str());
    if (!r.blockMode || r.maxBits == 0) return r.ok ? 0 : 1;

    // Replay each run with the pair reader; runs start at offset 3 and at each resume point.
    PairReader pr{f, 3};
    const uint32_t ceiling = 1u << r.maxBits;
    size_t k = 0;
    bool mismatch = false;
    while (true) {
        uint32_t next = 257, limit = 511;
        bool firstCode = true;
        bool sawClear = false;
        uint32_t code;
        while (pr.Read(&code)) {
            if (firstCode) {
                firstCode = false;
                continue;
            }
            if (code == 256) {
                sawClear = true;
                break;
            }
            if (next < ceiling && ++next > limit) {
                ++pr.width;
                limit = (pr.width == r.maxBits) ? ceiling : (1u << pr.width) - 1;
            }
        }
        if (!sawClear || k >= r.clears.size()) break;
        const roroz_test::ZClearPoint &cp = r.clears[k];
        bool early = pr.groupLen - static_cast<size_t>(pr.inCount) == 1 && pr.bitCount >= 8;
        size_t resume = early ? pr.groupStart : pr.filePos;
        printf("clear %zu: width %d slot %d group@%llu resume@%llu out@%llu%s%s\n", k, cp.width, cp.slot,
               static_cast<unsigned long long>(cp.groupStart), static_cast<unsigned long long>(cp.resumeOffset),
               static_cast<unsigned long long>(cp.outputOffset), early ? " early" : "",
               resume == cp.resumeOffset ? "" : " REPLAY-MISMATCH");
        if (resume != cp.resumeOffset) mismatch = true;
        pr.Restart(cp.resumeOffset);
        ++k;
    }
    printf("clears %zu\n", r.clears.size());
    return (r.ok && !mismatch) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage();
    std::string cmd = argv[1];
    if (cmd == "rand") {
        if (argc != 4) return Usage();
        uint64_t x = strtoull(argv[2], nullptr, 0) * 0x9E3779B97F4A7C15ull + 1;
        uint64_t n = strtoull(argv[3], nullptr, 0);
        std::vector<uint8_t> v;
        v.reserve(n);
        while (v.size() < n) {
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            uint64_t y = x * 0x2545F4914F6CDD1Dull;
            for (int i = 0; i < 8 && v.size() < n; ++i) v.push_back(static_cast<uint8_t>(y >> (8 * i)));
        }
        WriteAll(v);
        return 0;
    }
    if (cmd == "enc") {
        EncodeOptions o;
        for (int i = 2; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "-b" && i + 1 < argc)
                o.maxBits = atoi(argv[++i]);
            else if (a == "-nonblock")
                o.blockMode = false;
            else if (a == "-nopad")
                o.padAtWidthChange = o.padAfterClear = false;
            else if (a == "-clearfull")
                o.clearWhenFull = true;
            else if (a == "-clearat" && i + 1 < argc) {
                for (char *s = argv[++i]; *s;) {
                    o.clearAt.push_back(strtoull(s, &s, 0));
                    if (*s == ',') ++s;
                }
            } else
                return Usage();
        }
        WriteAll(EncodeZ(ReadAll(), o));
        return 0;
    }
    if (cmd == "dec") {
        roroz_test::DecodeOptions o;
        if (argc == 3 && std::string(argv[2]) == "-nopad")
            o.padAtWidthChange = o.padAfterClear = false;
        else if (argc != 2)
            return Usage();
        roroz_test::DecodeResult r = DecodeZ(ReadAll(), o);
        WriteAll(r.data);
        if (!r.ok) {
            fprintf(stderr, "zfix dec: %s\n", r.error.c_str());
            return 1;
        }
        return 0;
    }
    if (cmd == "info") return Info();
    return Usage();
}
