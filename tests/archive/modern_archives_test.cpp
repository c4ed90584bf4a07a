// Archives as today's writers make them: pax extended headers, GNU and bsdtar
// sparse files, global headers, and archives cut short.
//
// The committed fixtures in tests/data/modern (see make_modern.sh) list as GNU
// tar listed them and every record extracts, by number and by locator, plain
// and compressed, to the bytes `tar -xO` gave. Crafted archives pin down each
// reading rule: malformed records, header sequences, limits, sparse maps.

#include <fstream>
#include <sstream>

#include "archive_support.h"
#include "peer_tools.h"

using namespace archive_test;
using roroz::host::Record;

namespace {

// Both directory names end in a slash, because a fixture's name and suffix are appended to them
// directly.
const std::string Modern = std::string(ROROZ_TEST_DATA) + "/modern/";
const std::string Legacy = std::string(ROROZ_TEST_DATA) + "/legacy/";

// One line of a sums file. The order of these lines is the expected listing order, so entry i is
// compared with record i.
struct Listed {
    std::string sha256;
    uint64_t size = 0;
    // Everything after the second tab, so a name may itself contain tabs, though not a newline,
    // which ends the line.
    std::string name;
};

// NAME.sums.txt: sha256, size and name of every regular file, in archive order.
std::vector<Listed> Sums(const std::string &dir, const std::string &name) {
    std::vector<Listed> out;
    // Binary mode keeps the names' bytes as stored. A file that cannot be opened yields no lines
    // and so an empty list, which the caller has to reject.
    std::ifstream in(dir + name + ".sums.txt", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // With no tab at all, a is npos and a + 1 wraps to 0. The second search then finds nothing
        // either, and the next line skips the entry.
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        // For "ab12", tab, "5", tab, "x.txt", a is 4 and b is 6, so the size is the one character
        // at 5 and the name starts at 7. std::stoull throws if the size field does not start with
        // a number.
        out.push_back({line.substr(0, a), std::stoull(line.substr(a + 1, b - a - 1)), line.substr(b + 1)});
    }
    return out;
}

// Gathers the sizes into one vector so that a single comparison covers their number, order and
// values.
std::vector<uint64_t> Sizes(const std::vector<Record> &records) {
    std::vector<uint64_t> v;
    for (const auto &r : records) v.push_back(r.size);
    return v;
}

// Every regular file of the fixture is listed under its name with its size,
// extracts by record and by locator to its bytes, plain and compressed, and
// a host that pages gets the same records.
void ListsAndExtractsAsSums(const std::string &dir, const std::string &name) {
    const auto expected = Sums(dir, name);
    // An unreadable sums file stops the check here under its own name instead of showing up later
    // as a difference in the listing.
    ASSERT_FALSE(expected.empty()) << name << ".sums.txt";
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    for (const auto &e : expected) {
        names.push_back(e.name);
        sizes.push_back(e.size);
    }
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? name + ".tar.Z" : name + ".tar");
        // The compressed form is a fixture of its own, read from disk, unlike the crafted archives
        // below, which are compressed while the test runs.
        const std::string file = dir + name + (compressed ? ".tar.Z" : ".tar");
        Opened o(ReadFile(file), compressed ? RorozKindCompress : RorozKindTar, name);
        ASSERT_EQ(o.openResult, 0);
        // The order of calls used throughout these tests: open, check the open result where it
        // matters, Section, ListAll, and only then extraction by a record's number or position.
        o.s.Section();
        const auto r = o.s.ListAll();
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.ended);
        const auto &records = o.s.records();
        EXPECT_EQ(Names(records), names);
        EXPECT_EQ(Sizes(records), sizes);
        // Below, index i is used for the records and for the expected list alike. With differing
        // names it could pair the wrong files or run past the end of the shorter list.
        if (Names(records) != names) continue; // the records would not line up
        for (size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            Bytes byRecord, byLocator;
            const auto e = o.s.ExtractRecord(static_cast<uint32_t>(i), &byRecord);
            EXPECT_EQ(e.failed, 0);
            EXPECT_EQ(byRecord.size(), expected[i].size);
            // The hash is the real check of the contents; the size comparison before it only makes
            // a short or long result easier to recognise.
            EXPECT_EQ(roroz_test::Sha256Hex(byRecord), expected[i].sha256);
            // Whole chunks through the work buffer, progress over the real size.
            EXPECT_EQ(e.writes, (expected[i].size + 8191) / 8192);
            // Progress is required even for an empty file, which has (0 + 8191) / 8192 = 0 writes.
            // A file of 8192 bytes has one write and one of 8193 has two. The assertion is fatal
            // because lastProgress means something only after a call.
            ASSERT_NE(e.progressCalls, 0u);
            EXPECT_EQ(e.lastProgress.done, expected[i].size);
            EXPECT_EQ(e.lastProgress.total, expected[i].size);
            // The locator is the pair of pos and offset taken from the listed record. It has to
            // lead to the same bytes as the record's number does.
            EXPECT_EQ(o.s.ExtractAt(records[i].pos, records[i].offset, &byLocator).failed, 0);
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files' bytes into
            // the test log.
            EXPECT_TRUE(byLocator == byRecord);
        }
        // A host that pages resumes across extended headers and sparse maps.
        Opened paged(ReadFile(file), compressed ? RorozKindCompress : RorozKindTar, name);
        // The paged listing runs on a newly opened archive, so nothing read or extracted above can
        // help it.
        paged.s.Section();
        EXPECT_EQ(paged.s.ListAll(2).result, 0);
        EXPECT_EQ(Names(paged.s.records()), names);
    }
}

// GoogleTest allows only letters, digits and underscores in a parameter's name, so
// "gnu-sparse-0.1" becomes "gnu_sparse_0_1". Names have to stay distinct after the replacement:
// "a-b" and "a.b" would collide.
std::string TestName(const ::testing::TestParamInfo<const char *> &p) {
    std::string n = p.param;
    for (char &ch : n)
        if (ch == '-' || ch == '.') ch = '_';
    return n;
}

