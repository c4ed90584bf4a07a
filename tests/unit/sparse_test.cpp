// The parsers of sparse maps on their own: the old GNU 'S' header and its
// extension blocks, the pax map text (0.1) and offset/numbytes records (0.0),
// and the 1.0 map at the start of the data.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tar/tar.h"
#include "tar_writer.h"
#include "unit_support.h"

using namespace roroz;

namespace {

using Regions = std::vector<std::pair<uint64_t, uint64_t>>;

Regions Listed(const SparseMap &map) {
    Regions out;
    for (uint32_t i = 0; i < map.count(); ++i) out.push_back({map.regions()[i].offset, map.regions()[i].length});
    return out;
}

Regions MapOf(FilterProc *p) { return Listed(SparseMap(p)); }

// A reader standing at the start of `data`, padded to whole blocks.
struct MapReader : unit::Reader {
    explicit MapReader(std::string data) : Reader(Padded(std::move(data)), false) { SeekData(p, 0, 0, BlockSize); }
    static std::vector<uint8_t> Padded(std::string data) {
        data.resize((data.size() + BlockSize - 1) / BlockSize * BlockSize, '\0');
        return {data.begin(), data.end()};
    }
};

std::string Octal(uint64_t v) {
    char field[13];
    snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(v));
    return std::string(field, 12);
}

// A host that refuses to grow the map block, first or later: the map stays
// as it was, still locked, and the next region goes in once the host agrees.
TEST(SparseMapBlock, RefusedGrowthKeepsTheMap) {
    MapReader r("");
    HostUtilResetCounters();
    HostUtilSetMoveOnLock(1);
    const uint32_t locks = HostUtilLiveLocks();
    {
        SparseMap map(r.p);
        HostUtilFailAllocAt(1);
        EXPECT_EQ(map.Append(0, 1), Status::NoMemory);
        EXPECT_EQ(r.p->sparseHandle, 0u) << "no block when the first was refused";
        Regions want;
        for (uint64_t i = 0; i < 31; ++i) { // the first block's room
            ASSERT_EQ(map.Append(10 * i, 1), Status::Ok);
            want.push_back({10 * i, 1});
        }
        const HostHandle before = r.p->sparseHandle;
        HostUtilFailAllocAt(1);
        EXPECT_EQ(map.Append(999, 1), Status::NoMemory);
        EXPECT_EQ(r.p->sparseHandle, before);
        EXPECT_EQ(Listed(map), want) << "the regions before the refusal";
        EXPECT_EQ(HostUtilLiveLocks(), locks + 1) << "the old block is locked again";
        ASSERT_EQ(map.Append(999, 1), Status::Ok);
        want.push_back({999, 1});
        EXPECT_EQ(Listed(map), want);
    }
    HostUtilSetMoveOnLock(0);
    EXPECT_EQ(HostUtilLiveLocks(), locks);
    EXPECT_EQ(HostUtilViolations(), 0u) << "no block resized while locked";
}

// ---------------------------------------------------------------- old GNU 'S'

// An 'S' header (or, with `extension`, an extension block) holding `pairs`
// as offset and numbytes fields, its flag saying whether a block follows.
std::string OldBlock(const Regions &pairs, bool more, bool extension, uint64_t realSize = 0) {
    std::string b(BlockSize, '\0');
    const size_t at = extension ? 0 : 386, flag = extension ? 504 : 482;
    for (size_t i = 0; i < pairs.size(); ++i) {
        b.replace(at + i * 24, 12, Octal(pairs[i].first));
        b.replace(at + i * 24 + 12, 12, Octal(pairs[i].second));
    }
    b[flag] = more ? 1 : 0;
    if (!extension) b.replace(483, 12, Octal(realSize));
    return b;
}

