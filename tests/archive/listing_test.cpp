// The record listing: which entries become records, the breaks and results,
// resuming from saved positions, and the record table.

#include <algorithm>

#include "archive_support.h"

using namespace archive_test;
using roroz::host::ListOptions;
using roroz::host::MemoryStream;

namespace {

// Each file is filled with one letter that cycles through the alphabet, so the bytes alone show
// which entry an extraction reached: entry 3 holds 'd', entry 70 holds 's'. Entries 26 apart share
// a letter and differ only by name. At the default 100 bytes an entry takes two blocks, its header
// and one padded data block.
std::vector<Entry> Files(int n, size_t size = 100) {
    std::vector<Entry> v;
    for (int i = 0; i < n; ++i) v.push_back({"f" + std::to_string(i) + ".txt", std::string(size, char('a' + i % 26))});
    return v;
}

int Count(const std::vector<std::string> &calls, const std::string &what) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), what));
}

TEST(Listing, SingleCompressedFileIsNamedAfterTheArchive) {
    const Bytes z = Compress(ToBytes("not a tar"));
    // One final ".Z" or ".z" is cut, and only one: "a.Z.Z" keeps its first. A name that is nothing
    // but the suffix stays whole, since cutting it would leave no name, and ".ZZ" does not count
    // as the suffix.
    const std::pair<const char *, const char *> cases[] = {
        {"notes.txt.Z", "notes.txt"}, {"data.z", "data"}, {".Z", ".Z"}, {"a.ZZ", "a.ZZ"},
        {"a.Z.Z", "a.Z"}, {"plain", "plain"}, {"x.Z", "x"},
    };
    for (auto [file, name] : cases) {
        Opened o(z, RorozKindCompress, file);
        ASSERT_EQ(o.openResult, 0);
        o.s.Section();
        o.s.trace = true;
        for (int call = 0; call < 2; ++call) {
            auto r = o.s.ReadOnce();
            EXPECT_EQ(r.result, 0);
            EXPECT_TRUE(r.ended);
        }
        // Every call emits the record again, and stores it again.
        EXPECT_EQ(Count(o.s.calls, "OutBreak(5,0)"), 2);
        ASSERT_EQ(o.s.records().size(), 2u) << file;
        EXPECT_EQ(o.s.records()[0].name, name);
        EXPECT_EQ(o.s.records()[1].name, name);
        // The locator points at input byte 3, just behind the three-byte .Z header, with nothing
        // of the decoded data passed over.
        EXPECT_EQ(o.s.records()[0].pos, 3u);
        EXPECT_EQ(o.s.records()[0].offset, 0u);
    }
}

TEST(Listing, SingleRecordWhoseLocatorCannotBeStoredReportsIt) {
    Opened o(Compress(ToBytes("not a tar")), RorozKindCompress, "x.Z");
    o.s.Section();
    // No listing has run yet, so the saved state is that of an empty table; index 5 would leave a
    // gap before the record to be stored.
    SaveData forged = o.s.Save();
    forged.recordIndex = 5; // beyond the records the table holds
    o.s.Restore(forged);
    o.s.trace = true;
    auto r = o.s.ReadOnce();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.errors, std::vector<uint32_t>{9});
}

TEST(Listing, OnlyRegularFilesWithANameAreRecords) {
    Entry dir{"dir/", ""};
    dir.type = '5';
    Entry link{"ln", ""};
    link.type = '2';
    // Here and in the entry without a name there is data to pass over. That "sub/b.txt" is still
    // found at the end shows that the reader steps over the data of entries it does not list.
    Entry slashFile{"odd/", "x"}; // type '0' but a directory name
    Entry nulType{"nul.txt", "data"};
    nulType.type = 0;
    Entry emptyName{"", "zz"};
    Opened o(Tar({dir, link, slashFile, nulType, emptyName, {"sub/b.txt", "bbb"}}, false), RorozKindTar);
    ASSERT_EQ(o.openResult, 0);
    o.s.Section();
    auto r = o.s.ListAll();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(Names(o.s.records()), (std::vector<std::string>{"nul.txt", "sub/b.txt"}));
    // An archive without a single record is still a good one: it ends with result 0, not with an
    // error.
    Opened none(Tar({dir, link}), RorozKindTar);
    none.s.Section();
    auto nr = none.s.ListAll();
    EXPECT_EQ(nr.result, 0);
    EXPECT_TRUE(nr.ended);
    EXPECT_TRUE(none.s.records().empty());
}