// Has no state of its own. It is a separate type from LegacyFixture so that each list of names is
// run only against its own directory.
class ModernFixture : public ::testing::TestWithParam<const char *> {};

TEST_P(ModernFixture, ListsAsGnuTarAndExtractsAsItDid) { ListsAndExtractsAsSums(Modern, GetParam()); }

// A name added here needs three files in the modern directory: NAME.tar, NAME.tar.Z and
// NAME.sums.txt.
INSTANTIATE_TEST_SUITE_P(Writers, ModernFixture,
                         ::testing::Values("gnu-posix", "gnu-pax", "bsdtar-default", "bsdtar-pax", "python-pax",
                                           "python-global", "gnu-sparse-0.0", "gnu-sparse-0.1", "gnu-sparse-1.0",
                                           "gnu-sparse-S", "gnu-sparse-oldgnu", "bsdtar-sparse"),
                         TestName);

// Archives as their writers meant them (tests/data/make_legacy.sh): names as
// tarfile reads them, UTF-8 where the bytes are UTF-8 and Latin-1 where they
// are not, with the bytes GNU tar extracts.
class LegacyFixture : public ::testing::TestWithParam<const char *> {};

TEST_P(LegacyFixture, ListsAsTheWritersMeantAndExtracts) { ListsAndExtractsAsSums(Legacy, GetParam()); }

// As with the modern list, each name stands for a .tar, a .tar.Z and a .sums.txt file, here in the
// legacy directory.
INSTANTIATE_TEST_SUITE_P(Writers, LegacyFixture,
                         ::testing::Values("signed-first", "signed-middle", "latin1-ustar", "cp437-gnu", "invalid-utf8",
                                           "base256-owner", "emoji-gnu-ustar", "emoji-gnu-posix", "emoji-bsdtar",
                                           "emoji-git", "emoji-python-pax", "ustar256-python", "ustar256-bsdtar",
                                           "contiguous", "solaris-X", "pax-empty-values"),
                         TestName);

// What the fixtures hold besides names: the base-256 uid's bytes as the
// owner (no NUL), and the header's own fields where an empty value deleted
// the extended one.
TEST(LegacyFixtures, OwnersAndFieldsAsStored) {
    for (const char *suffix : {".tar", ".tar.Z"}) {
        SCOPED_TRACE(suffix);
        // In ".tar" index 4 is the terminating NUL, and in ".tar.Z" it is the second dot, so the
        // test can be made on either string.
        const bool compressed = suffix[4] == '.';
        Opened big(ReadFile(Legacy + "base256-owner" + suffix), compressed ? RorozKindCompress : RorozKindTar);
        big.s.Section();
        big.s.ListAll();
        ASSERT_EQ(big.s.records().size(), 1u);
        // The stored byte 0x80 is not valid UTF-8 by itself, so it is read as Latin-1, and U+0080
        // takes the two bytes C2 80 in UTF-8.
        EXPECT_EQ(big.s.records()[0].owner, "\xc2\x80") << "the uid field's first byte, 0x80, up to its NUL";
        Opened empty(ReadFile(Legacy + "pax-empty-values" + suffix), compressed ? RorozKindCompress : RorozKindTar);
        empty.s.Section();
        empty.s.ListAll();
        const auto &r = empty.s.records();
        // Fatal, since the checks below index records 2 and 3 directly.
        ASSERT_EQ(r.size(), 5u);
        EXPECT_EQ(r[2].owner, "rz");
        EXPECT_EQ(r[2].group, "rzg");
        // DOS times count in steps of two seconds. The expected value is even, so it survives the
        // conversion to DOS time and back unchanged.
        EXPECT_EQ(roroz::host::DosToUnix(r[3].dosDateTime), 1614834366) << "the header's time, to 2 seconds";
    }
}

// The owner and group given in an extended header are cut at 32 bytes.
TEST(ModernFixtures, LongOwnerNamesAreCut) {
    Opened o(ReadFile(Modern + "python-pax.tar"), RorozKindTar);
    o.s.Section();
    o.s.ListAll();
    // Without this flag the test would pass when the record is missing, because the loop would
    // then check nothing.
    bool seen = false;
    for (const auto &r : o.s.records()) {
        if (r.name != "owner-40.txt") continue;
        seen = true;
        EXPECT_EQ(r.owner, std::string(32, 'u'));
        EXPECT_EQ(r.group, std::string(32, 'g'));
    }
    EXPECT_TRUE(seen);
}

// ---------------------------------------------------------------- crafted archives

// One pax record: "LEN KEY=VALUE\n", LEN counting the whole record.
constexpr auto Rec = roroz_test::PaxRecord;

// The same record with its last byte not '\n': malformed, whatever it holds.
std::string Unended(const std::string &key, const std::string &value) {
    // LEN stays correct and only the terminator is wrong: "12 path=abc" plus newline becomes "12
    // path=abcX". The record can therefore be found malformed only at its last byte, after its
    // value has been read.
    std::string r = Rec(key, value);
    r.back() = 'X';
    return r;
}

// An extended header is an ordinary tar entry whose data are the records. Type 'x' concerns the
// entry that follows and 'g' is the global form. The entry's own name must not turn up in a
// listing.
Entry X(const std::string &records, char type = 'x') {
    Entry e{"PaxHeader/entry", records};
    e.type = type;
    return e;
}

// A GNU long name is an entry of type 'L' whose data is the name of the entry after it. The
// closing NUL is part of the data and counts in its size.
Entry Long(const std::string &name) {
    Entry e{"././@LongLink", name + std::string(1, '\0')};
    e.type = 'L';
    return e;
}

// This time and PaxTime are both even, so the two-second steps of DOS time lose nothing and the
// tests can compare for equality.
constexpr uint32_t HeaderTime = 1234567890; // the builder's mtime
constexpr uint32_t PaxTime = 1600000000;

