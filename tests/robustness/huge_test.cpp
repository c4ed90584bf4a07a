// Huge archives without huge files: a HostStream that presents a plain tar
// of more than 12 GiB, its headers made on the fly and its data a pattern of
// the absolute position, with entries before, across and after the 4 GiB
// mark, one entry larger than 8 GiB (base-256 size) and one whose size is
// given only by an extended header, as pax writers do. Also a real compress
// stream whose decoded strings are longer than the output stack.

#include <cstring>

#include "robust_support.h"

namespace robust {
namespace {

constexpr uint64_t GiB = uint64_t{1} << 30, MiB = uint64_t{1} << 20;
constexpr uint64_t Mark = uint64_t{1} << 32;

inline uint8_t PatternAt(uint64_t x) { return static_cast<uint8_t>((x * 0x9E3779B1u) >> 24 ^ (x >> 32)); }

struct Entry {
    std::string name;
    uint64_t size;
    char type;
    bool paxSize = false; // an extended header gives the size, the header's field holds 0
    uint64_t header = 0;  // position of its first header block
    uint64_t data = 0;    // where its data begin
};

// The extended header's one record: "NN size=N\n".
std::string SizeRecord(uint64_t size) { return roroz_test::PaxRecord("size", std::to_string(size)); }

// The archive: the entries' headers and data, then two zero blocks.
class HugeTar {
public:
    explicit HugeTar(std::vector<Entry> entries) : entries_(std::move(entries)) {
        uint64_t pos = 0;
        for (Entry &e : entries_) {
            e.header = pos;
            e.data = pos + (e.paxSize ? 3 * 512 : 512);
            pos = e.data + (e.size + 511) / 512 * 512;
        }
        size_ = pos + 1024;
    }
    uint64_t size() const { return size_; }
    const std::vector<Entry> &entries() const { return entries_; }

    void Fill(uint64_t pos, uint8_t *out, size_t n) const {
        std::memset(out, 0, n);
        for (const Entry &e : entries_) {
            const uint64_t dataStart = e.data, dataEnd = dataStart + e.size;
            if (pos + n <= e.header || pos >= dataEnd) continue;
            for (uint64_t b = e.header; b < dataStart && b < pos + n; b += 512) {
                if (b + 512 <= pos) continue;
                uint8_t h[512];
                HeaderBlock(e, (b - e.header) / 512, h);
                for (uint64_t i = std::max(pos, b); i < std::min(pos + n, b + 512); ++i) out[i - pos] = h[i - b];
            }
            for (uint64_t i = std::max(pos, dataStart); i < std::min(pos + n, dataEnd); ++i)
                out[i - pos] = PatternAt(i);
        }
    }

    // Block k of the entry's headers: the real header, or for a pax-sized
    // entry the extended header, its record, then the real header.
    static void HeaderBlock(const Entry &e, uint64_t k, uint8_t *h) {
        if (!e.paxSize) return Header(e.name, e.size, e.type, h);
        const std::string record = SizeRecord(e.size);
        if (k == 0) return Header("PaxHeaders/" + e.name, record.size(), 'x', h);
        if (k == 2) return Header(e.name, 0, e.type, h);
        std::memset(h, 0, 512);
        std::memcpy(h, record.data(), record.size());
    }