TEST(Listing, RecordFields) {
    Entry e{"dir/name.txt", std::string(1000, 'q')};
    e.mtime = 951782400; // 2000-02-29 00:00:00
    e.uname = "alice";
    e.gname = "staff";
    Opened ustar(Tar({e}, true), RorozKindTar);
    ustar.s.Section();
    ustar.s.ListAll();
    ASSERT_EQ(ustar.s.records().size(), 1u);
    const auto &r = ustar.s.records()[0];
    EXPECT_EQ(r.name, "dir/name.txt");
    EXPECT_EQ(r.size, 1000u);
    // The DOS date packs year since 1980, month and day: 20 << 9 is 0x2800, 2 << 5 is 0x40 and 29
    // is 0x1D, together 0x285D. The low half is the time, midnight, so zero.
    EXPECT_EQ(r.dosDateTime, 0x285D0000u);
    EXPECT_EQ(r.owner, "alice");
    EXPECT_EQ(r.group, "staff");
    EXPECT_TRUE(r.hasLocator);
    EXPECT_EQ(r.pos, 0u);
    Opened old(Tar({e}, false), RorozKindTar);
    old.s.Section();
    old.s.ListAll();
    // The text is the header's octal digits as they stand, leading zeros included, not a converted
    // number: 0001750 is uid 1000 and 0000024 is gid 20.
    EXPECT_EQ(old.s.records()[0].owner, "0001750") << "old-style archives show uid text";
    EXPECT_EQ(old.s.records()[0].group, "0000024");
}

TEST(Listing, EndOfArchiveResults) {
    for (int endBlocks : {2, 1, 0}) {
        SCOPED_TRACE(endBlocks);
        Opened o(Tar(Files(3), true, endBlocks), RorozKindTar);
        o.s.Section();
        o.s.trace = true;
        auto r = o.s.ReadOnce();
        // One block of zeros is enough to end the archive. With none, the input stops where a
        // header should be, which gives result 1, yet the three records already listed stay and
        // the end break still comes.
        EXPECT_EQ(r.result, endBlocks ? 0 : 1);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(o.s.records().size(), 3u);
        EXPECT_EQ(o.s.calls.back(), "OutBreak(2,0)");
        // Again after the end: no record, the end again.
        o.s.calls.clear();
        auto again = o.s.ReadOnce();
        EXPECT_EQ(again.emitted, 0u);
        EXPECT_EQ(o.s.calls, std::vector<std::string>{"OutBreak(2,0)"});
    }
}

TEST(Listing, BadHeaderEndsWithResultOne) {
    Bytes tar = Tar(Files(3));
    // Every entry takes two blocks, so the third header starts at block 4. Byte 20 lies behind the
    // end of the short name "f2.txt", so the name still reads the same and the checksum alone
    // gives the damage away.
    tar[512 * 4 + 20] ^= 0x40; // third header's name: checksum no longer matches
    Opened o(tar, RorozKindTar);
    o.s.Section();
    o.s.trace = true;
    auto r = o.s.ReadOnce();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(o.s.records().size(), 2u);
    EXPECT_EQ(o.s.calls.back(), "OutBreak(2,0)");
    // The damage shows in the result only; no error is reported to the host for it.
    EXPECT_TRUE(r.errors.empty());
}