struct Outcome {
    // Stays -1 if the archive does not open, which matches neither the 0 of a whole listing nor
    // the 1 of a failed one that the callers expect.
    int32_t result = -1;
    bool ended = false;
    std::vector<Record> records;
};

// Takes a plain tar and compresses it on request, so each crafted archive is read both ways from
// the same bytes.
Outcome List(const Bytes &tar, bool compressed) {
    Opened o(compressed ? Compress(tar) : tar, compressed ? RorozKindCompress : RorozKindTar);
    Outcome out;
    if (o.openResult != 0) return out;
    o.s.Section();
    const auto r = o.s.ListAll();
    out.result = r.result;
    out.ended = r.ended;
    // Kept in the Outcome because the opened archive ends with this function.
    out.records = o.s.records();
    return out;
}

// Records of one extended header applied to the entry after it; that entry
// lists under `name` ("" for not listed) and the entry after it as usual.
TEST(PaxRecords, AppliedToTheNextEntry) {
    // These two frame the malformed cases. The time from mtimeFirst shows that records before the
    // bad one apply, and the entry keeping the name "hdr" shows that the path in later was not
    // reached.
    const std::string mtimeFirst = Rec("mtime", std::to_string(PaxTime));
    const std::string later = Rec("path", "not-applied");
    struct Case {
        const char *what;
        std::string records;
        std::string name;
        // The Unix time expected after conversion from the DOS time: PaxTime where the extended
        // header's value applies, HeaderTime where the entry's own field does.
        uint32_t mtime;
        std::string owner, group;
    };
    // A correct LEN counts itself, the space and the newline: "11 pathabc" with its newline is 3 +
    // 7 + 1 = 11 bytes, so only the '=' is missing. LEN 2 covers just "2 " and leaves no room for
    // a key, and LEN 99 runs past the 12 bytes present. The map record really is 27 bytes long, so
    // its X stands exactly where the newline belongs.
    const Case cases[] = {
        {"path mtime uname gname",
         Rec("path", "dir/from pax") + Rec("mtime", "1600000000") + Rec("uname", "bob") + Rec("gname", "devs"),
         "dir/from pax", PaxTime, "bob", "devs"},
        {"a path past 255 bytes", Rec("path", std::string(300, 'p') + "/" + std::string(2700, 'q')),
         std::string(300, 'p') + "/" + std::string(2700, 'q'), HeaderTime, "alice", "staff"},
        {"a path of 1 MiB", Rec("path", std::string(1 << 20, 'm')), std::string(1 << 20, 'm'), HeaderTime, "alice",
         "staff"},
        // An empty value deletes its key: the header's own field applies.
        {"an empty path", Rec("path", ""), "hdr", HeaderTime, "alice", "staff"},
        {"a path, then an empty one", Rec("path", "gone") + Rec("path", ""), "hdr", HeaderTime, "alice", "staff"},
        {"empty size, mtime, uname, gname",
         Rec("size", "9") + Rec("mtime", "1600000000") + Rec("uname", "bob") + Rec("gname", "devs") + Rec("size", "") +
             Rec("mtime", "") + Rec("uname", "") + Rec("gname", ""),
         "hdr", HeaderTime, "alice", "staff"},
        {"a UTF-8 path",
         Rec("path", "gr\xC3\xBC\xC3\x9F"
                     "e-\xE6\x97\xA5.txt"),
         "gr\xC3\xBC\xC3\x9F"
         "e-\xE6\x97\xA5.txt",
         HeaderTime, "alice", "staff"},
        {"the size repeated", Rec("size", "4"), "hdr", HeaderTime, "alice", "staff"},
        {"mtime with a fraction", Rec("mtime", "1600000000.999"), "hdr", PaxTime, "alice", "staff"},
        {"negative mtime", Rec("mtime", "-20"), "hdr", HeaderTime, "alice", "staff"},
        {"unparsable mtime", Rec("mtime", "16000x0000"), "hdr", HeaderTime, "alice", "staff"},
        {"owner names past 32 bytes", Rec("uname", std::string(40, 'u')) + Rec("gname", std::string(33, 'g')), "hdr",
         HeaderTime, std::string(32, 'u'), std::string(32, 'g')},
        {"ignored keys",
         Rec("comment", "x") + Rec("SCHILY.xattr.user.k", "v") + Rec("atime", "1.5") + Rec("linkpath", "elsewhere"),
         "hdr", HeaderTime, "alice", "staff"},
        // A malformed record ends the reading: the ones before it apply.
        {"LEN not decimal", mtimeFirst + "1x path=abc\n" + later, "hdr", PaxTime, "alice", "staff"},
        {"LEN too small", mtimeFirst + "2 path=abc\n" + later, "hdr", PaxTime, "alice", "staff"},
        {"no '='", mtimeFirst + "11 pathabc\n" + later, "hdr", PaxTime, "alice", "staff"},
        {"last byte not a newline", mtimeFirst + "12 path=abcX" + later, "hdr", PaxTime, "alice", "staff"},
        {"NULs inside the size", mtimeFirst + std::string(5, '\0') + later, "hdr", PaxTime, "alice", "staff"},
        {"a record past the data", mtimeFirst + "99 path=abc\n", "hdr", PaxTime, "alice", "staff"},
        // Malformed, whatever the value: judged only once the record is whole.
        {"a malformed map record", "27 GNU.sparse.map=0,1,x,1,X", "hdr", HeaderTime, "alice", "staff"},
        {"a malformed size record", mtimeFirst + Unended("size", "1x4"), "hdr", PaxTime, "alice", "staff"},
        {"a malformed path record past 1 MiB", mtimeFirst + Unended("path", std::string((1 << 20) + 1, 'm')), "hdr",
         PaxTime, "alice", "staff"},
        {"a malformed sparse name past 1 MiB", mtimeFirst + Unended("GNU.sparse.name", std::string((1 << 20) + 1, 'm')),
         "hdr", PaxTime, "alice", "staff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The entry next.txt has no extended header of its own. Its name and size are checked
        // below, so a path or size carried over from the entry before it would show.
        const Bytes tar = Tar({{"before.txt", "b"}, X(c.records), {"hdr", "data"}, {"next.txt", "n"}});
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(compressed);
            const Outcome o = List(tar, compressed);
            EXPECT_EQ(o.result, 0);
            // The expected names are built around the case's own name, so that an empty one means
            // before.txt is followed directly by next.txt.
            std::vector<std::string> want = {"before.txt"};
            if (!c.name.empty()) want.push_back(c.name);
            want.push_back("next.txt");
            ASSERT_EQ(Names(o.records), want);
            if (c.name.empty()) continue;
            const Record &r = o.records[1];
            // The four bytes of "data". This also covers the case where size 9 is given and then
            // deleted by an empty value, which brings the header's 4 back.
            EXPECT_EQ(r.size, 4u);
            EXPECT_EQ(roroz::host::DosToUnix(r.dosDateTime), c.mtime);
            EXPECT_EQ(r.owner, c.owner);
            EXPECT_EQ(r.group, c.group);
            EXPECT_EQ(o.records[2].size, 1u);
        }
        // Extraction uses a newly opened plain archive, since List returns only the records and
        // not the archive they came from.
        Opened o(tar, RorozKindTar);
        o.s.Section();
        o.s.ListAll();
        if (c.name.empty() || o.s.records().size() < 2) continue;
        Bytes out;
        EXPECT_EQ(o.s.ExtractRecord(1, &out).failed, 0);
        // However the records before it were read, and wherever reading them stopped, the entry's
        // data must still begin at the right block.
        EXPECT_EQ(out, ToBytes("data"));
    }
}

