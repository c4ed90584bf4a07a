// Archives written by real tools, plain and compressed at every width: the
// listing names every regular file with its size, time, owner and group, and
// every record extracts to the file's bytes.

#include <map>

#include "archive_support.h"

using namespace archive_test;

namespace {

constexpr uint32_t Mtime = 1589710831; // 2020-05-17 10:20:31 UTC

struct Tree {
    std::string dir;
    std::map<std::string, Bytes> files; // regular files by path
    std::string longPath;               // 140 bytes, in a directory of its own
};

// A small tree made once: text, binary, empty, block-boundary sizes, UTF-8.
const Tree &TheTree() {
    static Tree t = [] {
        Tree tree;
        char dir[] = "/tmp/roroz-tree-XXXXXX";
        tree.dir = mkdtemp(dir);
        auto add = [&](const std::string &path, Bytes data) {
            const std::string full = tree.dir + "/src/" + path;
            Shell("mkdir -p \"$(dirname '" + full + "')\"");
            WriteFile(full, data);
            tree.files[path] = std::move(data);
        };
        Bytes text;
        for (int i = 0; i < 700; ++i) {
            const std::string line = "line " + std::to_string(i) + " of the text file\n";
            text.insert(text.end(), line.begin(), line.end());
        }
        Bytes random(20000);
        uint32_t x = 12345;
        for (auto &b : random) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        add("a.txt", text);
        add("empty", {});
        add("sub/b.bin", random);
        add("sub/deep/511", Bytes(511, 'x'));
        add("sub/deep/512", Bytes(512, 'y'));
        add("sub/deep/8193", Bytes(random.begin(), random.begin() + 8193));
        add("caf\xC3\xA9.txt", ToBytes("utf-8 name"));
        tree.longPath = "long/" + std::string(60, 'd') + "/" + std::string(74, 'f');
        Shell("mkdir -p '" + tree.dir + "/src/sub/dir-only' && ln -s a.txt '" + tree.dir + "/src/link'");
        Shell("cd '" + tree.dir + "/src' && find . -exec touch -h -d @" + std::to_string(Mtime) + " {} +");
        return tree;
    }();
    return t;
}

struct Writer {
    std::string name;
    std::string command; // run in the tree's src dir; writes the archive to $OUT
    bool ustarNames;      // owner and group as names
    const char *tool;
};

const Writer Writers[] = {
    {"gnu-v7", "tar --format=v7 --owner=1000 --group=100 -cf \"$OUT\" .", false, "tar"},
    {"gnu-oldgnu", "tar --format=oldgnu --owner=alice:1000 --group=staff:100 -cf \"$OUT\" .", false, "tar"},
    {"gnu-gnu", "tar --format=gnu --owner=alice:1000 --group=staff:100 -cf \"$OUT\" .", false, "tar"},
    {"gnu-ustar", "tar --format=ustar --owner=alice:1000 --group=staff:100 -cf \"$OUT\" .", true, "tar"},
    {"gnu-posix", "tar --format=posix --owner=alice:1000 --group=staff:100 -cf \"$OUT\" .", true, "tar"},
    {"bsdtar", "bsdtar --uname alice --gname staff --uid 1000 --gid 100 -cf \"$OUT\" .", true, "bsdtar"},
    {"bsdtar-ustar", "bsdtar --format ustar --uname alice --gname staff --uid 1000 --gid 100 -cf \"$OUT\" .",
     true, "bsdtar"},
    {"pax", "pax -w -x ustar -f \"$OUT\" .", true, "pax"},
};

void PrintTo(const Writer &w, std::ostream *os) { *os << w.name; }

Bytes MakeArchive(const Writer &w) {
    const std::string out = TheTree().dir + "/" + w.name + ".tar";
    Shell("cd '" + TheTree().dir + "/src' && export OUT='" + out + "' && " + w.command + " 2>/dev/null");
    return ReadFile(out);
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
    if (!HaveTool(w.tool)) GTEST_SKIP() << w.tool << " is not installed";
    const Bytes tar = MakeArchive(w);
    ASSERT_GT(tar.size(), 1024u);
    CheckArchive(w, tar, RorozKindTar);
    if (!HaveTool("compress")) GTEST_SKIP() << "compress (ncompress) is not installed";
    for (int bits = 10; bits <= 16; ++bits) {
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
    if (!HaveTool("tar")) GTEST_SKIP() << "tar is not installed";
    char dir[] = "/tmp/roroz-long-XXXXXX";
    const std::string base = mkdtemp(dir);
    std::vector<std::string> names;
    for (size_t len : {99, 100, 101, 255, 256, 511, 512, 600, 768, 1024}) {
        // Directories of 50 bytes keep every component legal.
        std::string path;
        while (path.size() + 51 < len) path += std::string(49, char('a' + path.size() / 50 % 26)) + "/";
        path += std::string(len - path.size(), 'z');
        Shell("mkdir -p \"$(dirname '" + base + "/" + path + "')\" && printf '%s' '" + std::to_string(len) + "' > '" +
            base + "/" + path + "'");
        names.push_back(path);
    }
    names.push_back("after-the-long-ones");
    WriteFile(base + "/" + names.back(), ToBytes("last"));
    for (const char *format : {"gnu", "oldgnu"}) {
        SCOPED_TRACE(format);
        std::string list;
        for (const auto &n : names) list += "'" + n + "' ";
        const Bytes tar = Shell("cd '" + base + "' && tar --format=" + std::string(format) + " -cf - " + list);
        for (bool compressed : {false, true}) {
            if (compressed && !HaveTool("compress")) continue;
            Opened o(compressed ? Compress(tar, 13) : tar, compressed ? RorozKindCompress : RorozKindTar);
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
