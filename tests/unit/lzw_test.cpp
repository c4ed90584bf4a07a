// The LZW code reader and decoder, through the positioned reader: crafted
// code streams for the exact rules, real compress output for fidelity.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lzw_encoder.h"
#include "peer_tools.h"
#include "unit_support.h"

using namespace roroz;
using roroz_test::ZCodeWriter;
using unit::Reader;

namespace {

constexpr uint8_t Block16 = 0x90, Plain16 = 0x10;

std::string DecodeAt(const std::vector<uint8_t> &z, uint16_t chunk, bool *ok) {
    Reader r(z, true);
    auto out = r.ReadAll(3, 0, chunk, ok);
    return std::string(out.begin(), out.end());
}

std::string Decode(const std::vector<uint8_t> &z, bool *ok = nullptr) { return DecodeAt(z, 8192, ok); }

TEST(Lzw, EightByteVectorDecodesToABABABA) {
    Reader r({0x1F, 0x9D, 0x90, 0x41, 0x84, 0x04, 0x1C, 0x08}, true);
    auto out = r.ReadAll(3, 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "ABABABA");
    EXPECT_TRUE(r.p->atEnd);
    EXPECT_FALSE(r.p->failed);
    EXPECT_EQ(r.p->nextCode, 260);
}

// Codes, each with its width; 0 as a width pads to the group boundary, as
// a writer does after a clear code.
struct Coded {
    uint32_t code;
    int width;
};
constexpr Coded Pad{0, 0};

std::vector<uint8_t> CodesAt(std::initializer_list<Coded> codes, uint8_t flags) {
    ZCodeWriter w(flags);
    for (const Coded &c : codes) {
        if (c.width == 0)
            w.PadToGroup(9);
        else
            w.Put(c.code, c.width);
    }
    return w.Bytes();
}

// What compress -dc makes of z: same bytes when we read it whole, and when
// we fail, a failure whose output is a prefix of everything we decoded
// before the failing code.
void AgreesWithCompress(const std::vector<uint8_t> &z, const std::string &decoded, bool ok) {
    static const bool have = roroz_test::HaveTool("compress");
    if (!have) {
        static bool told = false;
        if (!told) std::printf("compress is not installed: crafted streams are not held against compress -dc\n");
        told = true;
        return;
    }
    int status = -1;
    const auto peer = roroz_test::RunFilter("compress -dc 2>/dev/null", z, &status);
    const std::string theirs(peer.begin(), peer.end());
    EXPECT_EQ(status == 0, ok) << "compress -dc exits " << status;
    if (ok)
        EXPECT_EQ(theirs, decoded);
    else
        EXPECT_EQ(decoded.compare(0, theirs.size(), theirs), 0) << "compress wrote " << theirs.size() << " bytes";
}

// Decodes z a byte at a time, so that everything decoded before a failing
// code is delivered.
std::string DecodeBytewise(const std::vector<uint8_t> &z, bool *ok) { return DecodeAt(z, 1, ok); }

// The code stream rules compress decodes by: no code past the one being
// defined, a byte code to start every run (a clear code after a clear code
// starts it again), and a code short of bits at the end is no code.
TEST(Lzw, CraftedStreamsDecodeAsCompressDoes) {
    const Coded A{65, 9}, B{66, 9}, C{67, 9}, Clear{ClearCode, 9};
    struct Case {
        const char *name;
        std::vector<uint8_t> z;
        const char *out; // all that decodes before the end or the failing code
        bool ok;
    };
    const Case cases[] = {
        {"nextCode: the previous string and its own first byte", CodesAt({A, B, {258, 9}}, Block16), "ABBB", true},
        {"one past nextCode", CodesAt({A, B, {259, 9}}, Block16), "AB", false},
        {"two past nextCode", CodesAt({A, B, {260, 9}}, Block16), "AB", false},
        {"one past the first free code", CodesAt({A, {258, 9}, B}, Block16), "A", false},
        {"without block mode 256 is the code being defined", CodesAt({A, {256, 9}}, Plain16), "AAA", true},
        {"without block mode 257 is one past it", CodesAt({A, {257, 9}}, Plain16), "A", false},
        {"without block mode 256 is a dictionary code", CodesAt({A, B, {256, 9}, C}, Plain16), "ABABC", true},
        {"first code 256 (a clear code) at the start", CodesAt({Clear, Pad, A, B}, Block16), "", false},
        {"first code 257 at the start", CodesAt({{257, 9}, A}, Block16), "", false},
        {"first code 511 at the start", CodesAt({{511, 9}, A}, Block16), "", false},
        {"first code 256 at the start without block mode", CodesAt({{256, 9}, A}, Plain16), "", false},
        {"first code 257 after a clear", CodesAt({A, B, Clear, Pad, {257, 9}, A}, Block16), "AB", false},
        {"first code 511 after a clear", CodesAt({A, B, Clear, Pad, {511, 9}, A}, Block16), "AB", false},
        {"two clear codes in a row", CodesAt({A, B, Clear, Pad, Clear, Pad, C, {257, 9}}, Block16), "ABCCC", true},
        {"three clear codes, the input ending after them", CodesAt({A, Clear, Pad, Clear, Pad, Clear}, Block16), "A",
         true},
        {"a clear code right after a clear code restarts at the next group",
         CodesAt({A, Clear, Pad, Clear, B, C}, Block16), "A", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = !c.ok;
        const std::string got = DecodeBytewise(c.z, &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(got, c.out);
        AgreesWithCompress(c.z, got, ok);
    }
}

// Every width: byte codes until the reader is at `width` bits, then 'Q' at
// that width. Cut anywhere inside the 'Q', the input ends after the codes
// before it, as compress reads it; the whole stream gives the 'Q' too.
TEST(Lzw, ACodeShortOfBitsAtTheEndIsNotDecoded) {
    for (int width = 9; width <= 16; ++width) {
        SCOPED_TRACE(width);
        ZCodeWriter w(Block16);
        std::string before;
        int bits = 9;
        uint32_t next = 257, limit = 511;
        for (int i = 0; bits < width; ++i) {
            const char byte = static_cast<char>('a' + i % 26);
            w.Put(static_cast<uint8_t>(byte), bits);
            before += byte;
            if (i > 0 && ++next > limit) limit = (1u << ++bits) - 1;
        }
        const uint64_t start = 3 * 8 + w.BitPos();
        w.Put('Q', width);
        auto z = w.Bytes();
        bool ok = false;
        EXPECT_EQ(Decode(z, &ok), before + "Q");
        EXPECT_TRUE(ok);
        for (size_t cut = (start + 7) / 8; cut * 8 < start + static_cast<uint64_t>(width); ++cut) {
            SCOPED_TRACE(cut);
            const std::vector<uint8_t> shortened(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut));
            const std::string got = Decode(shortened, &ok);
            EXPECT_TRUE(ok);
            EXPECT_EQ(got, before);
            AgreesWithCompress(shortened, got, ok);
        }
    }
    // What compress wrote for 34 bytes of text, cut inside its last code:
    // the first 32 bytes, and no byte made up from the missing bits.
    const std::string text = "bbbababaababaaababaaabbbabbbabaaaa";
    roroz_test::EncodeOptions o;
    auto z = roroz_test::EncodeZ(std::vector<uint8_t>(text.begin(), text.end()), o);
    z.resize(22);
    bool ok = false;
    EXPECT_EQ(Decode(z, &ok), text.substr(0, 32));
    EXPECT_TRUE(ok);
    AgreesWithCompress(z, text.substr(0, 32), true);
}

// A run of `count` codes 'A' at 9 bits followed by "BC" at `nextWidth`.
std::vector<uint8_t> WidthStream(int count, int nextWidth, uint8_t flags, bool pad) {
    ZCodeWriter w(flags);
    for (int i = 0; i < count; ++i) w.Put('A', 9);
    if (pad) w.PadToGroup(9);
    w.Put('B', nextWidth);
    w.Put('C', nextWidth);
    return w.Bytes();
}

TEST(Lzw, WidthGrowsAfterTheRunOfNineBitCodes) {
    // Block mode: 256 codes of 9 bits, the 257th is 10 bits wide; the run
    // fills whole groups, nothing is dropped.
    EXPECT_EQ(Decode(WidthStream(256, 10, Block16, false)), std::string(256, 'A') + "BC");
    EXPECT_NE(Decode(WidthStream(256, 9, Block16, false)), std::string(256, 'A') + "BC");
    // Without block mode 257 codes are 9 bits wide, and the writer pads the
    // last group of the width.
    EXPECT_EQ(Decode(WidthStream(257, 10, Plain16, true)), std::string(257, 'A') + "BC");
    EXPECT_NE(Decode(WidthStream(257, 10, Plain16, false)), std::string(257, 'A') + "BC");
}

TEST(Lzw, NineBitDictionaryStillGrowsTheWidth) {
    const uint8_t block9 = 0x89;
    EXPECT_EQ(Decode(WidthStream(256, 10, block9, false)), std::string(256, 'A') + "BC");
    // Once the dictionary is full, code 512 is still the one being defined:
    // 'B' and its own first byte, though nothing is defined. Code 513 names
    // nothing; neither does a 512 that follows 512, whose string would be
    // that of the dictionary's missing entry.
    struct Case {
        std::vector<uint32_t> tail;
        const char *out;
        bool ok;
    };
    const Case cases[] = {{{'B', 512}, "BBB", true}, {{'B', 513}, "B", false}, {{'B', 512, 512}, "BBB", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        ZCodeWriter w(block9);
        for (int i = 0; i < 256; ++i) w.Put('A', 9);
        for (uint32_t code : c.tail) w.Put(code, 10);
        bool ok = !c.ok;
        EXPECT_EQ(DecodeBytewise(w.Bytes(), &ok), std::string(256, 'A') + c.out);
        EXPECT_EQ(ok, c.ok);
        if (c.tail.size() == 2) AgreesWithCompress(w.Bytes(), std::string(256, 'A') + c.out, c.ok);
    }
}

TEST(Lzw, ClearCodeStartsARunAtTheNextGroup) {
    // The clear code at every place of the first group: the padding after it
    // ends with that group (9 bytes), and the next run starts there.
    for (int before = 1; before <= 7; ++before) {
        SCOPED_TRACE(before);
        ZCodeWriter w(Block16);
        std::string expected;
        for (int i = 0; i < before; ++i) {
            w.Put('a' + i, 9);
            expected += char('a' + i);
        }
        w.Put(ClearCode, 9);
        w.PadToGroup(9);
        for (int i = 0; i < 12; ++i) {
            w.Put('K' + (i % 3), 9);
            expected += char('K' + (i % 3));
        }
        const auto z = w.Bytes();
        Reader r(z, true);
        auto out = r.ReadAll(3, 0);
        EXPECT_EQ(std::string(out.begin(), out.end()), expected);
        EXPECT_EQ(r.p->dataPos, 3 + 9);
        EXPECT_EQ(r.p->dataOffset, 12);
        // The named restart point gives the same bytes afresh.
        Reader again(z, true);
        auto tail = again.ReadAll(12, 0);
        EXPECT_EQ(std::string(tail.begin(), tail.end()), expected.substr(before));
    }
}

TEST(Lzw, InputEndingInsideACode) {
    // Cut after three whole codes of ABABABA: the partial fourth is dropped.
    EXPECT_EQ(Decode({0x1F, 0x9D, 0x90, 0x41, 0x84, 0x04, 0x1C}), "ABAB");
    // After 16 codes the bit buffer is empty; a last fetch that finds one
    // byte of the 17th code has 8 of its 9 bits: no code, whatever they hold.
    ZCodeWriter w(Block16);
    for (int i = 0; i < 16; ++i) w.Put('A', 9);
    w.Put(321, 9);
    auto z = w.Bytes();
    bool ok = false;
    EXPECT_EQ(Decode(z, &ok), "");
    EXPECT_FALSE(ok) << "code 321 is beyond nextCode + 1 when whole";
    z.pop_back();
    EXPECT_EQ(Decode(z, &ok), std::string(16, 'A'));
    EXPECT_TRUE(ok);
    // A header and nothing else: no code at all.
    EXPECT_EQ(Decode({0x1F, 0x9D, 0x90}, &ok), "");
    EXPECT_TRUE(ok);
}

TEST(Lzw, StreamClaimingLongerReadsIsNotBelieved) {
    // The group buffer holds one group; a larger count is taken as the request.
    Reader r({0x1F, 0x9D, 0x90, 0x41, 0x84, 0x04, 0x1C, 0x08}, true);
    r.stream.faults.overclaim = 1000;
    ASSERT_EQ(SeekData(r.p, 3, 0, 512), Status::Ok);
    ASSERT_EQ(ReadChunk(r.p, 7).count, 7);
    EXPECT_EQ(std::string(r.p->work, r.p->work + 7), "ABABABA");
    EXPECT_LE(r.p->inCount, 9);
}

// ---- every width, with clear codes ----

struct Restart {
    int64_t pos;
    size_t index; // bytes of the sequential reading before this point
};

// Reads everything sequentially, noting every restart point a clear code named.
std::vector<uint8_t> ReadNoting(Reader &r, std::vector<Restart> *points) {
    std::vector<uint8_t> out;
    EXPECT_EQ(SeekData(r.p, 3, 0, 512), Status::Ok);
    int64_t pos = r.p->dataPos;
    while (!r.p->atEnd && !r.p->failed) {
        uint16_t got = ReadChunk(r.p, 512).count;
        if (r.p->failed) break;
        out.insert(out.end(), r.p->work, r.p->work + got);
        if (r.p->dataPos != pos) {
            pos = r.p->dataPos;
            points->push_back({pos, out.size() - static_cast<size_t>(r.p->dataOffset)});
        }
    }
    EXPECT_FALSE(r.p->failed);
    return out;
}

class EveryWidth : public ::testing::TestWithParam<int> {};

// Our encoder writes what compress writes (support_tests hold it against
// compress output); here it also places clear codes at chosen points, so that
// every width has restart points early, in the middle and near the end.
TEST_P(EveryWidth, DecodesByteForByteAndRestartsAtEveryClearCode) {
    const int bits = GetParam();
    for (const auto &input : {unit::TextBytes(300000), unit::RandomBytes(400000)}) {
        const uint64_t n = input.size();
        roroz_test::EncodeOptions o;
        o.maxBits = bits;
        o.clearAt = {1, 4099, n / 5, 2 * n / 5 + 1, 3 * n / 5 + 7, 4 * n / 5 + 3, n - 1};
        roroz_test::EncodeStats stats;
        auto z = roroz_test::EncodeZ(input, o, &stats);
        ASSERT_EQ(stats.clears.size(), o.clearAt.size());
        Reader r(z, true);
        std::vector<Restart> points;
        auto out = ReadNoting(r, &points);
        ASSERT_EQ(out.size(), input.size());
        ASSERT_TRUE(out == input);
        EXPECT_EQ(points.size(), stats.clears.size()) << "one restart point for each clear code";
        for (const Restart &pt : points) {
            for (int64_t off : {int64_t{0}, int64_t{1}, int64_t{777}}) {
                if (pt.index + off > out.size()) continue;
                Reader fresh(z, true);
                auto tail = fresh.ReadAll(pt.pos, off, 8192);
                ASSERT_TRUE(std::equal(tail.begin(), tail.end(), out.begin() + pt.index + off) &&
                            tail.size() == out.size() - pt.index - off)
                    << "restart at " << pt.pos << "+" << off;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, EveryWidth, ::testing::Range(9, 17),
                         [](const ::testing::TestParamInfo<int> &i) { return "b" + std::to_string(i.param); });

} // namespace

namespace {

// A run of 700 MB of one byte holds strings far longer than the stack: they
// arrive whole and in order, counted exactly, and a position inside one is
// reached again.
TEST(LzwHuge, StringsLongerThanTheStack) {
    auto z = unit::ReadFile(std::string(ROROZ_TEST_DATA) + "/zeros700m.Z");
    ASSERT_FALSE(z.empty()) << "missing fixture zeros700m.Z";
    constexpr uint64_t Total = 700000001;
    Reader r(z, true);
    ASSERT_EQ(SeekData(r.p, 3, 0, 8192), Status::Ok);
    uint64_t delivered = 0, nonZero = 0;
    bool firstIsA = false;
    while (!r.p->atEnd) {
        const uint16_t got = ReadChunk(r.p, 8192).count;
        ASSERT_FALSE(r.p->failed) << "at " << delivered;
        for (uint16_t i = 0; i < got; ++i) {
            if (delivered + i == 0) firstIsA = r.p->work[0] == 'A';
            else nonZero += r.p->work[i] != 0;
        }
        delivered += got;
    }
    EXPECT_EQ(delivered, Total);
    EXPECT_TRUE(firstIsA);
    EXPECT_EQ(nonZero, 0u);
    EXPECT_EQ(r.p->dataPos, 3);
    EXPECT_EQ(static_cast<uint64_t>(r.p->dataOffset), Total);

    // The first string longer than 32768 bytes starts after 'A' and
    // 536,887,296 zeros; land 40000 bytes into it.
    constexpr int64_t Inside = 1 + 536887296 + 40000;
    Reader again(z, true);
    ASSERT_EQ(SeekData(again.p, 3, Inside, 8192), Status::Ok);
    uint64_t rest = 0, restNonZero = 0;
    while (!again.p->atEnd) {
        const uint16_t got = ReadChunk(again.p, 8192).count;
        ASSERT_FALSE(again.p->failed);
        for (uint16_t i = 0; i < got; ++i) restNonZero += again.p->work[i] != 0;
        rest += got;
    }
    EXPECT_EQ(rest, Total - Inside);
    EXPECT_EQ(restNonZero, 0u);
}

} // namespace

namespace {

// ---- the fast path against one code at a time ----

// Each input is read at chunk sizes where the four-code batches commit
// (8192), often lack room (7) and never fit (1): every size must give the
// input back and leave the decoder in the same state.
TEST(LzwFast, EveryChunkSizeGivesTheInputBack) {
    std::vector<uint8_t> run(300000, 0);
    run[0] = 'x';
    std::vector<uint8_t> pairs;
    for (int i = 0; i < 100000; ++i) pairs.push_back(static_cast<uint8_t>("ab"[i % 2]));
    const std::vector<uint8_t> text = unit::TextBytes(200000);
    std::vector<uint8_t> mixed = text;
    mixed.insert(mixed.end(), run.begin(), run.end());
    const std::vector<uint8_t> noise = unit::RandomBytes(50000);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    // Headers of empty files: strings of tens to hundreds of bytes, the
    // short ones ending beside long ones in a batch, whose chains run down
    // through every piece of a 16-bit dictionary.
    std::vector<uint8_t> headers(512 * 6000, 0);
    for (size_t i = 0; i < headers.size() / 512; ++i) {
        uint8_t *const h = &headers[i * 512];
        snprintf(reinterpret_cast<char *>(h), 100, "d%03zu/f%06zu", i / 1000, i);
        snprintf(reinterpret_cast<char *>(h + 148), 8, "%06zo", (i * 7919) % 0x3FFFF);
        memcpy(h + 257, "ustar", 5);
    }

    roroz_test::EncodeOptions clears;
    clears.clearAt = {1000, 50000, 50001, 299999};
    roroz_test::EncodeOptions small;
    small.maxBits = 12;
    roroz_test::EncodeOptions plain;
    plain.blockMode = false;
    struct Case {
        const char *name;
        const std::vector<uint8_t> &data;
        roroz_test::EncodeOptions opt;
    };
    const Case cases[] = {
        {"a run of one byte", run, {}},
        {"the run with clear codes in it", run, clears},
        {"two bytes in turn", pairs, {}},
        {"text, a 12-bit dictionary that fills", mixed, small},
        {"text, a run and noise without block mode", mixed, plain},
        {"headers of empty files", headers, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto z = roroz_test::EncodeZ(c.data, c.opt);
        int32_t nextCode = -1;
        uint16_t prevCode = 0;
        for (const uint16_t chunk : {uint16_t{8192}, uint16_t{7}, uint16_t{1}}) {
            SCOPED_TRACE(chunk);
            Reader r(z, true);
            bool ok = false;
            const auto out = r.ReadAll(3, 0, chunk, &ok);
            EXPECT_TRUE(ok);
            EXPECT_TRUE(out == c.data) << out.size() << " bytes of " << c.data.size();
            if (nextCode >= 0) {
                EXPECT_EQ(r.p->nextCode, nextCode);
                EXPECT_EQ(r.p->prevCode, prevCode);
            }
            nextCode = r.p->nextCode;
            prevCode = r.p->prevCode;
        }
    }
}

// Block-mode codes, each written at the width the decoder reads it with.
struct BlockCodes {
    ZCodeWriter w{Block16};
    int width = 9;
    uint32_t next = 257, limit = 511;
    uint64_t wide = 0; // codes written 16 bits wide
    explicit BlockCodes(uint32_t first) { w.Put(first, 9); }
    void Put(uint32_t code) {
        w.Put(code, width);
        if (width == 16) ++wide;
        if (next < 65536) ++next;
        if (next > limit && width < 16) limit = (1u << ++width) - 1;
    }
};

// A run of 'a': 97, then each code as it is being defined (the previous
// string and its own first byte) up to `last`, then `repeat` more of `last`.
std::vector<uint8_t> RunOfA(uint32_t last, int repeat, uint64_t *length) {
    BlockCodes c('a');
    *length = 1;
    for (uint32_t code = 257; code <= last; ++code, *length += code - 256) c.Put(code);
    for (int i = 0; i < repeat; ++i, *length += last - 255) c.Put(last);
    return c.w.Bytes();
}

// Strings "xab" and then k more 'x' up to past the stack's length, each the
// code being defined; then, after a 'y', the same strings again, each with
// the one before as its prefix; then the longest three times more. Every
// long string after the first is the held one again or it and a byte, made
// from what its pieces left on the stack; then two after a short string.
// The "xab" at the start of each shows where each piece went.
TEST(LzwFast, LongStringsAfterLongStringsComeFromTheStack) {
    struct Str {
        const char *head;
        uint32_t xs; // 'x' bytes after the head
    };
    std::vector<Str> expected = {{"x", 0}, {"a", 0}, {"b", 0}, {"xa", 0}, {"b", 0}, {"xab", 0}};
    BlockCodes c('x');
    for (uint32_t code : {uint32_t{'a'}, uint32_t{'b'}, 257u, uint32_t{'b'}, 260u}) c.Put(code);
    // 260 is "xab"; 261 is defined next ("bx"), and from 262 on each code
    // read is the one being defined.
    std::vector<uint32_t> chain = {260};
    const uint32_t xs = 33000;
    for (uint32_t k = 1; k <= xs; ++k) {
        chain.push_back(261 + k);
        c.Put(261 + k);
        expected.push_back({"xab", k});
    }
    c.Put('y');
    expected.push_back({"y", 0});
    for (uint32_t k = 0; k <= xs; ++k) {
        c.Put(chain[k]);
        expected.push_back({"xab", k});
    }
    for (int i = 0; i < 3; ++i) {
        c.Put(chain.back());
        expected.push_back({"xab", xs});
    }
    // And long strings after short ones: walked whole.
    for (uint32_t k : {xs, xs - 100}) {
        c.Put('y');
        c.Put(chain[k]);
        expected.push_back({"y", 0});
        expected.push_back({"xab", k});
    }
    // In the listing's chunks, so that the pieces go out over many reads.
    Reader r(c.w.Bytes(), true);
    ASSERT_EQ(SeekData(r.p, 3, 0, 512), Status::Ok);
    size_t string = 0;
    uint64_t at = 0, delivered = 0; // at: the byte within expected[string]
    while (!r.p->atEnd) {
        const uint16_t got = ReadChunk(r.p, 512).count;
        ASSERT_FALSE(r.p->failed) << "at " << delivered;
        for (uint16_t i = 0; i < got;) {
            ASSERT_LT(string, expected.size()) << "more bytes than written, at " << delivered;
            const Str &e = expected[string];
            const uint64_t headLength = std::strlen(e.head);
            if (at < headLength) {
                ASSERT_EQ(static_cast<char>(r.p->work[i]), e.head[at]) << "string " << string << ", byte " << at;
                ++i, ++at, ++delivered;
            } else {
                const uint64_t n = std::min<uint64_t>(got - i, headLength + e.xs - at);
                ASSERT_EQ(std::count(r.p->work + i, r.p->work + i + n, 'x'), static_cast<std::ptrdiff_t>(n))
                    << "string " << string << ", bytes from " << at;
                i = static_cast<uint16_t>(i + n), at += n, delivered += n;
            }
            if (at == headLength + e.xs) {
                ++string;
                at = 0;
            }
        }
    }
    EXPECT_EQ(string, expected.size());
}

TEST(LzwFast, StringsLongerThanALaneTakeOneCodeAtATime) {
    // The strings of the last codes are 8202 bytes, more than a quarter of
    // the stack, so a batch of them cannot walk in lockstep.
    uint64_t length = 0;
    const auto z = RunOfA(257 + 8200, 8, &length);
    for (const uint16_t chunk : {uint16_t{8192}, uint16_t{512}}) {
        SCOPED_TRACE(chunk);
        Reader r(z, true);
        bool ok = false;
        const auto out = r.ReadAll(3, 0, chunk, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(out.size(), length);
        EXPECT_EQ(std::count(out.begin(), out.end(), 'a'), static_cast<std::ptrdiff_t>(out.size()));
    }
}

} // namespace