// The extended header that fails as a header: what came before is listed, the
// listing answers 1.
TEST(PaxRecords, HeaderFailures) {
    // Shared start of the sparse cases. The name and block count are well formed, so what fails is
    // the size or map that a case adds.
    const std::string sparse01 = Rec("GNU.sparse.name", "sparse") + Rec("GNU.sparse.numblocks", "2");
    struct Case {
        const char *what;
        std::string records;
        std::string stored; // the entry's data
    };
    // 2^63 - 512 is 9223372036854775296, and the size used is one more; rounded up to whole blocks
    // it would be 2^63, too large for a signed 64-bit number. In the maps, 0,100 ends at 100 but
    // the next region starts at 50; 50,60 ends at 110 in a file of 100; and 0,600 needs 600 bytes
    // where 512 are stored. A path of exactly 1 MiB is still accepted in the test above.
    const Case cases[] = {
        {"a path past 1 MiB", Rec("path", std::string((1 << 20) + 1, 'm')), "data"},
        {"a sparse name past 1 MiB", Rec("GNU.sparse.name", std::string((1 << 20) + 1, 'm')) +
                                         Rec("GNU.sparse.size", "4") + Rec("GNU.sparse.map", "0,4"),
         "data"},
        {"a size past 2^63-512", Rec("size", "9223372036854775297"), "data"},
        {"a size that is not decimal", Rec("size", "4k"), "data"},
        {"a sparse map that overlaps", sparse01 + Rec("GNU.sparse.size", "300") + Rec("GNU.sparse.map", "0,100,50,100"),
         std::string(200, 's')},
        {"a sparse map that goes backwards",
         sparse01 + Rec("GNU.sparse.size", "300") + Rec("GNU.sparse.map", "200,10,100,10"), std::string(20, 's')},
        {"a sparse map past the real size", sparse01 + Rec("GNU.sparse.size", "100") + Rec("GNU.sparse.map", "50,60"),
         std::string(60, 's')},
        {"a sparse map that needs more than is stored",
         sparse01 + Rec("GNU.sparse.size", "2000") + Rec("GNU.sparse.map", "0,600"), std::string(512, 's')},
        {"a sparse map without a real size", sparse01 + Rec("GNU.sparse.map", "0,4"), "data"},
        {"a sparse number that is not decimal",
         sparse01 + Rec("GNU.sparse.size", "300") + Rec("GNU.sparse.map", "0,1x0"), std::string(100, 's')},
        {"a sparse real size that is not decimal", sparse01 + Rec("GNU.sparse.size", "3e2") +
                                                       Rec("GNU.sparse.map", "0,4"),
         "data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A readable next.txt follows the failing entry, so finding only before.txt shows that the
        // listing stops there and does not skip ahead.
        const Bytes tar = Tar({{"before.txt", "b"}, X(c.records), {"hdr", c.stored}, {"next.txt", "n"}});
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(compressed);
            const Outcome o = List(tar, compressed);
            EXPECT_EQ(o.result, 1);
            // A header failure still brings the listing to its end, so both the result of 1 and
            // the ended flag are required.
            EXPECT_TRUE(o.ended);
            EXPECT_EQ(Names(o.records), std::vector<std::string>{"before.txt"});
        }
    }
}