TEST(SparseOldMap, HeaderAndExtensionBlocks) {
    struct Case {
        const char *what;
        std::string blocks; // the 'S' header, then its extension blocks
        uint64_t stored;
        bool ok;
        Regions map;
    };
    const Regions four = {{0, 1}, {10, 1}, {20, 1}, {30, 1}};
    Regions many;
    for (uint64_t i = 0; i < 21; ++i) many.push_back({100 + 10 * i, 2});
    std::string blankRealSize = OldBlock({{0, 1}}, false, false);
    blankRealSize.replace(483, 12, std::string(12, ' '));
    std::string badField = OldBlock({{0, 1}}, false, false, 100);
    badField[386 + 12 + 5] = '9';
    const Case cases[] = {
        {"two regions", OldBlock({{0, 10}, {50, 10}}, false, false, 100), 20, true, {{0, 10}, {50, 10}}},
        {"no region", OldBlock({}, false, false, 100), 0, true, {}},
        {"a NUL numbytes ends the pairs", OldBlock({{0, 10}, {0, 0}, {50, 10}}, false, false, 100).replace(386 + 36, 1, 1, '\0'),
         20, true, {{0, 10}}},
        {"an extension block", OldBlock(four, true, false, 1000) + OldBlock({{40, 2}, {50, 2}}, false, true), 8, true,
         {{0, 1}, {10, 1}, {20, 1}, {30, 1}, {40, 2}, {50, 2}}},
        {"two extension blocks, past the first block's room",
         OldBlock(four, true, false, 1000) + OldBlock(many, true, true) + OldBlock({{900, 1}}, false, true), 47, true,
         [&] {
             Regions r = four;
             r.insert(r.end(), many.begin(), many.end());
             r.push_back({900, 1});
             return r;
         }()},
        {"the extension block missing", OldBlock(four, true, false, 1000), 4, false, {}},
        {"a field that is not octal", badField, 1, false, {}},
        {"a blank real size", blankRealSize, 1, false, {}},
        {"regions that overlap", OldBlock({{0, 10}, {5, 10}}, false, false, 100), 20, false, {}},
        {"a region past the real size", OldBlock({{95, 10}}, false, false, 100), 10, false, {}},
        {"more data than is stored", OldBlock({{0, 10}}, false, false, 100), 9, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MapReader r(c.blocks);
        ReadChunk(r.p, BlockSize); // the 'S' header, as the entry reader leaves it
        r.p->entry.size = c.stored;
        r.p->entry.typeFlag = 'S';
        ASSERT_EQ(ReadOldSparseMap(r.p), c.ok ? Status::Ok : Status::BadHeader);
        if (!c.ok) continue;
        EXPECT_EQ(MapOf(r.p), c.map);
        EXPECT_EQ(r.p->entry.size, 100u + (c.map.size() > 2 ? 900u : 0u));
        EXPECT_EQ(StoredSize(r.p), c.stored);
        EXPECT_EQ(r.p->entry.typeFlag, '0') << "a sparse file is a regular file";
    }
}

// ---------------------------------------------------------------- pax 0.1 map text

TEST(SparseMapText, ValuesAtEveryCut) {
    struct Case {
        std::string text;
        bool ok;
        Regions map;
    };
    const Case cases[] = {
        {"", true, {}},
        {"0,10,20,5", true, {{0, 10}, {20, 5}}},
        {"9999999999999999999,0", true, {{9999999999999999999u, 0}}},
        {"99999999999999999999,0", false, {}},
        {"0,10,20", false, {}},
        {"0,10,", false, {}},
        {",1", false, {}},
        {"0,1x0", false, {}},
        {"0, 1", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        for (size_t cut = 0; cut <= c.text.size(); ++cut) {
            MapReader r("");
            SparseMap map(r.p);
            MapText text;
            const auto *b = reinterpret_cast<const uint8_t *>(c.text.data());
            ASSERT_EQ(text.Take(map, b, static_cast<uint32_t>(cut)), Status::Ok);
            ASSERT_EQ(text.Take(map, b + cut, static_cast<uint32_t>(c.text.size() - cut)), Status::Ok);
            ASSERT_EQ(text.End(map), c.ok ? Status::Ok : Status::BadHeader) << "cut at " << cut;
            if (c.ok) {
                EXPECT_EQ(Listed(map), c.map) << "cut at " << cut;
            }
        }
    }
}

TEST(SparseMapText, NoMoreThanTheRegionLimit) {
    std::string text;
    for (uint32_t i = 0; i <= MaxSparseRegions; ++i) text += std::to_string(i) + ",0,";
    text.pop_back();
    MapReader r("");
    SparseMap map(r.p);
    MapText t;
    ASSERT_EQ(t.Take(map, reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size())), Status::Ok);
    EXPECT_EQ(t.End(map), Status::BadHeader);
    EXPECT_EQ(map.count(), MaxSparseRegions);
    EXPECT_FALSE(r.p->failed) << "too many regions is a bad value, not a host without memory";
}

// ---------------------------------------------------------------- pax records, 0.0 and 0.1

constexpr auto Rec = roroz_test::PaxRecord;

// The records of one extended header read into `x`; the result of the reading.
Status ReadRecords(MapReader &r, const std::string &records, ExtendedValues *x) {
    r.p->entry.size = records.size();
    return ReadExtendedHeader(r.p, x);
}

TEST(SparsePaxRecords, MapsOfBothFormats) {
    struct Case {
        const char *what;
        std::string records;
        Status result;
        Regions map;
    };
    const std::string size = Rec("GNU.sparse.size", "1000");
    const Case cases[] = {
        {"0.0 pairs", Rec("GNU.sparse.offset", "0") + Rec("GNU.sparse.numbytes", "5") +
                          Rec("GNU.sparse.offset", "100") + Rec("GNU.sparse.numbytes", "7"),
         Status::Ok, {{0, 5}, {100, 7}}},
        {"0.0 numbytes without its offset", Rec("GNU.sparse.numbytes", "5"), Status::BadHeader, {}},
        {"0.0 two offsets in a row", Rec("GNU.sparse.offset", "0") + Rec("GNU.sparse.offset", "9"), Status::BadHeader, {}},
        {"0.0 offset not decimal", Rec("GNU.sparse.offset", "0x10"), Status::BadHeader, {}},
        {"0.1 map", Rec("GNU.sparse.map", "0,5,100,7"), Status::Ok, {{0, 5}, {100, 7}}},
        {"a 0.1 map replaces 0.0 pairs",
         Rec("GNU.sparse.offset", "0") + Rec("GNU.sparse.numbytes", "5") + Rec("GNU.sparse.map", "9,1"), Status::Ok,
         {{9, 1}}},
        {"a later map replaces an earlier one", Rec("GNU.sparse.map", "0,5,100,7") + Rec("GNU.sparse.map", "3,3"),
         Status::Ok, {{3, 3}}},
        {"0.0 pairs after a map are added to it", Rec("GNU.sparse.map", "0,5") + Rec("GNU.sparse.offset", "50") +
                                                      Rec("GNU.sparse.numbytes", "1"),
         Status::Ok, {{0, 5}, {50, 1}}},
        {"a malformed map record keeps the map before it",
         Rec("GNU.sparse.map", "0,5") + "26 GNU.sparse.map=7,7,8,8X" + size, Status::Ok, {{0, 5}}},
        {"a bad map value fails the header", Rec("GNU.sparse.map", "0,5,1"), Status::BadHeader, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MapReader r(c.records);
        ExtendedValues x{};
        ASSERT_EQ(ReadRecords(r, c.records, &x), c.result);
        if (c.result != Status::Ok) continue;
        EXPECT_TRUE(x.haveMap);
        EXPECT_EQ(MapOf(r.p), c.map);
    }
}

// The map block outlives its entry: the next entry's map starts empty, and
// one entry's map spans all of its extended headers.
TEST(SparsePaxRecords, MapBelongsToItsEntry) {
    const std::string first = Rec("GNU.sparse.map", "0,5,10,5"), second = Rec("GNU.sparse.offset", "20") +
                                                                          Rec("GNU.sparse.numbytes", "5") +
                                                                          Rec("GNU.sparse.size", "100");
    const std::string sized = Rec("GNU.sparse.major", "0") + Rec("GNU.sparse.minor", "0") +
                              Rec("GNU.sparse.size", "100") + Rec("GNU.sparse.offset", "1") +
                              Rec("GNU.sparse.numbytes", "1");
    const auto blocks = [](const std::string &s) { return MapReader::Padded(s).size(); };
    std::string data = first;
    data.resize(blocks(first), '\0');
    data += second;
    data.resize(blocks(data), '\0');
    data += sized;
    MapReader r(data);
    ExtendedValues x{};
    ASSERT_EQ(ReadRecords(r, first, &x), Status::Ok);
    ASSERT_EQ(ReadRecords(r, second, &x), Status::Ok);
    EXPECT_EQ(MapOf(r.p), (Regions{{0, 5}, {10, 5}, {20, 5}}));
    r.p->entry.size = 15;
    ASSERT_EQ(FinishPaxSparse(r.p, &x), Status::Ok);
    EXPECT_EQ(r.p->entry.size, 100u);

    ExtendedValues next{};
    ASSERT_EQ(ReadRecords(r, sized, &next), Status::Ok);
    r.p->entry.size = 1;
    ASSERT_EQ(FinishPaxSparse(r.p, &next), Status::Ok);
    EXPECT_EQ(MapOf(r.p), (Regions{{1, 1}})) << "the map of the entry before is not this one's";
    ExtendedValues none{};
    none.haveMajor = none.haveMinor = true;
    none.haveSparseSize = true;
    none.sparseSize = 10;
    ASSERT_EQ(FinishPaxSparse(r.p, &none), Status::Ok);
    EXPECT_EQ(MapOf(r.p), Regions{}) << "no map records: an empty map";
}

// ---------------------------------------------------------------- 1.0 map in the data

TEST(SparseDataMap, DecimalLines) {
    struct Case {
        const char *what;
        std::string text;
        uint64_t stored;
        bool ok;
        Regions map;
        uint64_t storedAfter;
    };
    std::string twoBlocks = "40\n";
    Regions forty;
    for (uint64_t i = 0; i < 40; ++i) {
        twoBlocks += std::to_string(1000000000000ull * i) + "\n1\n";
        forty.push_back({1000000000000ull * i, 1});
    }
    const Case cases[] = {
        {"two regions", "2\n0\n10\n20\n5\n", 1024, true, {{0, 10}, {20, 5}}, 512},
        {"no region", "0\n", 512, true, {}, 0},
        {"a map over two blocks", twoBlocks, 2048, true, forty, 1024},
        {"more blocks than are stored", "1\n0\n1\n", 100, false, {}, 0},
        {"input that ends inside the map", "2\n0\n10\n", 512, false, {}, 0},
        {"a count past the region limit", std::to_string(MaxSparseRegions + 1) + "\n", 512, false, {}, 0},
        {"a number that is not decimal", "1\n0x\n1\n", 512, false, {}, 0},
        {"an empty line", "1\n\n1\n", 512, false, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Input that ends inside the map: nothing follows the text's block.
        MapReader r(c.text);
        SparseMap map(r.p);
        uint64_t stored = c.stored;
        ASSERT_EQ(ReadDataMap(r.p, map, &stored), c.ok ? Status::Ok : Status::BadHeader);
        if (!c.ok) continue;
        EXPECT_EQ(stored, c.storedAfter);
        EXPECT_EQ(Listed(map), c.map);
    }
}

} // namespace