TEST(Listing, PauseBreakAfterMoreThan150BlocksOfCompressedInput) {
    Opened z(Compress(Tar(Files(100, 300))), RorozKindCompress);
    ASSERT_EQ(z.openResult, 0);
    z.s.Section();
    z.s.trace = true;
    auto r = z.s.ReadOnce();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(z.s.records().size(), 100u);
    // Each record is 2 blocks: the first pause follows the 76th record, then every one.
    int records = 0, firstPause = -1, pauses = 0;
    // The calls are in order, so the number of record breaks seen before the first pause tells
    // which record it followed.
    for (const auto &c : z.s.calls) {
        if (c == "OutBreak(5,0)") ++records;
        if (c == "OutBreak(9,0)") {
            ++pauses;
            if (firstPause < 0) firstPause = records;
        }
    }
    // 75 records make exactly 150 blocks, which is not yet more than 150; the 76th brings it to
    // 152. The count is not begun again after a pause, so records 76 to 100 give one each, 25 in
    // all.
    EXPECT_EQ(firstPause, 76);
    EXPECT_EQ(pauses, 25);
    // The same archive without compression never pauses, however many blocks are read.
    Opened plain(Tar(Files(100, 300)), RorozKindTar);
    plain.s.Section();
    plain.s.trace = true;
    plain.s.ReadOnce();
    EXPECT_EQ(Count(plain.s.calls, "OutBreak(9,0)"), 0);
    // Answering the pause stops the call; the next goes on after that record.
    Opened stop(Compress(Tar(Files(100, 300))), RorozKindCompress);
    stop.s.Section();
    ListOptions opt;
    opt.stopAtPause = true;
    auto sr = stop.s.List(opt);
    EXPECT_EQ(sr.result, 0);
    EXPECT_EQ(stop.s.records().size(), 100u);
    // More than one call shows that the pause really stopped the listing; the 100 records show
    // that none was lost or listed twice across the stops.
    EXPECT_GT(sr.calls, 1u);
}

// One listing call; the table capacity SaveData shows at each record's break.
std::vector<uint32_t> CapacityAtEachRecord(Opened &o) {
    std::vector<uint32_t> capacity;
    // Answering 0 lets the listing go on, so one call passes through all the records while the
    // state is sampled at each break.
    o.s.breakAnswer = [&](uint32_t kind) {
        if (kind == BreakRecord) capacity.push_back(o.s.Save().recordCapacity);
        return 0;
    };
    o.s.ReadOnce();
    // The function refers to the local vector above; left in place, it would write to a dead
    // object at the next break.
    o.s.breakAnswer = nullptr;
    return capacity;
}

TEST(Listing, RecordTableDoublesAsItFills) {
    Opened o(Tar(Files(130, 10)), RorozKindTar);
    o.s.Section();
    const std::vector<uint32_t> capacity = CapacityAtEachRecord(o);
    ASSERT_EQ(capacity.size(), 130u);
    // Index 63 is the 64th record and still fits the first 64 places; the 65th, index 64, makes
    // the table double. The same step shows again between indexes 127 and 128.
    EXPECT_EQ(capacity[63], 64u);
    EXPECT_EQ(capacity[64], 128u);
    EXPECT_EQ(capacity[127], 128u);
    EXPECT_EQ(capacity[128], 256u);
}

// The capacity in SaveData is the host's copy: a restored one changes only
// when the index reaches it, whatever the table's block really holds.
TEST(Listing, RestoredCapacityChangesOnlyWhenTheIndexReachesIt) {
    Opened o(Tar(Files(72, 10)), RorozKindTar);
    o.s.Section();
    const SaveData start = o.s.Save();
    ASSERT_EQ(start.recordCapacity, 64u);
    o.s.ListAll();
    ASSERT_EQ(o.s.Save().recordCapacity, 128u);
    // The saved state says 64 again although the table has grown to 128 meanwhile.
    o.s.Restore(start);
    const std::vector<uint32_t> capacity = CapacityAtEachRecord(o);
    ASSERT_EQ(capacity.size(), 72u);
    EXPECT_EQ(capacity[0], 64u);
    EXPECT_EQ(capacity[63], 64u);
    EXPECT_EQ(capacity[64], 128u);
    Bytes bytes;
    // Record 70 lies beyond the restored capacity of 64, so this shows that the second listing
    // left the table usable past that point.
    EXPECT_EQ(o.s.ExtractRecord(70, &bytes).failed, 0);
    EXPECT_EQ(bytes, ToBytes(std::string(10, 's'))); // 'a' + 70 % 26
}