// Which header applies to which entry.
TEST(PaxRecords, HeaderSequences) {
    Entry hdr{"hdr", "data"};
    struct Case {
        const char *what;
        std::vector<Entry> entries;
        std::vector<std::string> names;
        // Only the first record's owner and time are compared; later entries are checked by name.
        std::string owner; // of the first record
        uint32_t mtime;
    };
    // Placed between an mtime and a path in one header. Both have to apply, so the reader must
    // find the next record exactly after these 8,000,000 bytes.
    const std::string big(8000000, 'v');
    // Two extended headers merge key by key: the second replaces the path, while uname "one" from
    // the first remains. A path from an extended header wins over a long name whichever of them
    // stands nearer the entry. After a long name, an 'x' entry uses that name up and is not listed
    // itself, so next.txt appears under its own name and "zzz" appears nowhere.
    const Case cases[] = {
        {"two extended headers: the later value of a key wins",
         {X(Rec("path", "first") + Rec("uname", "one")), X(Rec("path", "second")), hdr, {"next.txt", "n"}},
         {"second", "next.txt"}, "one", HeaderTime},
        {"an extended header, then a long name", {X(Rec("uname", "bob")), Long(std::string(300, 'L')), hdr},
         {std::string(300, 'L')}, "bob", HeaderTime},
        {"an extended path, then a long name", {X(Rec("path", "from-x")), Long("from-L"), hdr}, {"from-x"}, "alice",
         HeaderTime},
        {"two long names: the later wins", {Long("first-long"), Long("second-long"), hdr, {"next.txt", "n"}},
         {"second-long", "next.txt"}, "alice", HeaderTime},
        {"an 'x' right after a long name is an ordinary entry",
         {Long("long-name"), X(Rec("path", "zzz")), {"next.txt", "n"}}, {"next.txt"}, "alice", HeaderTime},
        {"a global header is passed over, not applied",
         {X(Rec("path", "global") + Rec("mtime", "1600000000") + Rec("uname", "g"), 'g'), hdr, {"next.txt", "n"}},
         {"hdr", "next.txt"}, "alice", HeaderTime},
        {"an ignored key of 8,000,000 bytes is read past",
         {X(Rec("mtime", "1600000000") + Rec("SCHILY.xattr.user.big", big) + Rec("path", "after-big")), hdr,
          {"next.txt", "n"}},
         {"after-big", "next.txt"}, "alice", PaxTime},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes tar = Tar(c.entries);
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(compressed);
            const Outcome o = List(tar, compressed);
            EXPECT_EQ(o.result, 0);
            // Fatal, because the first record is read next and an empty listing would have none.
            ASSERT_EQ(Names(o.records), c.names);
            EXPECT_EQ(o.records[0].owner, c.owner);
            EXPECT_EQ(roroz::host::DosToUnix(o.records[0].dosDateTime), c.mtime);
        }
    }
}

// The entry's position is its first header, the extended one: an extraction
// reads the extended header again.
TEST(PaxRecords, PositionIsTheExtendedHeader) {
    // In blocks of 512 bytes: "first" takes a header and two data blocks, 0 to 2; the 'x' header
    // and its records take 3 and 4; "hdr" and its data take 5 and 6; next.txt begins at 7.
    const Bytes tar = Tar({{"first", std::string(700, 'f')}, X(Rec("path", "named") + Rec("size", "5")),
                           {"hdr", "12345"}, {"next.txt", "n"}});
    Opened o(tar, RorozKindTar);
    o.s.Section();
    EXPECT_EQ(o.s.ListAll().result, 0);
    ASSERT_EQ(Names(o.s.records()), (std::vector<std::string>{"first", "named", "next.txt"}));
    // Block 5, the position of the ordinary header, would be wrong here: an extraction starting
    // there would miss the extended path and size.
    EXPECT_EQ(o.s.records()[1].pos, 512u * 3) << "the 'x' header follows the 700-byte entry";
    EXPECT_EQ(o.s.records()[2].pos, 512u * 7);
    Bytes out;
    EXPECT_EQ(o.s.ExtractAt(o.s.records()[1].pos, o.s.records()[1].offset, &out).failed, 0);
    EXPECT_EQ(out, ToBytes("12345"));
}

// ---------------------------------------------------------------- sparse

struct Region {
    // The offset counts in the real file, holes included. Stored data has no holes: the regions
    // lie back to back, so a region's place there is the sum of the numbytes before it.
    uint64_t offset, numbytes;
};

// The real file of a map over `stored`: regions in order, holes as zeros.
Bytes RealFile(const std::vector<Region> &map, uint64_t realSize, const std::string &stored) {
    // Starts as all zeros, so whatever no region covers is already a hole. The map must fit: its
    // numbytes may add up to no more than stored holds, and no region may end past realSize.
    Bytes out(realSize, 0);
    size_t at = 0;
    for (const Region &r : map) {
        // For the map 0,300 then 9000,100 then 17000,200 the source positions are 0, 300 and 400,
        // and the destinations are 0, 9000 and 17000.
        std::copy(stored.begin() + static_cast<long>(at), stored.begin() + static_cast<long>(at + r.numbytes),
                  out.begin() + static_cast<long>(r.offset));
        at += r.numbytes;
    }
    return out;
}

