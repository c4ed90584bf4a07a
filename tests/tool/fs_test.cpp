// The tool's safe file system and its progress line, tested directly.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../host/test_util.h"
#include "fs.h"
#include "progress.h"

using namespace roroz::tool;
using roroz_test::Exists;
using roroz_test::ReadFile;
using roroz_test::ScratchDir;
using roroz_test::WriteFile;

namespace {

std::string Text(const std::string &path) {
    const std::vector<uint8_t> b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

TEST(SplitSafe, RefusesWhatWouldLeaveTheTargetOrBeCut) {
    // The refusal is looked for as a substring of what SplitSafe returns; an empty one means the
    // name has to split into exactly the listed parts. Parts of a refused case are not compared.
    // Names holding a NUL give their length by hand, since a string built from the bare literal
    // would stop at that byte.
    struct Case {
        std::string name, refusal;
        std::vector<std::string> parts;
    } cases[] = {
        {"a/b.txt", "", {"a", "b.txt"}},
        {"./a//./b", "", {"a", "b"}},
        {"..", "'..'", {}},
        {"a/../../b", "'..'", {}},
        {"/etc/passwd", "absolute", {}},
        {std::string("..\0/x", 5), "NUL", {}},             // the system would see "../x"
        {std::string("nul\0x.txt", 9), "NUL", {}},         // ... or "nul"
        {std::string("a/..\0", 5), "NUL", {}},
        {"", "empty", {}},
        {"./", "without a file", {}},
    };
    for (const Case &c : cases) {
        // The vector starts with a leftover entry, so a SplitSafe that appended without clearing
        // would give three parts for "a/b.txt" and fail.
        std::vector<std::string> parts{"stale"};
        const std::string refusal = SplitSafe(c.name, &parts);
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, "") << c.name;
            EXPECT_EQ(parts, c.parts) << c.name;
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.name << ": " << refusal;
        }
    }
}

class SafeTree : public ::testing::Test {
protected:
    // The root sits one level down inside dir and is held as an open descriptor, which is where
    // OpenParent starts; outside is a separate directory for links to point at.
    void SetUp() override {
        ASSERT_EQ(mkdir((dir / "root").c_str(), 0755), 0);
        root = Fd(open((dir / "root").c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(root.valid());
    }
    Fd Parent(const std::string &name, std::string *error) {
        std::vector<std::string> parts;
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, so it cannot stand
        // in a function that returns an Fd.
        EXPECT_EQ(SplitSafe(name, &parts), "");
        return OpenParent(root.get(), parts, error);
    }
    ScratchDir dir, outside;
    Fd root;
};

TEST_F(SafeTree, CreatesDirectoriesBelowTheRoot) {
    std::string error;
    const Fd d = Parent("a/b/c.txt", &error);
    ASSERT_TRUE(d.valid()) << error;
    struct stat st {};
    EXPECT_EQ(fstatat(root.get(), "a/b", &st, 0), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(SafeTree, NeverGoesThroughALink) {
    // A link planted before, and a directory that an earlier entry made and
    // that was then replaced by a link: both are refused, nothing lands outside.
    ASSERT_EQ(symlink(outside.path().c_str(), (dir / "root/planted").c_str()), 0);
    std::string error;
    EXPECT_FALSE(Parent("planted/f.txt", &error).valid());
    EXPECT_NE(error.find("planted: not a directory"), std::string::npos) << error;

    // This call makes the directory "later". The rmdir below succeeds only on an empty directory,
    // so it also shows that nothing was made for the last part, f.txt.
    ASSERT_TRUE(Parent("later/f.txt", &error).valid()) << error;
    ASSERT_EQ(rmdir((dir / "root/later").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (dir / "root/later").c_str()), 0);
    error.clear();
    EXPECT_FALSE(Parent("later/deeper/f.txt", &error).valid());
    EXPECT_NE(error.find("later: not a directory"), std::string::npos) << error;
    // The name has one level more than the link, so a walk through the link would have to make
    // "deeper" in here.
    EXPECT_FALSE(Exists(outside / "deeper"));
}

TEST_F(SafeTree, TempFileKeepsAnExistingFileUnlessReplacing) {
    WriteFile(dir / "root/keep.txt", "mine");
    {
        TempFile t;
        // The inner block ends the life of t before the contents are checked, so its cleanup is
        // tested too. Commit returns 0 or an errno value.
        ASSERT_TRUE(t.Create(root.get()));
        ASSERT_EQ(WriteAll(t.fd(), "new", 3), 0);
        EXPECT_EQ(t.Commit("keep.txt", false), EEXIST);
    }
    EXPECT_EQ(Text(dir / "root/keep.txt"), "mine");
    {
        TempFile t;
        ASSERT_TRUE(t.Create(root.get()));
        ASSERT_EQ(WriteAll(t.fd(), "new", 3), 0);
        EXPECT_EQ(t.Commit("keep.txt", true), 0);
    }
    EXPECT_EQ(Text(dir / "root/keep.txt"), "new");
    // An uncommitted file goes away.
    std::string name;
    {
        TempFile t;
        ASSERT_TRUE(t.Create(root.get()));
        name = t.name();
        EXPECT_TRUE(Exists(dir / ("root/" + name)));
    }
    EXPECT_FALSE(Exists(dir / ("root/" + name)));
}

TEST(ProgressText, FitsTheWidthAndSaysWhatIsLeft) {
    const uint64_t MiB = 1 << 20;
    // 25 MiB in 5.0 s is 5.0 MiB/s; the 75 MiB left take 15 s at that rate, shown as 0:15.
    const std::string full = ProgressText(25 * MiB, 100 * MiB, 5.0, "dir/entry.txt", 200);
    EXPECT_EQ(full, "25.0 MiB of 100.0 MiB  25% 5.0 MiB/s 0:15 left  dir/entry.txt");
    // Narrow: the entry keeps its end, then goes; the line never reaches the last column.
    for (size_t width : {60, 45, 30, 10, 1}) {
        const std::string line = ProgressText(25 * MiB, 100 * MiB, 5.0, "a-long-directory/entry.txt", width);
        EXPECT_LT(line.size(), std::max<size_t>(width, 1)) << width << ": " << line;
    }
    // The text before the entry takes 48 columns and ".../entry.txt" 13, so the line has 61, one
    // less than the width.
    EXPECT_EQ(ProgressText(25 * MiB, 100 * MiB, 5.0, "a-long-directory/entry.txt", 62),
              "25.0 MiB of 100.0 MiB  25% 5.0 MiB/s 0:15 left  .../entry.txt");
    // Characters, not bytes, are counted, and none is cut in half.
    const std::string wide = ProgressText(0, 10, 1.0, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 30);
    EXPECT_NE(wide.find("\xc3\xa9"), std::string::npos) << wide;
    // A UTF-8 lead byte has its two top bits set (0xC3), a continuation byte only the first of
    // them (0xA9), so this fails if the line ends on a lead byte whose second byte was cut off.
    EXPECT_NE(static_cast<unsigned char>(wide.back()) & 0xC0, 0xC0u) << wide;
    // Without a size: no percent, no time left.
    EXPECT_EQ(ProgressText(2048, 0, 1.0, "", 80), "2.0 KiB 2.0 KiB/s");
}

} // namespace