TEST(Listing, PagedListingsEqualAnUnbrokenOne) {
    std::vector<Entry> entries = Files(40, 700);
    // At 309 characters the name does not fit the header's 100-byte field, so this entry needs
    // more than one header and a page may end right beside them.
    entries[7].longName = std::string(300, 'L') + "/long.txt";
    Entry dir{"d/", ""};
    dir.type = '5';
    // The directory becomes entry 11 but no record, so from there on record numbers run one behind
    // entry numbers.
    entries.insert(entries.begin() + 11, dir);
    const Bytes tar = Tar(entries);
    std::vector<Bytes> inputs = {tar};
    inputs.push_back(Compress(tar, 12));
    for (size_t i = 0; i < inputs.size(); ++i) {
        const uint32_t kind = i == 0 ? RorozKindTar : RorozKindCompress;
        // One unbroken listing of the same input is the yardstick for every page size.
        Opened whole(inputs[i], kind);
        whole.s.Section();
        whole.s.ListAll();
        ASSERT_EQ(whole.s.records().size(), 40u);
        for (size_t page : {1u, 2u, 3u, 7u}) {
            for (bool replay : {false, true}) {
                SCOPED_TRACE(std::to_string(kind) + " page " + std::to_string(page) + (replay ? " replay" : ""));
                Opened paged(inputs[i], kind);
                paged.s.Section();
                ListOptions opt;
                opt.pageSize = page;
                opt.replayPages = replay;
                auto r = paged.s.List(opt);
                EXPECT_EQ(r.result, 0);
                EXPECT_EQ(r.conflicts, 0u);
                ASSERT_EQ(paged.s.records().size(), 40u);
                for (size_t k = 0; k < 40; ++k) {
                    const auto &a = whole.s.records()[k], &b = paged.s.records()[k];
                    EXPECT_EQ(a.name, b.name);
                    EXPECT_EQ(a.size, b.size);
                    EXPECT_EQ(a.pos, b.pos);
                    EXPECT_EQ(a.offset, b.offset);
                }
                // Every record extracts to its bytes, by number and by locator.
                for (size_t k = 0; k < 40; k += 13) {
                    Bytes byNumber, byLocator;
                    auto e1 = paged.s.ExtractRecord(static_cast<uint32_t>(k), &byNumber);
                    auto e2 = paged.s.ExtractAt(paged.s.records()[k].pos, paged.s.records()[k].offset, &byLocator);
                    // Record 13 is entry 14, because of the directory at index 11; the records
                    // tried are 0, 13, 26 and 39, on both sides of it.
                    const size_t entry = k < 11 ? k : k + 1;
                    EXPECT_EQ(e1.failed, 0);
                    EXPECT_EQ(byNumber, ToBytes(entries[entry].data));
                    EXPECT_EQ(byLocator, byNumber);
                }
            }
        }
    }
}

TEST(Listing, KeptEntryIsEmittedAgainWithoutReading) {
    Opened o(Tar(Files(5, 2000)), RorozKindTar);
    o.s.Section();
    ListOptions one;
    one.pageSize = 1;
    // Answering 1 at a record's break stops the call there, so each call lists one record. The
    // answer stays set for the last call too.
    o.s.breakAnswer = [](uint32_t kind) { return kind == BreakRecord ? 1 : 0; };
    o.s.ReadOnce(); // record 0
    const SaveData atFirst = o.s.Save();
    o.s.ReadOnce(); // record 1, kept
    // Back to the position saved at the break before record 1.
    o.s.Restore(atFirst);
    auto *stats = &roroz::host::Stream::Of(o.stream->get())->stats;
    // The counters are read after the restore, so that only what the last listing call does is
    // compared.
    const uint32_t reads = stats->reads, seeks = stats->seeks + stats->seek64s;
    o.s.trace = true;
    o.s.calls.clear();
    auto r = o.s.ReadOnce();
    EXPECT_EQ(r.emitted, 1u);
    EXPECT_EQ(stats->reads, reads);
    EXPECT_EQ(stats->seeks + stats->seek64s, seeks);
    // Record 1 came out a second time, but the session still holds two records, not three.
    EXPECT_EQ(o.s.records().size(), 2u);
}

// Only the start of the call is compared, because the arguments after the 16 differ from record to
// record.
int Locators(const std::vector<std::string> &calls) {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [](const std::string &c) { return c.rfind("OutFieldData(16,", 0) == 0; }));
}