std::string Pattern(size_t n) {
    std::string s;
    // Steps of 7 pass through all 26 letters before one repeats, and i / 26 shifts each further
    // run by one letter: position 0 is 'a' and position 26 is 'b'. The text repeats only after 676
    // bytes, so data shifted by fewer bytes does not match.
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

void Octal(Bytes &b, size_t at, uint64_t v) {
    // Fills a 12-byte tar number field with eleven octal digits and a NUL; 300 becomes
    // 00000000454. Eleven digits hold values below 2^33, and larger ones would be cut short.
    std::snprintf(reinterpret_cast<char *>(b.data()) + at, 12, "%011llo", static_cast<unsigned long long>(v));
}

void Checksum(Bytes &b, size_t at) {
    // The checksum is defined over the header with its own eight bytes taken as spaces, so they
    // are blanked before summing.
    std::memset(b.data() + at + 148, ' ', 8);
    uint32_t sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += b[at + i];
    // 512 bytes of 255 add up to 130560, which fits in six octal digits. The digits and NUL fill
    // bytes 148 to 154, and byte 155 remains a space.
    std::snprintf(reinterpret_cast<char *>(b.data()) + at + 148, 8, "%06o", sum);
    b[at + 155] = ' ';
}

// An old-style GNU 'S' entry: four pairs in the header, 21 in each extension
// block, the regions' bytes after them.
Bytes SparseS(const std::string &name, const std::vector<Region> &map, uint64_t realSize, const std::string &stored) {
    // The placeholder data gives the header the right size field: the number of region bytes
    // stored, not the real size and not the extension blocks.
    Entry e{name, std::string(stored.size(), '\0')};
    Bytes out = Tar({e}, false, 0);
    // Keeps only the header block. The placeholder data goes, and the real bytes are added after
    // any extension blocks.
    out.resize(512);
    out[156] = 'S';
    const size_t inHeader = std::min<size_t>(map.size(), 4);
    for (size_t i = 0; i < inHeader; ++i) {
        // A pair is two 12-byte fields, so pair i starts at 386 + 24 * i. Four pairs end at 482,
        // where the flag for a following extension block stands, with the real size right after it
        // at 483.
        Octal(out, 386 + 24 * i, map[i].offset);
        Octal(out, 398 + 24 * i, map[i].numbytes);
    }
    out[482] = map.size() > 4 ? 1 : 0;
    Octal(out, 483, realSize);
    // Has to come after every change to the header, the type byte included, or the sum would not
    // match and the header itself would be rejected instead of its map.
    Checksum(out, 0);
    // 21 pairs of 24 bytes fill 504 bytes, and byte 504 says whether another block follows. For 30
    // regions, 4 are in the header, 21 in the first block with its flag set to 1, and 5 in the
    // second with its flag at 0.
    for (size_t first = 4; first < map.size(); first += 21) {
        Bytes ext(512, 0);
        for (size_t i = 0; i < 21 && first + i < map.size(); ++i) {
            Octal(ext, 24 * i, map[first + i].offset);
            Octal(ext, 12 + 24 * i, map[first + i].numbytes);
        }
        ext[504] = first + 21 < map.size() ? 1 : 0;
        out.insert(out.end(), ext.begin(), ext.end());
    }
    out.insert(out.end(), stored.begin(), stored.end());
    // Pads to a whole block, so another entry can be joined on directly. Data that already ends on
    // a block boundary gets no padding.
    out.resize((out.size() + 511) / 512 * 512, 0);
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// No end blocks by default, because zero blocks mark the end of an archive and would hide the
// parts joined on after them. The last part of a joined archive passes 2.
Bytes Entries(const std::vector<Entry> &entries, int endBlocks = 0) { return Tar(entries, true, endBlocks); }

std::string MapText(const std::vector<Region> &map) {
    std::string s;
    // Gives the form used by GNU.sparse.map, offset and length in turn:
    // "0,300,9000,100,17000,200". The comma goes before each region except the first.
    for (const Region &r : map) s += (s.empty() ? "" : ",") + std::to_string(r.offset) + "," + std::to_string(r.numbytes);
    return s;
}

// A whole archive of before.txt, the sparse entry and next.txt, together with the bytes the sparse
// entry must extract to.
struct SparseCase {
    const char *what;
    Bytes tar;
    Bytes real;
};

// Sparse entries of every form, then an ordinary one: each lists under its
// real name with its real size and extracts with its holes as zeros.
std::vector<SparseCase> SparseCases() {
    std::vector<SparseCase> cases;
    const Bytes before = Entries({{"before.txt", "b"}});
    const Bytes after = Entries({{"next.txt", "n"}}, 2);
    // 30 regions: the header's four, a full extension block and a second one.
    std::vector<Region> many;
    // Region i starts at 1000 * i + 300 and is 10 + i bytes long, so no two have the same length.
    // The last ends at 29339, and the real size of 40000 leaves a hole at the end of the file.
    for (uint64_t i = 0; i < 30; ++i) many.push_back({1000 * i + 300, 10 + i});
    uint64_t manyBytes = 0;
    for (const Region &r : many) manyBytes += r.numbytes;
    const std::string manyData = Pattern(manyBytes);
    cases.push_back({"'S' with two extension blocks",
                     Cat({before, SparseS("sparse", many, 40000, manyData), after}), RealFile(many, 40000, manyData)});
    // Zero-length and adjacent regions, a region at the very end.
    const std::vector<Region> odd = {{0, 100}, {100, 50}, {4000, 0}, {9000, 192}, {20000, 8}};
    // 100 + 50 + 0 + 192 + 8 = 350 bytes. The last region ends at 20008, exactly the real size, so
    // no hole follows it.
    const std::string oddData = Pattern(350);
    cases.push_back({"'S', zero-length and adjacent regions",
                     Cat({before, SparseS("sparse", odd, 20008, oddData), after}), RealFile(odd, 20008, oddData)});
    // Shared by all the GNU.sparse cases below: 600 stored bytes for a real size of 17200. The
    // first hole, from 300 to 9000, crosses the 8192-byte chunk boundary, and the file takes three
    // writes.
    const std::vector<Region> map = {{0, 300}, {9000, 100}, {17000, 200}};
    const std::string data = Pattern(600);
    const Bytes real = RealFile(map, 17200, data);
    // The offset and numbytes keys repeat once per region and add to the map, unlike a repeated
    // path, where the later value replaces the earlier. No sparse name is given here, so the name
    // comes from the entry's own header.
    cases.push_back({"GNU.sparse 0.0",
                     Cat({before,
                          Entries({X(Rec("GNU.sparse.size", "17200") + Rec("GNU.sparse.numblocks", "3") +
                                     Rec("GNU.sparse.offset", "0") + Rec("GNU.sparse.numbytes", "300") +
                                     Rec("GNU.sparse.offset", "9000") + Rec("GNU.sparse.numbytes", "100") +
                                     Rec("GNU.sparse.offset", "17000") + Rec("GNU.sparse.numbytes", "200")),
                                   {"sparse", data}}),
                          after}),
                     real});
    // The header's name is only a placeholder path and must not be listed; GNU.sparse.name takes
    // its place.
    cases.push_back({"GNU.sparse 0.1, the name in the extended header",
                     Cat({before,
                          Entries({X(Rec("GNU.sparse.size", "17200") + Rec("GNU.sparse.numblocks", "3") +
                                     Rec("GNU.sparse.name", "sparse") + Rec("GNU.sparse.map", MapText(map))),
                                   {"./GNUSparseFile.7/sparse", data}}),
                          after}),
                     real});
    // The map is text in front of the data: the region count, then each offset and length on a
    // line of its own. Its 27 bytes are padded with NULs to a full block, so the entry stores 512
    // + 600 bytes, of which only the last 600 belong to the file.
    const std::string mapBlock = [&] {
        std::string m = "3\n0\n300\n9000\n100\n17000\n200\n";
        m.resize(512, '\0');
        return m + data;
    }();
    cases.push_back({"GNU.sparse 1.0, the map in the data",
                     Cat({before,
                          Entries({X(Rec("GNU.sparse.major", "1") + Rec("GNU.sparse.minor", "0") +
                                     Rec("GNU.sparse.name", "sparse") + Rec("GNU.sparse.realsize", "17200")),
                                   {"GNUSparseFile.0/sparse", mapBlock}}),
                          after}),
                     real});
    // The map one byte short of the stored data: the rest goes with the entry.
    cases.push_back({"a map that needs fewer bytes than are stored",
                     Cat({before,
                          Entries({X(Rec("GNU.sparse.size", "17200") + Rec("GNU.sparse.name", "sparse") +
                                     Rec("GNU.sparse.numblocks", "3") + Rec("GNU.sparse.map", MapText(map))),
                                   {"GNUSparseFile.0/sparse", data + "!"}}),
                          after}),
                     real});
    // A path, then the sparse name: the sparse name counts wherever it is given.
    cases.push_back({"GNU.sparse.name before path",
                     Cat({before,
                          Entries({X(Rec("GNU.sparse.name", "sparse") + Rec("path", "GNUSparseFile.0/sparse") +
                                     Rec("GNU.sparse.size", "17200") + Rec("GNU.sparse.numblocks", "3") +
                                     Rec("GNU.sparse.map", MapText(map))),
                                   {"hdr", data}}),
                          after}),
                     real});
    // A malformed map after a whole one: the whole one holds.
    cases.push_back({"a map, then a malformed map",
                     Cat({before,
                          Entries({X(Rec("GNU.sparse.size", "17200") + Rec("GNU.sparse.name", "sparse") +
                                     Rec("GNU.sparse.numblocks", "3") + Rec("GNU.sparse.map", MapText(map)) +
                                     Unended("GNU.sparse.map", "5,5,x,1")),
                                   {"GNUSparseFile.0/sparse", data}}),
                          after}),
                     real});
    // The first map has four regions and the second three. Regions left over from the first, or
    // added to it, would change the extracted bytes.
    cases.push_back({"a map, then another: the later one counts",
                     Cat({before,
                          Entries({X(Rec("GNU.sparse.size", "17200") + Rec("GNU.sparse.name", "sparse") +
                                     Rec("GNU.sparse.map", "0,1,2,3,4,5,6,7") + Rec("GNU.sparse.map", MapText(map))),
                                   {"GNUSparseFile.0/sparse", data}}),
                          after}),
                     real});
    return cases;
}

TEST(Sparse, ListedUnderTheRealNameAndExtractedWithHoles) {
    for (const SparseCase &c : SparseCases()) {
        SCOPED_TRACE(c.what);
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(compressed);
            Opened o(compressed ? Compress(c.tar) : c.tar, compressed ? RorozKindCompress : RorozKindTar);
            ASSERT_EQ(o.openResult, 0);
            o.s.Section();
            EXPECT_EQ(o.s.ListAll().result, 0);
            const auto &records = o.s.records();
            ASSERT_EQ(Names(records), (std::vector<std::string>{"before.txt", "sparse", "next.txt"}));
            // The listed size is the real one with its holes, not the smaller number of bytes
            // stored in the archive.
            EXPECT_EQ(records[1].size, c.real.size());
            Bytes byRecord, byLocator;
            const auto e = o.s.ExtractRecord(1, &byRecord);
            EXPECT_EQ(e.failed, 0);
            EXPECT_TRUE(byRecord == c.real) << byRecord.size() << " bytes";
            EXPECT_EQ(e.writes, (c.real.size() + 8191) / 8192);
            ASSERT_NE(e.progressCalls, 0u);
            EXPECT_EQ(e.lastProgress.total, c.real.size());
            EXPECT_EQ(e.lastProgress.done, c.real.size());
            EXPECT_EQ(o.s.ExtractAt(records[1].pos, records[1].offset, &byLocator).failed, 0);
            EXPECT_TRUE(byLocator == c.real);
            // Extracting the entry after the sparse one shows that the archive is passed by the
            // stored size: going by the real size would miss next.txt.
            Bytes next;
            EXPECT_EQ(o.s.ExtractRecord(2, &next).failed, 0);
            EXPECT_EQ(next, ToBytes("n"));
        }
    }
}

// A map holds at most 65,535 regions (its 1 MiB): one more is a header failure.
TEST(Sparse, AtMost65535Regions) {
    for (const size_t regions : {size_t{65535}, size_t{65536}}) {
        SCOPED_TRACE(regions);
        std::vector<Region> map;
        // One-byte regions at the odd offsets 1, 3, 5 and so on, each with a hole of one byte
        // before it, so no two regions touch.
        for (uint64_t i = 0; i < regions; ++i) map.push_back({2 * i + 1, 1});
        // The last region starts at 2 * regions - 1 and ends at 2 * regions, which leaves one zero
        // byte at the end. For 65535 regions the real size is 131071.
        const uint64_t realSize = 2 * regions + 1;
        const std::string data = Pattern(regions);
        const Bytes tar =
            Cat({Entries({{"before.txt", "b"},
                          X(Rec("GNU.sparse.size", std::to_string(realSize)) + Rec("GNU.sparse.name", "sparse") +
                            Rec("GNU.sparse.numblocks", std::to_string(regions)) + Rec("GNU.sparse.map", MapText(map))),
                          {"GNUSparseFile.0/sparse", data}}),
                 Entries({{"next.txt", "n"}}, 2)});
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(compressed);
            Opened o(compressed ? Compress(tar) : tar, compressed ? RorozKindCompress : RorozKindTar);
            o.s.Section();
            const auto r = o.s.ListAll();
            // The map of 65536 regions is otherwise well formed, so its region count alone makes
            // the header fail.
            if (regions > 65535) {
                EXPECT_EQ(r.result, 1);
                EXPECT_EQ(Names(o.s.records()), std::vector<std::string>{"before.txt"});
                continue;
            }
            EXPECT_EQ(r.result, 0);
            ASSERT_EQ(Names(o.s.records()), (std::vector<std::string>{"before.txt", "sparse", "next.txt"}));
            Bytes out;
            EXPECT_EQ(o.s.ExtractRecord(1, &out).failed, 0);
            EXPECT_TRUE(out == RealFile(map, realSize, data));
        }
    }
}

