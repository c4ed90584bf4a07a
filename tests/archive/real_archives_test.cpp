// Archives written by real tools (committed, see tests/data/writers/make.sh),
// plain and compressed at every width: the listing names every regular file
// with its size, time, owner and group, and every record extracts to the
// file's bytes.

#include <map>

#include "archive_support.h"
#include "peer_tools.h"

using namespace archive_test;

namespace {

constexpr uint32_t Mtime = 1589710831; // 2020-05-17 10:20:31 UTC

struct Tree {
    std::map<std::string, Bytes> files; // regular files by path
};

// The tree tests/data/writers/make.sh archives: text, binary, empty,
// block-boundary sizes, UTF-8, plus a directory and a link.
const Tree &TheTree() {
    static Tree t = [] {
        Tree tree;
        Bytes text;
        for (int i = 0; i < 700; ++i) {
            const std::string line = "line " + std::to_string(i) + " of the text file\n";
            text.insert(text.end(), line.begin(), line.end());
        }
        Bytes random(20000);
        uint32_t x = 12345;
        for (auto &b : random) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        tree.files["a.txt"] = text;
        tree.files["empty"] = {};
        tree.files["sub/b.bin"] = random;
        tree.files["sub/deep/511"] = Bytes(511, 'x');
        tree.files["sub/deep/512"] = Bytes(512, 'y');
        tree.files["sub/deep/8193"] = Bytes(random.begin(), random.begin() + 8193);
        tree.files["caf\xC3\xA9.txt"] = ToBytes("utf-8 name");
        return tree;
    }();
    return t;
}

struct Writer {
    std::string name; // tests/data/writers/NAME.tar.Z
    bool ustarNames;  // owner and group as names
};

const Writer Writers[] = {
    {"gnu-v7", false}, {"gnu-oldgnu", false}, {"gnu-gnu", false},     {"gnu-ustar", true},
    {"gnu-posix", true}, {"bsdtar", true},    {"bsdtar-ustar", true}, {"pax", true},
};

void PrintTo(const Writer &w, std::ostream *os) { *os << w.name; }

// The committed archives are `compress -b 16` of the writer's tar; the
// reference decoder gives the tar back.
Bytes WriterZ(const std::string &name) {
    return roroz_test::ReadFixture("writers/" + name + ".tar.Z");
}
Bytes PlainTar(const Bytes &z) {
    const roroz_test::DecodeResult r = roroz_test::DecodeZ(z);
    EXPECT_TRUE(r.ok) << r.error;
    return r.data;
}

void CheckArchive(const Writer &w, const Bytes &bytes, uint32_t kind) {
    Opened o(bytes, kind, w.name);
    ASSERT_EQ(o.openResult, 0);
    EXPECT_EQ(o.s.typeName(), "Tar");
    o.s.Section();
    auto r = o.s.ListAll();
    EXPECT_EQ(r.result, 0);
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < o.s.records().size(); ++i) {
        const auto &rec = o.s.records()[i];
        std::string path = rec.name.rfind("./", 0) == 0 ? rec.name.substr(2) : rec.name;
        auto it = TheTree().files.find(path);
        ASSERT_NE(it, TheTree().files.end()) << "unexpected record " << rec.name;
        seen[path] = i;
        EXPECT_EQ(rec.size, it->second.size()) << path;
        EXPECT_EQ(roroz::host::DosToUnix(rec.dosDateTime), Mtime - Mtime % 2) << path;
        if (w.name != "pax") {
            EXPECT_EQ(rec.owner, w.ustarNames ? "alice" : "0001750") << path;
            EXPECT_EQ(rec.group, w.ustarNames ? "staff" : "0000144") << path;
        }
        Bytes out;
        auto e = o.s.ExtractRecord(static_cast<uint32_t>(i), &out);
        EXPECT_EQ(e.failed, 0) << path;
        EXPECT_TRUE(out == it->second) << path;
    }
    EXPECT_EQ(seen.size(), TheTree().files.size());
}

class RealTar : public ::testing::TestWithParam<Writer> {};

TEST_P(RealTar, PlainAndCompressedAtEveryWidth) {
    const Writer &w = GetParam();
    const Bytes z = WriterZ(w.name);
    const Bytes tar = PlainTar(z);
    ASSERT_GT(tar.size(), 1024u);
    CheckArchive(w, tar, RorozKindTar);
    CheckArchive(w, z, RorozKindCompress);
    for (int bits = 10; bits <= 15; ++bits) {
        SCOPED_TRACE(bits);
        CheckArchive(w, Compress(tar, bits), RorozKindCompress);
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, RealTar, ::testing::ValuesIn(Writers),
                         [](const auto &p) {
                             std::string n = p.param.name;
                             for (char &c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// GNU long names of the lengths around block and field boundaries.
TEST(RealTar, GnuLongNames) {
    std::vector<std::string> names;
    for (size_t len : {99, 100, 101, 255, 256, 511, 512, 600, 768, 1024}) {
        // Directories of 50 bytes keep every component legal.
        std::string path;
        while (path.size() + 51 < len) path += std::string(49, char('a' + path.size() / 50 % 26)) + "/";
        path += std::string(len - path.size(), 'z');
        names.push_back(path);
    }
    names.push_back("after-the-long-ones");
    for (const char *format : {"gnu", "oldgnu"}) {
        SCOPED_TRACE(format);
        const Bytes z = WriterZ(std::string("long-") + format);
        const Bytes tar = PlainTar(z);
        const Bytes z13 = Compress(tar, 13);
        for (const Bytes *input : {&tar, &z, &z13}) {
            Opened o(*input, input == &tar ? RorozKindTar : RorozKindCompress);
            ASSERT_EQ(o.openResult, 0);
            o.s.Section();
            auto r = o.s.ListAll();
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(Names(o.s.records()), names);
            Bytes out;
            o.s.ExtractRecord(6, &out); // the 512-byte name
            EXPECT_EQ(out, ToBytes("512"));
        }
    }
}

} // namespace
