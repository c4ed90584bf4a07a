// The roroz tool as a user meets it: commands, exit statuses, messages, the
// JSON output, listings next to tar's own, extraction that is safe and
// complete or leaves nothing behind.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <csignal>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>

#include "../host/test_util.h"
#include "lzw_encoder.h"

using namespace roroz_test;

extern char **environ;

namespace {

const std::string Tool = ROROZ_TOOL_PATH;
const std::string Sample = ROROZ_EXAMPLES_DIR "/sample.tar.Z";

struct Result {
    int status;
    std::string out, err;
};

class ToolTest : public ::testing::Test {
protected:
    // Runs roroz with the shell-quoted arguments, in the scratch directory.
    Result Roroz(const std::string &args) {
        const int status = Shell("cd '" + dir.path() + "' && '" + Tool + "' " + args +
                                 " >.stdout 2>.stderr </dev/null");
        Result r{status, Text(".stdout"), Text(".stderr")};
        unlink((dir / ".stdout").c_str());
        unlink((dir / ".stderr").c_str());
        return r;
    }
    std::string Text(const std::string &name) {
        const std::vector<uint8_t> b = ReadFile(dir / name);
        return std::string(b.begin(), b.end());
    }
    void Write(const std::string &name, const std::string &bytes) { WriteFile(dir / name, bytes); }
    std::string Path(const std::string &name) { return dir / name; }
    ScratchDir dir;
};

std::string Lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + " of a file longer than one 8192-byte chunk\n";
    return s;
}