// An 'S' map that fails: before.txt only, result 1.
TEST(Sparse, BadOldStyleMaps) {
    struct Case {
        const char *what;
        std::vector<Region> map;
        uint64_t realSize;
        size_t stored;
    };
    // Each case breaks one rule. In the first three, stored equals the sum of the lengths, 200, 20
    // and 60, so a shortage of data is not what fails; only the last one, 600 against 512, lacks
    // bytes.
    const Case cases[] = {
        {"overlapping", {{0, 100}, {50, 100}}, 300, 200},
        {"backwards", {{200, 10}, {100, 10}}, 300, 20},
        {"past the real size", {{50, 60}}, 100, 60},
        {"more than is stored", {{0, 600}}, 2000, 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // SparseS writes a valid checksum whatever the map holds, so the header is accepted and
        // the failure comes from the map.
        const Bytes tar = Cat({Entries({{"before.txt", "b"}}), SparseS("sparse", c.map, c.realSize, Pattern(c.stored)),
                               Entries({{"next.txt", "n"}}, 2)});
        for (bool compressed : {false, true}) {
            const Outcome o = List(tar, compressed);
            EXPECT_EQ(o.result, 1);
            EXPECT_EQ(Names(o.records), std::vector<std::string>{"before.txt"});
        }
    }
}

// Input that ends inside a region: the bytes before the cut, holes included,
// and a failed outcome.
TEST(Sparse, CutInsideARegion) {
    // 1000 + 3000 bytes are stored, and the second region ends at 23000, the real size.
    const std::vector<Region> map = {{0, 1000}, {20000, 3000}};
    const std::string data = Pattern(4000);
    const Bytes full = Cat({SparseS("sparse", map, 23000, data), Entries({{"next.txt", "n"}}, 2)});
    // Keeps the header and 2500 data bytes: the whole first region and 1500 of the second region's
    // 3000. The stored bytes therefore reach only to 21500 in the real file.
    const Bytes cut(full.begin(), full.begin() + 512 + 2500);
    const Bytes real = RealFile(map, 23000, data);
    Opened o(cut, RorozKindTar);
    o.s.Section();
    // The plain listing passes over the data without reading it, so the cut entry is still listed
    // and the failure comes at the header that should follow.
    EXPECT_EQ(o.s.ListAll().result, 1);
    ASSERT_EQ(Names(o.s.records()), std::vector<std::string>{"sparse"});
    Bytes out;
    EXPECT_EQ(o.s.ExtractRecord(0, &out).failed, 1);
    // Together with the failed outcome, this rules out filling the missing rest with zeros up to
    // the real size.
    EXPECT_LT(out.size(), real.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), real.begin())) << "only the file's own bytes reach the sink";
}