    // Sizes past eleven octal digits in base-256.
    static void Header(const std::string &name, uint64_t size, char type, uint8_t *h) {
        using namespace roroz_test::tarfield;
        roroz_test::TarHeader t;
        t.SetName(name).SetOctal(kMode, kNumLen8, 0644).SetOctal(kUid, kNumLen8, 1000).SetOctal(kGid, kNumLen8, 1000);
        if (size < (uint64_t{1} << 33))
            t.SetSize(size);
        else
            t.SetBase256(kSize, kNumLen12, size);
        t.SetMtime(014000000000).SetType(type).SetMagic(roroz_test::TarMagic::kUstar).SetOwner("user", "group").Finish();
        std::memcpy(h, t.data(), 512);
    }

private:
    std::vector<Entry> entries_;
    uint64_t size_;
};

// The stream over it, as a host with or without the 64-bit operations gives
// it. The 32-bit tell cannot name a position past 4 GiB and fails there.
std::unique_ptr<FakeStream> HugeStream(const HugeTar &tar, bool with64) {
    StreamFaults f;
    f.no64 = !with64;
    f.info24 = with64 ? 0 : 1;
    auto fill = [&tar](uint64_t pos, uint8_t *out, size_t n) { tar.Fill(pos, out, n); };
    return std::make_unique<FakeStream>(roroz::host::CallbackStream(tar.size(), fill, "huge.tar"), f);
}

// 2048 + 512 + filler ends where crossing.bin's header lies, 1 MiB below the mark.
const uint64_t FillerSize = Mark - MiB - 2560;

HugeTar MakeHuge() {
    return HugeTar({
        {"small.txt", 1000, '0'},
        {"dir/", 0, '5'},
        {"filler.bin", FillerSize, '0'},
        {"crossing.bin", 4 * MiB + 100, '0'}, // header below the mark, data across it
        {"after.txt", 5000, '0'},
        {"huge.bin", 8 * GiB + 12345, '0'},
        {"paxhuge.bin", 9 * GiB + 777, '0', true},
        {"last.txt", 77, '0'},
    });
}

class Huge : public ::testing::Test {
protected:
    HugeTar tar = MakeHuge();
    // The regular files, with the locator each must have.
    struct Expected {
        std::string name;
        uint64_t size;
        uint32_t pos, offset;
        bool reachable;
    };
    std::vector<Expected> Want() const {
        std::vector<Expected> w;
        for (const Entry &e : tar.entries()) {
            if (e.type != '0') continue;
            const bool below = e.header < Mark;
            w.push_back({e.name, e.size, below ? static_cast<uint32_t>(e.header) : 0xFFFFFFFFu,
                         below ? 0u : 0xFFFFFFFFu, below});
        }
        return w;
    }
    void ExpectListing(Session &s, const ListResult &r) {
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.ended);
        EXPECT_TRUE(r.errors.empty());
        const auto want = Want();
        ASSERT_EQ(s.records().size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            const Record &got = s.records()[i];
            EXPECT_EQ(got.name, want[i].name);
            EXPECT_EQ(got.size, want[i].size) << want[i].name;
            EXPECT_EQ(got.pos, want[i].pos) << want[i].name;
            EXPECT_EQ(got.offset, want[i].offset) << want[i].name;
            EXPECT_EQ(got.owner, "user");
        }
    }
    // Extracts record i and checks it byte for byte against the pattern;
    // `cancelAfter` progress calls stop a long one early.
    void ExpectExtracts(Session &s, uint32_t i, uint32_t cancelAfter = 0) {
        const Entry *e = nullptr;
        for (const Entry &x : tar.entries())
            if (x.name == s.records()[i].name) e = &x;
        ASSERT_NE(e, nullptr);
        uint64_t at = e->data, bad = 0, got = 0;
        uint32_t calls = 0;
        ExtractRequest req{};
        req.recordNumber = i;
        const ExtractResult x = s.Extract(
            req,
            [&](const uint8_t *d, uint32_t n) {
                for (uint32_t k = 0; k < n; ++k) bad += d[k] != PatternAt(at + k);
                at += n;
                got += n;
                return n;
            },
            [&](uint32_t, uint64_t, uint64_t) { return cancelAfter != 0 && ++calls == cancelAfter ? 1 : 0; });
        EXPECT_EQ(x.result, 0);
        EXPECT_EQ(bad, 0u) << e->name;
        if (cancelAfter == 0) {
            EXPECT_EQ(x.failed, 0) << e->name;
            EXPECT_EQ(got, e->size) << e->name;
        } else {
            EXPECT_EQ(x.failed, 1);
            EXPECT_EQ(got, uint64_t{cancelAfter} * 8192);
        }
    }
};

TEST_F(Huge, ListsEveryEntryAcrossPagesAndExtractsBelowTheMark) {
    ASSERT_GT(tar.size(), 12 * GiB);
    const auto stream = HugeStream(tar, true);
    Session s(Mod());
    ASSERT_EQ(s.Open(stream->get(), RorozKindTar), 0);
    ASSERT_EQ(s.Section(), 0);
    ExpectListing(s, s.ListAll(2));
    // The listing passes over data by seeks: it read little more than headers.
    EXPECT_LT(stream->stats.bytesRead, 64 * 1024u);

    ExpectExtracts(s, 0);     // small.txt
    ExpectExtracts(s, 2);     // crossing.bin: header below the mark, data across it
    ExpectExtracts(s, 1, 3);  // filler.bin, the first 24 KiB, then cancelled
    // Headers past the mark have no 32-bit position: refused, with a report.
    for (uint32_t i = 3; i < 7; ++i) {
        const ExtractResult x = s.ExtractRecord(i, nullptr);
        EXPECT_EQ(x.result, RorozResultBadInput) << s.records()[i].name;
        EXPECT_EQ(x.failed, 0);
        EXPECT_EQ(Count(x.errors, RorozErrorRead), 1u);
        EXPECT_EQ(x.writes, 0u);
    }
    const ExtractResult byLocator = s.ExtractAt(0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
    EXPECT_EQ(byLocator.result, RorozResultBadInput);
    EXPECT_EQ(Count(byLocator.errors, RorozErrorRead), 1u);
    // The listing is the same after the extractions, page by page and replayed.
    roroz::host::ListOptions o;
    o.pageSize = 1;
    o.replayPages = true;
    Session again(Mod());
    ASSERT_EQ(again.Open(stream->get(), RorozKindTar), 0);
    const ListResult replayed = again.List(o);
    EXPECT_EQ(replayed.conflicts, 0u);
    ExpectListing(again, replayed);
}

// Without the 64-bit operations the archive cannot be walked past 4 GiB: the
// listing may stop early but never shows an entry that is not there.
TEST_F(Huge, Without64BitOperationsNothingWrongIsListed) {
    const auto stream = HugeStream(tar, false);
    Session s(Mod());
    ASSERT_EQ(s.Open(stream->get(), RorozKindTar), 0);
    const ListResult r = s.ListAll(2);
    const auto want = Want();
    ASSERT_LE(s.records().size(), want.size());
    for (size_t i = 0; i < s.records().size(); ++i) {
        EXPECT_EQ(s.records()[i].name, want[i].name);
        EXPECT_EQ(s.records()[i].size, want[i].size);
    }
    if (s.records().size() < want.size()) {
        EXPECT_EQ(r.result, 1);
    }
    ExpectExtracts(s, 0);
}

// A run of one byte long enough that the decoded strings outgrow the 32 KB
// output stack (strings of up to 65280 bytes at 16 bits), made by compress:
// the byte 'A', then 700000000 zero bytes (tests/data/zeros700m.txt).
TEST(LongStrings, RealCompressRunOfOneByte) {
    constexpr uint64_t Length = 700000001;
    const Bytes z = ReadFile(std::string(ROROZ_TEST_DATA) + "/zeros700m.Z");
    ASSERT_GT(z.size(), 3u);
    std::unique_ptr<Stream> stream = roroz::host::MemoryStream(z, "run.Z");
    Session s(Mod());
    ASSERT_EQ(s.Open(stream->get(), RorozKindCompress), 0);
    EXPECT_EQ(s.typeName(), "UNIX Compress");
    ASSERT_EQ(s.ListAll().result, 0);
    uint64_t got = 0, bad = 0;
    ExtractRequest req{};
    const ExtractResult x = s.Extract(
        req,
        [&](const uint8_t *d, uint32_t n) {
            for (uint32_t k = 0; k < n; ++k) bad += d[k] != (got + k == 0 ? 'A' : '\0');
            got += n;
            return n;
        },
        nullptr);
    EXPECT_EQ(x.result, 0);
    EXPECT_EQ(x.failed, 0);
    EXPECT_EQ(got, Length);
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(x.lastProgress.percent, 100u);
}

} // namespace
} // namespace robust