TEST_F(ToolTest, HelpUsageAndVersion) {
    struct Case {
        const char *args;
        int status;
        const char *out, *err;
    } cases[] = {
        {"--help", 0, "Usage: roroz [--module PATH] COMMAND", ""},
        {"help extract", 0, "Usage: roroz extract", ""},
        {"list --help", 0, "Usage: roroz list", ""},
        {"cat --help", 0, "Usage: roroz cat", ""},
        {"extract --help", 0, "refused (not stripped)", ""},
        {"", 2, "", "roroz: no command given"},
        {"frobnicate x", 2, "", "roroz: no command 'frobnicate'"},
        {"list --bogus x", 2, "", "roroz: unknown option '--bogus'"},
        {"list", 2, "", "roroz: list: no archive given"},
        {"cat x.tar", 2, "", "give exactly one of RECORD"},
        {"cat x.tar 1 --name a", 2, "", "give exactly one of RECORD"},
        {"cat x.tar --locator 12", 2, "", "is not a locator"},
        {"list --charset klingon x", 2, "", "is not a character set"},
        {"--version", 0, "file kind 1806: UNIX Compress", ""},
    };
    for (const Case &c : cases) {
        const Result r = Roroz(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << ": " << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
    }
    const Result v = Roroz("--version");
    EXPECT_NE(v.out.find("file kind 1807: Tar"), std::string::npos);
    EXPECT_NE(v.out.find("module version: KMA_VER="), std::string::npos) << v.out;
}

TEST_F(ToolTest, ListsTheSample) {
    const Result r = Roroz("list '" + Sample + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "   0 alice/staff     166 2024-05-01 12:34 sample/README.txt\n"
              "   1 alice/staff       0 2024-05-01 12:34 sample/data/empty.txt\n"
              "   2 alice/staff  154893 2024-05-01 12:34 sample/data/lines.txt\n"
              "   3 alice/staff     131 2024-05-01 12:34 sample/docs/guide.txt\n"
              "   4 alice/staff      43 2024-05-01 12:34 sample/docs/notes-\xc3\xa9t\xc3\xa9.txt\n");
    // Several archives are each headed by their name.
    const Result two = Roroz("list '" + Sample + "' '" + Sample + "'");
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(two.out.find(Sample + ":\n"), 0u);
    EXPECT_NE(two.out.find("\n\n" + Sample + ":\n"), std::string::npos);
}

TEST_F(ToolTest, JsonParsesAndLocatorsExtract) {
    ROROZ_NEED_PEER("python3");
    const Result r = Roroz("list --json '" + Sample + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    Write("list.json", r.out);
    // Each line is one object; a record's locator works with cat --locator.
    const char *check =
        "import json, sys\n"
        "recs = [json.loads(l) for l in open(sys.argv[1])]\n"
        "assert len(recs) == 5, recs\n"
        "r = recs[2]\n"
        "assert r['record'] == 2 and r['name'] == 'sample/data/lines.txt', r\n"
        "assert r['size'] == 154893 and r['mtime'] == '2024-05-01T12:34:56Z', r\n"
        "assert r['owner'] == 'alice' and r['group'] == 'staff', r\n"
        "assert recs[4]['name'] == 'sample/docs/notes-\\u00e9t\\u00e9.txt', recs[4]\n"
        "print(recs[2]['locator'], end='')\n";
    Write("check.py", check);
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && python3 check.py list.json > locator"), 0);
    const Result cat = Roroz("cat '" + Sample + "' --locator " + Text("locator") + " -o out.txt");
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(Text("out.txt"), Lines(3000));
}

TEST_F(ToolTest, CatByRecordAndName) {
    Result r = Roroz("cat '" + Sample + "' 0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("This is the roroz sample archive"), 0u);
    r = Roroz("cat '" + Sample + "' --name sample/data/lines.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Lines(3000));
    r = Roroz("cat '" + Sample + "' 5");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": no record 5 (the archive has 5)"), std::string::npos) << r.err;
    r = Roroz("cat '" + Sample + "' --name nothere");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothere: not found in archive"), std::string::npos);
    r = Roroz("cat '" + Sample + "' --locator 3:1 -o never.txt");
    EXPECT_EQ(r.status, 1) << "no entry header at that position";
    EXPECT_FALSE(Exists(Path("never.txt")));
}

TEST_F(ToolTest, ExtractsTheSampleWithTimes) {
    const Result r = Roroz("extract '" + Sample + "' -C .");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text("sample/data/lines.txt"), Lines(3000));
    EXPECT_EQ(Text("sample/data/empty.txt"), "");
    EXPECT_EQ(Text("sample/docs/notes-\xc3\xa9t\xc3\xa9.txt").rfind("Caf\xc3\xa9", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(Path("sample/README.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1714566896);

    // Only what is named: a file, and the files below a directory.
    ScratchDir other;
    const Result some = Roroz("extract '" + Sample + "' -C '" + other.path() +
                              "' sample/docs/ sample/README.txt missing.txt");
    EXPECT_EQ(some.status, 1);
    EXPECT_NE(some.err.find("missing.txt: not found in archive"), std::string::npos) << some.err;
    EXPECT_TRUE(Exists(other / "sample/docs/guide.txt"));
    EXPECT_TRUE(Exists(other / "sample/README.txt"));
    EXPECT_FALSE(Exists(other / "sample/data"));
}

TEST_F(ToolTest, ExistingFilesAndLinksAreNotWrittenThrough) {
    ScratchDir outside;
    Write("a.tar", TarMember("keep.txt", "from the archive\n") + TarMember("link", "new\n") + TarEnd());
    mkdir(Path("out").c_str(), 0755);
    Write("out/keep.txt", "mine\n");
    ASSERT_EQ(symlink((outside / "target").c_str(), Path("out/link").c_str()), 0);
    Result r = Roroz("extract a.tar -C out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("keep.txt: exists, not overwritten"), std::string::npos) << r.err;
    EXPECT_EQ(Text("out/keep.txt"), "mine\n");
    EXPECT_FALSE(Exists(outside / "target"));

    // --overwrite replaces the file, and the link itself, never its target.
    r = Roroz("extract a.tar -C out --overwrite");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text("out/keep.txt"), "from the archive\n");
    struct stat st {};
    ASSERT_EQ(lstat(Path("out/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(Exists(outside / "target"));
}

TEST_F(ToolTest, TraversalIsRefused) {
    ScratchDir outside;
    Write("evil.tar", TarMember("../escape.txt", "x") + TarMember(outside / "abs.txt", "x") +
                          TarMember("a/../../up.txt", "x") + TarMember("via/f.txt", "x") +
                          TarMember("fine.txt", "fine\n") + TarEnd());
    mkdir(Path("out").c_str(), 0755);
    // A directory on the way that is a link to elsewhere is not followed.
    ASSERT_EQ(symlink(outside.path().c_str(), Path("out/via").c_str()), 0);
    const Result r = Roroz("extract evil.tar -C out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("../escape.txt: name with a '..' component refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("abs.txt: absolute name refused"), std::string::npos);
    EXPECT_NE(r.err.find("a/../../up.txt: name with a '..' component refused"), std::string::npos);
    EXPECT_NE(r.err.find("via/f.txt: via: not a directory"), std::string::npos);
    EXPECT_EQ(Text("out/fine.txt"), "fine\n");
    EXPECT_FALSE(Exists(Path("escape.txt")));
    EXPECT_FALSE(Exists(Path("up.txt")));
    EXPECT_FALSE(Exists(outside / "abs.txt"));
    EXPECT_FALSE(Exists(outside / "f.txt"));
}

// Bytes that are not UTF-8 are characters of their own value: the overlong
// form C0 80 is no NUL and no '.', so such a name stays inside the target.
TEST_F(ToolTest, NamesOfInvalidUtf8KeepTheirBytes) {
    Write("nul.tar", TarMember("..\xc0\x80/..\xc0\x80/outside/deep.txt", "x") + TarMember("nul\xc0\x80x.txt", "y") +
                         TarMember("fine.txt", "fine\n") + TarEnd());
    mkdir(Path("jail").c_str(), 0755);
    const Result r = Roroz("extract nul.tar -C jail");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Exists(Path("outside")));
    const std::string dots = "..\xc3\x80\xc2\x80";
    EXPECT_EQ(Text("jail/" + dots + "/" + dots + "/outside/deep.txt"), "x");
    EXPECT_EQ(Text("jail/nul\xc3\x80\xc2\x80x.txt"), "y");
    EXPECT_EQ(Text("jail/fine.txt"), "fine\n");
}

// A name past U+FFFF comes as a surrogate pair and is joined again, so two
// emoji names do not collide; a Latin-1 name shows as the same characters.
TEST_F(ToolTest, EmojiAndLatin1NamesKeepTheirCharacters) {
    Write("names.tar", TarMember("emoji_\xf0\x9f\x98\x80.txt", "grin") +
                           TarMember("emoji_\xf0\x9f\x98\x81.txt", "beam") + TarMember("caf\xe9.txt", "latin") +
                           TarEnd());
    const Result list = Roroz("list names.tar");
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find(" emoji_\xf0\x9f\x98\x80.txt\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" caf\xc3\xa9.txt\n"), std::string::npos) << list.out;
    mkdir(Path("out").c_str(), 0755);
    const Result r = Roroz("extract names.tar -C out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text("out/emoji_\xf0\x9f\x98\x80.txt"), "grin");
    EXPECT_EQ(Text("out/emoji_\xf0\x9f\x98\x81.txt"), "beam");
    EXPECT_EQ(Text("out/caf\xc3\xa9.txt"), "latin");
}

// -o replaces only what a rename may replace; everything else is written in place.
TEST_F(ToolTest, CatOutputFile) {
    Write("a.tar", TarMember("f.txt", "entry\n") + TarEnd());
    struct stat st {};

    Result r = Roroz("cat a.tar 0 -o -");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "entry\n");

    r = Roroz("cat a.tar 0 -o new.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text("new.txt"), "entry\n");

    // A plain file: replaced, with its mode.
    Write("plain.txt", "old\n");
    chmod(Path("plain.txt").c_str(), 0600);
    r = Roroz("cat a.tar 0 -o plain.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text("plain.txt"), "entry\n");
    ASSERT_EQ(stat(Path("plain.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A file with another link: the same inode gets the bytes, both names see them.
    Write("linked.txt", "old old old\n");
    ASSERT_EQ(link(Path("linked.txt").c_str(), Path("other.txt").c_str()), 0);
    r = Roroz("cat a.tar 0 -o linked.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text("other.txt"), "entry\n");

    // A symbolic link is followed, not replaced.
    Write("target.txt", "old\n");
    ASSERT_EQ(symlink("target.txt", Path("sym").c_str()), 0);
    r = Roroz("cat a.tar 0 -o sym");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lstat(Path("sym").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Text("target.txt"), "entry\n");

    // A FIFO stays a FIFO and its reader gets the bytes.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && (cat fifo > from-fifo &) && '" + Tool +
                    "' cat a.tar 0 -o fifo && wait"), 0);
    for (int i = 0; i < 200 && Text("from-fifo").empty(); ++i) usleep(10000);
    EXPECT_EQ(Text("from-fifo"), "entry\n");
    ASSERT_EQ(lstat(Path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A device node (made where the test may): written to, not replaced.
    if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        r = Roroz("cat a.tar 0 -o null");
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(lstat(Path("null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }

    // A failed entry changes nothing at the path.
    r = Roroz("cat a.tar --locator 3:1 -o plain.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Text("plain.txt"), "entry\n");
    mkdir(Path("adir").c_str(), 0755);
    r = Roroz("cat a.tar 0 -o adir");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("adir: is a directory"), std::string::npos) << r.err;
}

// '-' and pipes: what cannot seek is copied to a temporary file first.
TEST_F(ToolTest, ReadsPipesAndStandardInput) {
    const std::string tool = "'" + Tool + "'";
    const std::string want = Roroz("list '" + Sample + "'").out;
    ASSERT_FALSE(want.empty());
    for (const std::string &reader : {tool + " list -", tool + " list /dev/stdin"}) {
        ASSERT_EQ(Shell("cd '" + dir.path() + "' && cat '" + Sample + "' | " + reader + " > got 2> err"), 0)
            << reader << ": " << Text("err");
        EXPECT_EQ(Text("got"), want) << reader;
    }
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && mkdir out && cat '" + Sample + "' | " + tool +
                    " extract - -C out"), 0);
    EXPECT_EQ(Text("out/sample/data/lines.txt"), Lines(3000));
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && cat '" + Sample + "' | " + tool +
                    " cat - --name sample/data/lines.txt > lines"), 0);
    EXPECT_EQ(Text("lines"), Lines(3000));
    // Nothing of the copies is left behind.
    EXPECT_EQ(Shell("cd '" + dir.path() + "' && mkdir t && cat '" + Sample + "' | TMPDIR=t " + tool +
                    " list - > /dev/null && test -z \"$(ls -A t)\""), 0);
    // A pipe of something else is still told apart from a pipe that cannot seek.
    EXPECT_NE(Shell("cd '" + dir.path() + "' && echo hello | " + tool + " list - 2> err"), 0);
    EXPECT_NE(Text("err").find("not a tar archive or compress file"), std::string::npos) << Text("err");
}

// Old-style ids in decimal as tar -tv shows them; owner text escaped like names.
TEST_F(ToolTest, OwnersAndGroups) {
    std::string old = TarMember("old.txt", "x");
    old.replace(257, 8, std::string(8, '\0')); // no magic: an old-style archive
    unsigned long sum = 0;
    old.replace(148, 8, std::string(8, ' '));
    for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(old[i]);
    char chk[8];
    std::snprintf(chk, sizeof chk, "%06lo", sum);
    old.replace(148, 7, std::string(chk, 6) + '\0');
    Write("old.tar", old + TarEnd());
    Result r = Roroz("list old.tar");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" 1000/50 "), std::string::npos) << r.out;
    r = Roroz("list --json old.tar");
    EXPECT_NE(r.out.find("\"owner\":\"0001750\",\"group\":\"0000062\",\"uid\":1000,\"gid\":50,"),
              std::string::npos) << r.out;

    std::string evil = TarMember("evil.txt", "x");
    evil.replace(265, 7, std::string("ev\nil\0", 7));
    sum = 0;
    evil.replace(148, 8, std::string(8, ' '));
    for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(evil[i]);
    std::snprintf(chk, sizeof chk, "%06lo", sum);
    evil.replace(148, 7, std::string(chk, 6) + '\0');
    Write("evil.tar", evil + TarEnd());
    r = Roroz("list evil.tar");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" ev\\nil/staff "), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    r = Roroz("list --json evil.tar");
    EXPECT_NE(r.out.find("\"owner\":\"ev\\nil\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("uid"), std::string::npos) << "names are not ids: " << r.out;
}

TEST_F(ToolTest, WildcardsAndStripComponents) {
    Result r = Roroz("extract '" + Sample + "' -C . --strip-components 1 'sample/d*/*.txt'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text("data/lines.txt"), Lines(3000));
    EXPECT_TRUE(Exists(Path("docs/guide.txt")));
    EXPECT_FALSE(Exists(Path("README.txt")));
    EXPECT_FALSE(Exists(Path("sample")));
    // Names with no more parts than stripped are passed over.
    ScratchDir other;
    r = Roroz("extract '" + Sample + "' -C '" + other.path() + "' --strip-components 2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists(other / "lines.txt"));
    EXPECT_FALSE(Exists(other / "README.txt"));
    r = Roroz("cat '" + Sample + "' --name '*/g?ide.*'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Text("docs/guide.txt"));
    EXPECT_EQ(Roroz("extract '" + Sample + "' --strip-components x").status, 2);
    r = Roroz("extract '" + Sample + "' -C . 'nomatch*'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nomatch*: not found in archive"), std::string::npos) << r.err;
}

TEST_F(ToolTest, DamagedAndUnreadableInputs) {
    const std::string good = TarMember("one.txt", "1\n") + TarMember("two.txt", std::string(5000, '2')) + TarEnd();
    Write("cut.tar", good.substr(0, 512 + 512 + 512 + 1000)); // inside two.txt's data
    Write("bad.tar", good.substr(0, 1024) + std::string(512, 'x') + TarEnd());
    Write("text.txt", std::string(2000, 't'));
    struct Case {
        const char *args;
        int status;
        const char *out, *err;
    } cases[] = {
        {"list bad.tar", 1, "one.txt\n", "roroz: bad.tar: damaged archive: invalid header or unexpected end after 1 record"},
        {"list missing.tar", 2, "", "roroz: missing.tar: No such file or directory"},
        {"list text.txt", 2, "", "roroz: text.txt: not a tar archive or compress file"},
        {"list --kind tar text.txt", 1, "", "roroz: text.txt: damaged archive or not a tar archive"},
        {"list --kind 1805 cut.tar", 2, "", "roroz: cut.tar: file kind 1805 is not read by the module"},
        {"cat cut.tar 0", 0, "1\n", ""},
        {"extract cut.tar -C .", 1, "", "roroz: cut.tar:"},
    };
    for (const Case &c : cases) {
        const Result r = Roroz(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << ": " << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_FALSE(Exists(Path("two.txt"))) << "a cut entry leaves no partial file";
}

// Names, sizes and times as GNU tar shows them for archives made by GNU tar
// and bsdtar; extraction gives back the tree byte for byte.
TEST_F(ToolTest, MatchesTarOnPeerArchives) {
    ROROZ_NEED_PEER("tar");
    ROROZ_NEED_PEER("bsdtar");
    ROROZ_NEED_PEER("compress");
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && mkdir -p tree/d/e && printf 'a\\n' > tree/a && "
                    "seq 1 30000 > tree/d/big && : > tree/d/e/empty && "
                    "printf 'x' > 'tree/d/with space' && "
                    "touch -d '2019-03-04 05:06:08 UTC' tree/a tree/d/big && "
                    "touch -d '2001-01-01 00:00:00 UTC' tree/d/e/empty 'tree/d/with space' && "
                    "tar --format=ustar -cf gnu.tar tree && bsdtar -cf bsd.tar tree && "
                    "compress -c gnu.tar > gnu.tar.Z"),
              0);
    for (const char *archive : {"gnu.tar", "bsd.tar", "gnu.tar.Z"}) {
        SCOPED_TRACE(archive);
        const std::string a = archive;
        ASSERT_EQ(Shell("cd '" + dir.path() + "' && TZ=UTC tar -tvf " + a +
                        " | awk '/^-/{$1=\"\"; print}' > want && '" + Tool + "' list " + a +
                        " | awk '{$1=\"\"; print}' > got"),
                  0);
        EXPECT_EQ(Text("got"), Text("want"));
        EXPECT_EQ(Text("got").size() > 0, true);
        ScratchDir out;
        const Result r = Roroz("extract " + a + " -C '" + out.path() + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Shell("diff -r '" + (dir / "tree") + "' '" + (out / "tree") + "'"), 0);
        struct stat st {};
        ASSERT_EQ(stat((out / "tree/d/big").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1551675968); // 2019-03-04 05:06:08, even seconds survive
    }
}

TEST_F(ToolTest, SingleCompressedFile) {
    const std::string text = Lines(100);
    const std::vector<uint8_t> z = roroz_test::EncodeZ(std::vector<uint8_t>(text.begin(), text.end()));
    Write("notes.txt.Z", std::string(z.begin(), z.end()));
    ASSERT_EQ(Shell("touch -d '2022-02-02 UTC' '" + Path("notes.txt.Z") + "'"), 0);
    Result r = Roroz("list notes.txt.Z");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "   0 notes.txt\n");
    r = Roroz("extract notes.txt.Z");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text("notes.txt"), Lines(100));
    struct stat st {};
    ASSERT_EQ(stat(Path("notes.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1643760000) << "the archive's own time";
}

// Runs the tool in the background with stdout and stderr to files.
pid_t Spawn(const std::vector<std::string> &args, const std::string &out, const std::string &err) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

// True as soon as `ready` is seen true once: what it watches may pass (a
// temporary file is renamed), so it is not asked again.
bool WaitFor(const std::function<bool()> &ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready();
}

// A tar.Z of a small file and then three of 64 MiB, which take the module a
// while to decode.
class SlowArchive : public ToolTest {
protected:
    void SetUp() override {
        // Made by tests/data/tool/make.sh.
        ASSERT_EQ(Shell("cp '" ROROZ_TOOL_DATA_DIR "/slow.tar.Z' '" + Path("big.tar.Z") + "' && mkdir '" + Path("out") +
                        "'"),
                  0);
    }
    int Interrupt(pid_t pid) {
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Ctrl-C during an extraction cancels it through the progress callback and
// leaves no partial file.
TEST_F(SlowArchive, InterruptedExtractionLeavesNothingBehind) {
    const std::string out = Path("out");
    const pid_t pid = Spawn({Tool, "extract", Path("big.tar.Z"), "-C", out}, Path("stdout"), Path("err"));
    ASSERT_GT(pid, 0);
    // Wait until a big file is being written (its temporary file holds more
    // than the small first file could), then interrupt: whether its bytes are
    // still being decoded or only still being written, it must go.
    ASSERT_TRUE(WaitFor([&out] {
        DIR *d = opendir(out.c_str());
        bool any = false;
        for (dirent *e; d && (e = readdir(d));) {
            struct stat st {};
            any = any || (std::string(e->d_name).rfind(".roroz-", 0) == 0 &&
                          fstatat(dirfd(d), e->d_name, &st, 0) == 0 && st.st_size > (1 << 20));
        }
        if (d) closedir(d);
        return any;
    }));
    EXPECT_EQ(Interrupt(pid), 130);
    EXPECT_NE(Text("err").find(".bin: interrupted"), std::string::npos) << Text("err");
    EXPECT_EQ(Shell("test -z \"$(ls -A '" + out + "' | grep -v '^first.txt$')\""), 0) << "partial files left in out/";
}

// On a terminal: one line of progress, redrawn in place, never wider than
// the terminal, at most ten times a second; -q, or stderr not a terminal,
// shows nothing.
TEST_F(SlowArchive, ProgressLineOnATerminal) {
    auto runOnTerminal = [&](const std::vector<std::string> &args, double *seconds) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        const std::string slave = ptsname(master);
        const int s = open(slave.c_str(), O_RDWR | O_NOCTTY);
        struct winsize ws {};
        ws.ws_col = 80;
        ws.ws_row = 20;
        ioctl(s, TIOCSWINSZ, &ws);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(s, 2);
            const int out = open(Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            std::vector<char *> argv;
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(s);
        std::string seen;
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        close(master);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
        return seen;
    };
    double seconds = 0;
    const std::string seen = runOnTerminal({Tool, "extract", Path("big.tar.Z"), "-C", Path("out")}, &seconds);
    size_t draws = 0;
    for (size_t at = seen.find('\r'); at != std::string::npos; at = seen.find('\r', at + 1)) {
        const size_t end = std::min(seen.find('\r', at + 1), seen.find("\033[K", at));
        const std::string line = seen.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (line.empty()) continue; // the line cleared
        ++draws;
        EXPECT_LT(line.size(), 80u) << line;
        EXPECT_NE(line.find('%'), std::string::npos) << line;
    }
    EXPECT_GT(draws, 0u) << seen;
    EXPECT_LE(draws, static_cast<size_t>(seconds * 10) + 2) << seconds << " s";
    EXPECT_NE(seen.find(" KiB  "), std::string::npos) << "bytes of the archive read out of its size: " << seen;
    EXPECT_NE(seen.find(".bin"), std::string::npos) << "the current entry: " << seen;

    EXPECT_EQ(runOnTerminal({Tool, "-q", "extract", Path("big.tar.Z"), "-C", Path("out"), "--overwrite"}, &seconds), "");
}

// The first record is out while the module still decodes the rest, and
// Ctrl-C stops the listing at its next break.
TEST_F(SlowArchive, ListingStreamsAndStopsAtCtrlC) {
    const pid_t pid = Spawn({Tool, "list", Path("big.tar.Z")}, Path("stdout"), Path("err"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return Text("stdout").find("first.txt\n") != std::string::npos; }));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the first line came only at the end";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Interrupt(pid), 130);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(Text("err").find("interrupted"), std::string::npos) << Text("err");
}

} // namespace