// ---------------------------------------------------------------- cut archives

// Cut inside a listable entry's data: a compressed archive does not list the
// entry and answers 1 after the end break; a plain one passes the data by a
// seek, lists the entry and answers 1 at the next header.
TEST(CutArchives, InsideAListableEntrysData) {
    // 20000 bytes take 40 blocks, so a cut 10000 bytes in falls well inside the data.
    const std::string big = Pattern(20000);
    struct Case {
        const char *what;
        std::vector<Entry> entries;
        size_t cutAt;
    };
    // The cut counts the blocks up to and including the big entry's header: 3 are a.txt's header
    // and data plus that header, and an extended header with its records makes it 5. What is added
    // is the number of data bytes left: 10000, or just 1 in the last case.
    const Case cases[] = {
        {"an ordinary entry", {{"a.txt", "first"}, {"big.bin", big}, {"c.txt", "last"}}, 512 * 3 + 10000},
        {"an entry after an extended header",
         {{"a.txt", "first"}, X(Rec("path", "big.bin")), {"hdr", big}, {"c.txt", "last"}},
         512 * 5 + 10000},
        {"an entry cut in its first block", {{"a.txt", "first"}, {"big.bin", big}, {"c.txt", "last"}}, 512 * 3 + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes tar = Tar(c.entries);
        const Bytes cut(tar.begin(), tar.begin() + static_cast<long>(c.cutAt));
        // The tar is cut before it is compressed, so the compressed stream itself is complete and
        // it is the archive inside that ends early.
        Opened z(Compress(cut), RorozKindCompress);
        z.s.Section();
        // Recording starts before the listing, so the last call noted is the one with which the
        // listing closed.
        z.s.trace = true;
        const auto zr = z.s.ListAll();
        EXPECT_EQ(zr.result, 1);
        EXPECT_TRUE(zr.ended);
        EXPECT_EQ(z.s.calls.back(), "OutBreak(2,0)");
        EXPECT_EQ(Names(z.s.records()), std::vector<std::string>{"a.txt"});
        Opened p(cut, RorozKindTar);
        p.s.Section();
        const auto pr = p.s.ListAll();
        EXPECT_EQ(pr.result, 1);
        EXPECT_EQ(Names(p.s.records()), (std::vector<std::string>{"a.txt", "big.bin"}));
        Bytes out;
        // The entry was listed with its full size, so the missing data shows only here. The bytes
        // that did arrive must still be the beginning of the file.
        EXPECT_EQ(p.s.ExtractRecord(1, &out).failed, 1);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), big.begin()));
    }
}

} // namespace