TEST(Listing, RecordsAlreadyStoredAreCountedNotStoredAgain) {
    Opened o(Tar(Files(4, 10)), RorozKindTar);
    o.s.Section();
    o.s.ListAll();
    SaveData back = o.s.Save();
    ASSERT_EQ(back.recordCount, 4u);
    back.resumePos = 0;
    back.resumeOffset = 0;
    back.recordIndex = 0; // the count stays: records 0 to 3 are in the table
    o.s.Restore(back);
    o.s.trace = true;
    auto r = o.s.ReadOnce();
    EXPECT_EQ(r.emitted, 4u);
    // The entries are read and emitted again, but not one locator is written; the index moves up
    // to 4 and the count stays 4 instead of growing to 8.
    EXPECT_EQ(Locators(o.s.calls), 0);
    EXPECT_EQ(o.s.Save().recordIndex, 4u);
    EXPECT_EQ(o.s.Save().recordCount, 4u);
}

TEST(Listing, NoOpenArchive) {
    TestSession s(Mod());
    s.trace = true;
    auto r = s.ReadOnce();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(s.calls, std::vector<std::string>{"ReportError(9)"});
    // Ten bytes are less than one header block, so no archive gets opened, and listing then
    // answers just as it does for a session that never opened one.
    Opened failed(Bytes(10, 'x'), RorozKindTar);
    failed.s.trace = true;
    EXPECT_EQ(failed.s.ReadOnce().result, 1);
    EXPECT_EQ(failed.s.calls, std::vector<std::string>{"ReportError(9)"});
}

TEST(Listing, TableGrowthFailureKeepsTheTableAndRelistsTheEntry) {
    Opened o(Tar(Files(70, 10)), RorozKindTar);
    o.s.Section();
    ListOptions page;
    page.pageSize = 64;
    // Stopping at index 64 leaves the first table exactly full, so the next record is the one that
    // needs a larger block.
    o.s.breakAnswer = [&](uint32_t kind) { return kind == BreakRecord && o.s.Save().recordIndex == 64 ? 1 : 0; };
    o.s.ReadOnce();
    ASSERT_EQ(o.s.Save().recordIndex, 64u);
    o.s.breakAnswer = nullptr;
    // Armed only now, so that the allocation that fails is the one made for the table's growth;
    // the 0 afterwards turns the failure off again.
    HostUtilFailAllocAt(1);
    auto failed = o.s.ReadOnce();
    HostUtilFailAllocAt(0);
    EXPECT_EQ(failed.result, 1);
    EXPECT_EQ(failed.errors, std::vector<uint32_t>{9});
    EXPECT_EQ(o.s.Save().recordCapacity, 64u);
    // Nothing is restored before this call: the failed one must have left the position at entry
    // 64, or that record would be missing here.
    auto rest = o.s.ReadOnce();
    EXPECT_EQ(rest.result, 0);
    ASSERT_EQ(o.s.records().size(), 70u);
    EXPECT_EQ(o.s.records()[64].name, "f64.txt");
    EXPECT_TRUE(o.s.records()[64].hasLocator);
    Bytes bytes;
    // Record 3 was stored before the failure, so reading it shows that the old contents came
    // through the later growth.
    EXPECT_EQ(o.s.ExtractRecord(3, &bytes).failed, 0);
    EXPECT_EQ(bytes, ToBytes(std::string(10, 'd')));
    HostUtilResetCounters();
}

TEST(Listing, ForeignSaveDataCannotReachOutsideTheTable) {
    Opened o(Tar(Files(5, 10)), RorozKindTar);
    o.s.Section();
    o.s.ListAll();
    SaveData forged = o.s.Save();
    forged.resumePos = 0;
    forged.recordIndex = 1000;
    forged.recordCount = 5000;
    // With this capacity the index of 1000 looks as if it fitted, so the table would not be grown
    // on the word of these numbers, though it holds five records.
    forged.recordCapacity = 1u << 30;
    o.s.Restore(forged);
    auto r = o.s.ReadOnce();
    EXPECT_EQ(r.result, 1);
    Bytes out;
    // Number 4000 is below the forged count of 5000, so that count alone would let it through; it
    // must be refused by what the table really holds.
    auto e = o.s.ExtractRecord(4000, &out);
    EXPECT_EQ(e.result, 9);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(HostUtilViolations(), 0u);
}

} // namespace
