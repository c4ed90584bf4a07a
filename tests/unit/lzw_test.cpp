// The LZW code reader and decoder, through the positioned reader: crafted
// code streams for the exact rules, real compress output for fidelity.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lzw_encoder.h"
#include "unit_support.h"

using namespace roroz;
using roroz_test::ZCodeWriter;
using unit::Reader;

namespace {

constexpr uint8_t Block16 = 0x90, Plain16 = 0x10;

std::string Decode(const std::vector<uint8_t> &z, bool *ok = nullptr) {
    Reader r(z, true);
    auto out = r.ReadAll(3, 0, 8192, ok);
    return std::string(out.begin(), out.end());
}

std::vector<uint8_t> Codes9(std::initializer_list<uint32_t> codes, uint8_t flags) {
    ZCodeWriter w(flags);
    for (uint32_t c : codes) w.Put(c, 9);
    return w.Bytes();
}

TEST(Lzw, EightByteVectorDecodesToABABABA) {
    Reader r({0x1F, 0x9D, 0x90, 0x41, 0x84, 0x04, 0x1C, 0x08}, true);
    auto out = r.ReadAll(3, 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "ABABABA");
    EXPECT_TRUE(r.p->atEnd);
    EXPECT_FALSE(r.p->failed);
    EXPECT_EQ(r.p->nextCode, 260);
}

TEST(Lzw, CodeBoundsAroundNextCode) {
    struct Case {
        std::initializer_list<uint32_t> codes;
        uint8_t flags;
        const char *out;
        bool ok;
    };
    const Case cases[] = {
        {{65, 66, 258}, Block16, "ABBB", true},  // nextCode: previous string + its first byte
        {{65, 66, 259}, Block16, "ABBB", true},  // nextCode + 1 passes the bound
        {{65, 66, 260}, Block16, "", false},     // nextCode + 2 fails
        {{65, 256}, Plain16, "AAA", true},       // without block mode 256 is a dictionary code
        {{65, 66, 256, 67}, Plain16, "ABABC", true},
        {{256, 65, 257}, Block16, "", false},    // a walk ending on code 256 has no byte
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        bool ok = true;
        std::string got = Decode(Codes9(c.codes, c.flags), &ok);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(got, c.out);
        }
    }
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
    // Once the dictionary is full, codes 512 and 513 name nothing.
    ZCodeWriter w(block9);
    for (int i = 0; i < 256; ++i) w.Put('A', 9);
    w.Put(512, 10);
    bool ok = true;
    Decode(w.Bytes(), &ok);
    EXPECT_FALSE(ok);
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
    // After 16 codes the bit buffer is empty; a last fetch of one byte gives
    // the 17th code its low 8 bits, the missing high bit counting as 0, so
    // code 321 reads as 65.
    ZCodeWriter w(Block16);
    for (int i = 0; i < 16; ++i) w.Put('A', 9);
    w.Put(321, 9);
    auto z = w.Bytes();
    bool ok = false;
    EXPECT_EQ(Decode(z, &ok), "");
    EXPECT_FALSE(ok) << "code 321 is beyond nextCode + 1 when whole";
    z.pop_back();
    EXPECT_EQ(Decode(z, &ok), std::string(17, 'A'));
    EXPECT_TRUE(ok);
    // A header and nothing else: no code at all.
    EXPECT_EQ(Decode({0x1F, 0x9D, 0x90}, &ok), "");
    EXPECT_TRUE(ok);
}

TEST(Lzw, StreamClaimingLongerReadsIsNotBelieved) {
    // The group buffer holds one group; a larger count is taken as the request.
    Reader r({0x1F, 0x9D, 0x90, 0x41, 0x84, 0x04, 0x1C, 0x08}, true);
    r.stream.faults.overclaim = 1000;
    ASSERT_EQ(SeekData(r.p, 3, 0, 512), 0);
    ASSERT_EQ(ReadChunk(r.p, 7), 7);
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
    EXPECT_EQ(SeekData(r.p, 3, 0, 512), 0);
    int64_t pos = r.p->dataPos;
    while (!r.p->atEnd && !r.p->failed) {
        uint16_t got = ReadChunk(r.p, 512);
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
    ASSERT_EQ(SeekData(r.p, 3, 0, 8192), 0);
    uint64_t delivered = 0, nonZero = 0;
    bool firstIsA = false;
    while (!r.p->atEnd) {
        const uint16_t got = ReadChunk(r.p, 8192);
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
    ASSERT_EQ(SeekData(again.p, 3, Inside, 8192), 0);
    uint64_t rest = 0, restNonZero = 0;
    while (!again.p->atEnd) {
        const uint16_t got = ReadChunk(again.p, 8192);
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

TEST(LzwFast, AnUndefinedEntryInABatchFallsBackToOneCodeAtATime) {
    // 300 is an unchecked first code (its byte ','), and 257 is defined on
    // it. Walking 257 meets 300's undefined entry: the first time it stands
    // for the previous string's first byte and gives "CCA"; the second time
    // the walk goes round 257, 300, 257, ... and the reading fails.
    Reader r(Codes9({300, 65, 66, 67, 257, 257, 257, 257}, Block16), true);
    ASSERT_EQ(SeekData(r.p, 3, 0, 8192), 0);
    EXPECT_EQ(ReadChunk(r.p, 8192), 1);
    EXPECT_TRUE(r.p->failed);
    EXPECT_EQ(r.p->dataOffset, 7);
    EXPECT_EQ(std::string(r.p->work, r.p->work + 7), ",ABCCCA");
}

TEST(LzwFast, ABatchWhoseChainReachesBlockModes256Fails) {
    // 256 as the unchecked first code, and 257 defined on it. Once the
    // dictionary is full, code 65535 is defined as well: a walk that took
    // 256's undefined entry for a code would go on there and end on a byte.
    // The four 257s stand where a batch takes them, after a group's first code.
    BlockCodes c(256);
    uint64_t delivered = 1;
    for (; c.next < 65536 || c.wide % 8 != 1; ++delivered) c.Put('A');
    for (int i = 0; i < 4; ++i) c.Put(257);
    for (int i = 0; i < 8; ++i) c.Put('A');
    Reader r(c.w.Bytes(), true);
    bool ok = true;
    r.ReadAll(3, 0, 8192, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(static_cast<uint64_t>(r.p->dataOffset), delivered);
}

} // namespace
