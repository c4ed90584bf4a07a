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
#include "options.h"

using namespace roroz_test;

// POSIX leaves this declaration to the program. Spawn passes it on so that the tool runs with the
// test's own environment.
extern char **environ;

namespace {

const std::string Tool = ROROZ_TOOL_PATH;
// The directory macro has to expand to a string literal, because it is joined to the file name by
// literal concatenation.
const std::string Sample = ROROZ_EXAMPLES_DIR "/sample.tar.Z";

struct Result {
    int status;
    std::string out, err;
};

// Each test gets its own scratch directory, and the helpers take names relative to it. Roroz runs
// the tool through a shell and waits for it; tests that need the process while it runs use Spawn
// instead.
class ToolTest : public ::testing::Test {
protected:
    // Runs roroz with the shell-quoted arguments, in the scratch directory.
    Result Roroz(const std::string &args) {
        // The arguments go into the shell command as they are, so callers quote paths and
        // wildcards themselves. Standard input is empty, so a command that reads it ends at once
        // instead of waiting. Both outputs go to dot files in the scratch directory, which exist
        // while the tool runs.
        const int status = Shell("cd '" + dir.path() + "' && '" + Tool + "' " + args +
                                 " >.stdout 2>.stderr </dev/null");
        Result r{status, Text(".stdout"), Text(".stderr")};
        // The captures are removed before the test looks at the directory, so they are not
        // mistaken for something the tool left there.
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

// Rebuilds the text of sample/data/lines.txt, so the sample's contents can be compared in full. A
// line is 48 bytes plus the digits of its number: for 3000 lines that is 144000 + 10893 = 154893,
// the size the listing shows.
std::string Lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + " of a file longer than one 8192-byte chunk\n";
    return s;
}

const int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs the tool in the background with stdout and stderr to files. A
// hostile start leaves it the ending signals ignored and blocked, as a
// background job of a script gets SIGINT and SIGQUIT ignored.
pid_t Spawn(std::vector<std::string> args, const std::string &out, const std::string &err, bool hostile = false) {
    if (hostile) args.insert(args.begin(), {"/bin/sh", "-c", "trap '' INT TERM HUP QUIT; exec \"$0\" \"$@\""});
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask;
    sigemptyset(&mask);
    if (hostile)
        for (int s : EndingSignals) sigaddset(&mask, s);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int r = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return r == 0 ? pid : -1;
}

// Sends `sig` and waits: the exit status (-1: ended by a signal; -2: still
// running after 5 s, and killed) and how long it took.
int SignalAndWait(pid_t pid, int sig, double *seconds = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    kill(pid, sig);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True as soon as `ready` is seen true once: what it watches may pass (a
// temporary file is renamed), so it is not asked again.
bool WaitFor(const std::function<bool()> &ready) {
    // A steady clock, so that setting the system time cannot shorten or lengthen the 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, in case the condition came true during the final sleep or the test was held
    // up past the deadline.
    return ready();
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
        {"--version list", 2, "", "roroz: --version takes no command"},
    };
    for (const Case &c : cases) {
        const Result r = Roroz(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << ": " << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
    }
    const Result help = Roroz("--help");
    for (const std::string &option : roroz::tool::OptionNames())
        EXPECT_NE(help.out.find("--" + option + " "), std::string::npos) << "--help does not list --" << option;
    const Result v = Roroz("--version");
    EXPECT_NE(v.out.find("file kind 1807: Tar"), std::string::npos);
    EXPECT_NE(v.out.find("module version: KMA_VER="), std::string::npos) << v.out;
}

TEST_F(ToolTest, ListsTheSample) {
    const Result r = Roroz("list '" + Sample + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared as a whole, so column widths, record numbers from 0, the order of the entries and
    // times cut to the minute are all fixed here. The accented name has to come out as its UTF-8
    // bytes.
    EXPECT_EQ(r.out,
              "   0 alice/staff     166 2024-05-01 12:34 sample/README.txt\n"
              "   1 alice/staff       0 2024-05-01 12:34 sample/data/empty.txt\n"
              "   2 alice/staff  154893 2024-05-01 12:34 sample/data/lines.txt\n"
              "   3 alice/staff     131 2024-05-01 12:34 sample/docs/guide.txt\n"
              "   4 alice/staff      43 2024-05-01 12:34 sample/docs/notes-\xc3\xa9t\xc3\xa9.txt\n");
    // Several archives are each headed by their name.
    const Result two = Roroz("list '" + Sample + "' '" + Sample + "'");
    EXPECT_EQ(two.status, 0);
    // Position 0 means the first heading starts the output with no blank line before it; the
    // second heading follows the end of a row and one blank line.
    EXPECT_EQ(two.out.find(Sample + ":\n"), 0u);
    EXPECT_NE(two.out.find("\n\n" + Sample + ":\n"), std::string::npos);
}

TEST_F(ToolTest, JsonParsesAndLocatorsExtract) {
    ROROZ_NEED_PEER("python3");
    const Result r = Roroz("list --json '" + Sample + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The output goes through a file so that Python parses it line by line. Any failed assert
    // makes the script exit with a nonzero status, which the Shell check below catches.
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
    // The script prints the locator with no newline after it. That matters here, as the text is
    // pasted into the middle of a shell command and a newline would end the command before -o.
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
    // A locator that leads to no entry: inside an entry's data, past the
    // end of the file, past the end of the decompressed data.
    for (const char *locator : {"3:1", "99999:0", "3:999999999"}) {
        r = Roroz("cat '" + Sample + "' --locator " + locator + " -o never.txt");
        EXPECT_EQ(r.status, 1) << locator;
        EXPECT_EQ(r.err, "roroz: " + Sample + ": no entry at " + locator + "\n");
        EXPECT_FALSE(Exists(Path("never.txt")));
    }
}

// --name takes the first match and reads no further, as tar's --occurrence:
// the damage behind it is never reached.
TEST_F(ToolTest, CatByNameStopsAtTheFirstMatch) {
    Write("two.tar", TarMember("a.txt", "first\n") + TarMember("b.txt", "b") + TarMember("a.txt", "second\n") +
                         std::string(512, 'x') + TarEnd());
    const Result r = Roroz("cat two.tar --name a.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "first\n");
    EXPECT_EQ(r.err, "");
    EXPECT_NE(Roroz("cat --help").out.find("--occurrence"), std::string::npos);
}

TEST_F(ToolTest, ExtractsTheSampleWithTimes) {
    const Result r = Roroz("extract '" + Sample + "' -C .");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text("sample/data/lines.txt"), Lines(3000));
    EXPECT_EQ(Text("sample/data/empty.txt"), "");
    // rfind with position 0 can match only at the start, so this tests the beginning of the text
    // and not the rest.
    EXPECT_EQ(Text("sample/docs/notes-\xc3\xa9t\xc3\xa9.txt").rfind("Caf\xc3\xa9", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(Path("sample/README.txt").c_str(), &st), 0);
    // 2024-05-01 12:34:56 UTC, the time the JSON test reads for a record of the same archive; the
    // seconds that the plain listing leaves out are restored as well.
    EXPECT_EQ(st.st_mtime, 1714566896);

    // Only what is named: a file, and the files below a directory.
    ScratchDir other;
    // A name that matches nothing sets status 1 but does not stop the others from being extracted.
    // The directory is given with a slash at its end, and sample/data, which was not asked for,
    // must not even be made as an empty directory.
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

    // A later entry of a name replaces what an earlier one wrote, small or
    // large (a large one goes through a temporary file), but never a file
    // that was there before.
    const std::string big1(200 * 1024, '1'), big2(300 * 1024, '2');
    Write("twice.tar", TarMember("dup.txt", "one\n") + TarMember("keep.txt", "one\n") + TarMember("big", big1) +
                           TarMember("dup.txt", "two\n") + TarMember("keep.txt", "two\n") + TarMember("big", big2) +
                           TarEnd());
    Write("out/keep.txt", "mine\n");
    r = Roroz("extract twice.tar -C out");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Text("out/dup.txt"), "two\n");
    EXPECT_EQ(Text("out/big"), big2);
    EXPECT_EQ(Text("out/keep.txt"), "mine\n");
}

TEST_F(ToolTest, TraversalIsRefused) {
    ScratchDir outside;
    // Where a plain join of the names would lead: the first and third to the scratch directory
    // above out, the second and fourth into outside. The checks below look in exactly those
    // places. The harmless entry comes last, so it also shows that extraction goes on after
    // refusals.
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

    // A dash as the output name means standard output.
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
    // The mask drops the file type bits and keeps the permissions. The mode 0600 was set by hand
    // above, so a replacement that took the default mode of a new file would normally differ.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A file with another link: the same inode gets the bytes, both names see them.
    Write("linked.txt", "old old old\n");
    // Replacing linked.txt by a rename would leave other.txt with the old inode and the old text.
    // The old text is 12 bytes and the new one 6, so the file has to be truncated as well for the
    // comparison to hold.
    ASSERT_EQ(link(Path("linked.txt").c_str(), Path("other.txt").c_str()), 0);
    r = Roroz("cat a.tar 0 -o linked.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text("other.txt"), "entry\n");

    // A symbolic link is followed, not replaced.
    Write("target.txt", "old\n");
    // The link text is relative and is resolved from the directory that holds the link, so it
    // names the target.txt beside it.
    ASSERT_EQ(symlink("target.txt", Path("sym").c_str()), 0);
    r = Roroz("cat a.tar 0 -o sym");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lstat(Path("sym").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Text("target.txt"), "entry\n");

    // A FIFO stays a FIFO and its reader gets the bytes.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    // Opening a FIFO for writing blocks until a reader has it open, so the reader is started
    // first, in the background. It belongs to the inner subshell, and the outer shell's wait does
    // not cover it.
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && (cat fifo > from-fifo &) && '" + Tool +
                    "' cat a.tar 0 -o fifo && wait"), 0);
    // The reader may still be writing its copy after the command has returned, so the file is
    // polled, 200 times at 10 ms or about two seconds at most.
    for (int i = 0; i < 200 && Text("from-fifo").empty(); ++i) usleep(10000);
    EXPECT_EQ(Text("from-fifo"), "entry\n");
    ASSERT_EQ(lstat(Path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A device node (made where the test may): written to, not replaced.
    if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        // Making the node needs privileges, so without them this part is passed over. A tool that
        // renamed a new file over the path would leave a regular file, which the lstat check would
        // show.
        r = Roroz("cat a.tar 0 -o null");
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(lstat(Path("null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }

    // A failed entry changes nothing at the path.
    r = Roroz("cat a.tar --locator 3:1 -o plain.txt");
    // plain.txt still holds the text written by the earlier step, so a truncation before the entry
    // is found would show here.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Text("plain.txt"), "entry\n");
    mkdir(Path("adir").c_str(), 0755);
    r = Roroz("cat a.tar 0 -o adir");
    // An output path that cannot be used ends with status 2, an entry that cannot be read with
    // status 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("adir: is a directory"), std::string::npos) << r.err;
}

// '-' and pipes: what cannot seek is copied to a temporary file first.
TEST_F(ToolTest, ReadsPipesAndStandardInput) {
    const std::string tool = "'" + Tool + "'";
    // The listing by path is what the piped runs are compared with. It must not be empty, or two
    // empty outputs would pass as equal.
    const std::string want = Roroz("list '" + Sample + "'").out;
    ASSERT_FALSE(want.empty());
    for (const std::string &reader : {tool + " list -", tool + " list /dev/stdin"}) {
        // The status of a pipeline is that of its last command, so the tool's result is checked
        // here and not that of cat.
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
    // Fails on the content, not on the seek: the input is first taken in whole, and only then
    // found to be neither format.
    EXPECT_NE(Text("err").find("not a tar archive or compress file"), std::string::npos) << Text("err");
}

// What a pipe holds is told from its first block: a stream of zeros that
// never ends is refused at once, and nothing of it is copied.
TEST_F(ToolTest, PipeThatIsNoArchiveIsRefusedAtOnce) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(mkdir(Path("tmp").c_str(), 0700), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 2, Path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string tmpdir = "TMPDIR=" + Path("tmp");
    std::vector<char *> env{const_cast<char *>(tmpdir.c_str()), nullptr};
    std::vector<char *> argv{const_cast<char *>(Tool.c_str()), const_cast<char *>("list"), const_cast<char *>("-"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, Tool.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    const std::string zeros(65536, '\0');
    int status = 0, written = 0;
    // A MiB of zeros, and the writing side stays open: only a decision from
    // the first bytes ends the run.
    const bool ended = WaitFor([&] {
        if (written < 16 && write(fds[1], zeros.data(), zeros.size()) > 0) ++written;
        return waitpid(pid, &status, WNOHANG) == pid;
    });
    close(fds[1]);
    signal(SIGPIPE, SIG_DFL);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the tool read on after the first block";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_EQ(Text("err"), "roroz: -: not a tar archive or compress file\n");
    EXPECT_EQ(Shell("test -z \"$(ls -A '" + Path("tmp") + "')\""), 0);
}

// Files of other compressors and zip are named by their first bytes, with
// the way round through a pipe where there is one, for a file and for a pipe.
TEST_F(ToolTest, OtherFormatsAreNamed) {
    struct Case {
        std::string head;
        const char *what, *decompress;
    } cases[] = {
        {std::string("\x1f\x8b\x08\0\0\0\0\0", 8), "a gzip file", "gzip -dc"},
        {"BZh91AY&SY", "a bzip2 file", "bzip2 -dc"},
        {std::string("\xfd" "7zXZ\0\0\x04", 8), "an xz file", "xz -dc"},
        {std::string("\x28\xb5\x2f\xfd\x24\0", 6), "a zstd file", "zstd -dc"},
        {std::string("PK\x03\x04\x14\0", 6), "a zip archive", nullptr},
        {std::string("PK\x05\x06", 4) + std::string(18, '\0'), "a zip archive", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Write("in put", c.head + std::string(600, 'q'));
        const Result file = Roroz("list 'in put'");
        EXPECT_EQ(file.status, 2);
        const std::string got = Shell("cd '" + dir.path() + "' && '" + Tool + "' extract - < 'in put' 2> err") == 2
                                    ? Text("err") : "(not exit 2)";
        if (c.decompress) {
            EXPECT_EQ(file.err, std::string("roroz: in put: ") + c.what + ", not a tar archive or compress file; try: " +
                                    c.decompress + " 'in put' | roroz list -\n");
            EXPECT_EQ(got, std::string("roroz: -: ") + c.what + ", not a tar archive or compress file; try: ... | " +
                               c.decompress + " | roroz extract -\n");
        } else {
            EXPECT_EQ(file.err, std::string("roroz: in put: ") + c.what +
                                    ": roroz reads tar archives and compress files only\n");
        }
    }
}

// A member of another header format: `magic` at 257 (8 bytes), the owner
// and group name fields as given, the checksum made again.
std::string Reheaded(std::string member, const std::string &magic, const std::string &uname = "alice",
                     const std::string &gname = "staff") {
    roroz_test::TarHeader h;
    h.SetRaw(0, member.data(), 512).SetRaw(roroz_test::tarfield::kMagic, magic.data(), 8);
    h.SetOwner(uname, gname).Finish();
    member.replace(0, 512, reinterpret_cast<const char *>(h.data()), 512);
    return member;
}

// Names where the header gives names (ustar), numeric ids where the module
// reports the uid and gid fields (old-style and GNU); every JSON record has
// all four keys, and the table shows the same values.
TEST_F(ToolTest, OwnersAndGroups) {
    const std::string v7 = std::string(8, '\0'), gnu = std::string("ustar  \0", 8), ustar = std::string("ustar\0" "00", 8);
    struct Case {
        const char *what;
        std::string member;
        const char *table, *json;
    } cases[] = {
        {"v7", Reheaded(TarMember("a", "x"), v7), " 1000/50 ",
         R"("owner":null,"group":null,"uid":1000,"gid":50,)"},
        {"gnu", Reheaded(TarMember("a", "x"), gnu), " 1000/50 ",
         R"("owner":null,"group":null,"uid":1000,"gid":50,)"},
        {"ustar", Reheaded(TarMember("a", "x"), ustar), " alice/staff ",
         R"("owner":"alice","group":"staff","uid":null,"gid":null,)"},
        {"ustar without names", Reheaded(TarMember("a", "x"), ustar, "", ""), " -/- ",
         R"("owner":null,"group":null,"uid":null,"gid":null,)"},
        {"ustar, a name to escape", Reheaded(TarMember("a", "x"), ustar, "ev\nil"), " ev\\nil/staff ",
         R"("owner":"ev\nil","group":"staff","uid":null,"gid":null,)"},
        // A Latin-1 0x9B is the C1 control CSI, escaped as a C0 control is.
        {"ustar, a C1 control", Reheaded(TarMember("a", "x"), ustar, "ev\x9bil"), " ev\\302\\233il/staff ",
         R"("owner":"ev\u009bil","group":"staff","uid":null,"gid":null,)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Write("o.tar", c.member + TarEnd());
        Result r = Roroz("list o.tar");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.table), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        r = Roroz("list --json o.tar");
        EXPECT_NE(r.out.find(c.json), std::string::npos) << r.out;
    }
    // A single compressed file has no owner at all.
    Write("n.Z", std::string("\x1f\x9d\x90", 3) + "n");
    EXPECT_NE(Roroz("list --json n.Z").out.find(R"("owner":null,"group":null,"uid":null,"gid":null,)"),
              std::string::npos);

    // The archives GNU tar writes in each format.
    ROROZ_NEED_PEER("tar");
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && echo x > f"), 0);
    for (const char *format : {"v7", "gnu", "ustar", "pax"}) {
        SCOPED_TRACE(format);
        const bool names = std::string(format) == "ustar" || std::string(format) == "pax";
        ASSERT_EQ(Shell("cd '" + dir.path() + "' && tar --format=" + format +
                        " --owner=alice:1234 --group=staff:567 -cf f.tar f"), 0);
        EXPECT_NE(Roroz("list f.tar").out.find(names ? " alice/staff " : " 1234/567 "), std::string::npos);
        EXPECT_NE(Roroz("list --json f.tar").out.find(names ? R"("owner":"alice","group":"staff","uid":null,"gid":null,)"
                                                           : R"("owner":null,"group":null,"uid":1234,"gid":567,)"),
                  std::string::npos);
    }
}

TEST_F(ToolTest, WildcardsAndStripComponents) {
    // The pattern is matched against the full name in the archive, and the first component is
    // removed afterwards: sample/data/lines.txt is written to data/lines.txt. The single quotes
    // keep the shell from expanding the pattern itself.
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
    // Removing two components leaves lines.txt of sample/data/lines.txt and nothing of
    // sample/README.txt. An entry passed over this way is not an error, so the status is 0.
    EXPECT_TRUE(Exists(other / "lines.txt"));
    EXPECT_FALSE(Exists(other / "README.txt"));
    // The entry meant is sample/docs/guide.txt, so the first wildcard has to cover a slash too.
    // The result is compared with the copy that the first extraction wrote to docs/guide.txt.
    r = Roroz("cat '" + Sample + "' --name '*/g?ide.*'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Text("docs/guide.txt"));
    // A count that is not a number is bad usage, status 2; a pattern that matches nothing is a
    // failed request, status 1.
    EXPECT_EQ(Roroz("extract '" + Sample + "' --strip-components x").status, 2);
    r = Roroz("extract '" + Sample + "' -C . 'nomatch*'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nomatch*: not found in archive"), std::string::npos) << r.err;
}

TEST_F(ToolTest, DamagedAndUnreadableInputs) {
    // one.txt takes a header block and a data block, 1024 bytes, and the header of two.txt ends at
    // 1536. The cut and the damage below are placed by these offsets.
    const std::string good = TarMember("one.txt", "1\n") + TarMember("two.txt", std::string(5000, '2')) + TarEnd();
    Write("cut.tar", good.substr(0, 512 + 512 + 512 + 1000)); // inside two.txt's data
    // Keeps the first member whole and puts a block of letters where the next header should be, so
    // one record can be read before the error.
    Write("bad.tar", good.substr(0, 1024) + std::string(512, 'x') + TarEnd());
    Write("text.txt", std::string(2000, 't'));
    // The status tells how far the tool got: 2 when the input could not be opened or its kind was
    // not accepted, 1 when reading began and failed. So the same text file gives 2 when its kind
    // is detected and 1 when it is forced to tar. A whole entry ahead of the damage can still be
    // read with status 0.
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
    // Relies on the last case of the table, the one that extracts into the scratch directory.
    EXPECT_FALSE(Exists(Path("two.txt"))) << "a cut entry leaves no partial file";
}

// Names, sizes and times as GNU tar shows them for archives made by GNU tar
// and bsdtar; extraction gives back the tree byte for byte.
TEST_F(ToolTest, MatchesTarOnPeerArchives) {
    ROROZ_NEED_PEER("tar");
    ROROZ_NEED_PEER("bsdtar");
    ROROZ_NEED_PEER("compress");
    // The files get fixed times, so the listings do not depend on when the test runs. The
    // directories keep the current time, which does no harm because their rows are filtered out
    // below.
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
        // Each listing loses its first column, the mode in tar's and the record number in the
        // tool's. Assigning to a field makes awk join the line again with single spaces, so
        // differences in padding drop out. Only tar's rows for regular files are kept, as the tool
        // lists no directories. TZ is set for tar alone; the tool's listing has to be in UTC by
        // itself.
        ASSERT_EQ(Shell("cd '" + dir.path() + "' && TZ=UTC tar -tvf " + a +
                        " | awk '/^-/{$1=\"\"; print}' > want && '" + Tool + "' list " + a +
                        " | awk '{$1=\"\"; print}' > got"),
                  0);
        EXPECT_EQ(Text("got"), Text("want"));
        // Guards against both listings being empty, which would compare as equal.
        EXPECT_EQ(Text("got").size() > 0, true);
        // A new directory for each archive; in a shared one the second extraction would meet the
        // files of the first and refuse to overwrite them.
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
    // From standard input, a file or a pipe, there is no name to give the file.
    for (const char *in : {"< notes.txt.Z", "< notes.txt.Z cat |"}) {
        SCOPED_TRACE(in);
        ScratchDir out;
        EXPECT_EQ(Shell("cd '" + dir.path() + "' && " + std::string(in) + " '" + Tool + "' extract - -C '" + out.path() + "' 2> err"), 2);
        EXPECT_EQ(Text("err"), "roroz: -: no name for the decompressed file: use roroz cat - 0 > FILE\n");
        EXPECT_EQ(Shell("test -z \"$(ls -A '" + out.path() + "')\""), 0);
        EXPECT_EQ(Shell("cd '" + dir.path() + "' && " + std::string(in) + " '" + Tool + "' cat - 0 > got"), 0);
        EXPECT_EQ(Text("got"), Lines(100));
    }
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
    int Interrupt(pid_t pid) { return SignalAndWait(pid, SIGINT); }
    // True once a temporary file in `dir` holds more than the small first
    // file could: a big entry is being written.
    static bool BigEntryUnderWay(const std::string &dir) {
        DIR *d = opendir(dir.c_str());
        bool any = false;
        for (dirent *e; d && (e = readdir(d));) {
            struct stat st {};
            any = any || (std::string(e->d_name).rfind(".roroz-", 0) == 0 &&
                          fstatat(dirfd(d), e->d_name, &st, 0) == 0 && st.st_size > (1 << 20));
        }
        if (d) closedir(d);
        return any;
    }
};

// Each ending signal, however the tool was started, cancels the extraction
// through the progress callback within a second, says so and leaves no
// partial file: whether the big entry's bytes are still being decoded or
// only still being written, it must go.
TEST_F(SlowArchive, EverySignalEndsTheExtractionAndLeavesNothingBehind) {
    for (const bool hostile : {false, true})
        for (const int sig : EndingSignals) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (hostile ? ", started with it ignored and blocked" : ""));
            const std::string out = Path("out-" + std::to_string(sig) + (hostile ? "h" : ""));
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            const pid_t pid = Spawn({Tool, "extract", Path("big.tar.Z"), "-C", out}, Path("stdout"), Path("err"), hostile);
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(WaitFor([&out] { return BigEntryUnderWay(out); }));
            double seconds = 0;
            EXPECT_EQ(SignalAndWait(pid, sig, &seconds), 128 + sig);
            EXPECT_LT(seconds, 1.0);
            EXPECT_NE(Text("err").find(".bin: interrupted"), std::string::npos) << Text("err");
            EXPECT_EQ(Shell("test -z \"$(ls -A '" + out + "' | grep -v '^first.txt$')\""), 0) << "partial files left";
        }
}

// A second signal ends the run at once, and the signal thread removes the
// file being written while the writing thread may still be at it.
TEST_F(SlowArchive, SecondSignalEndsAtOnceAndLeavesNothingBehind) {
    const std::string out = Path("out");
    const pid_t pid = Spawn({Tool, "extract", Path("big.tar.Z"), "-C", out}, Path("stdout"), Path("err"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&out] { return BigEntryUnderWay(out); }));
    kill(pid, SIGTERM);
    EXPECT_EQ(SignalAndWait(pid, SIGTERM), 128 + SIGTERM);
    EXPECT_NE(Text("err").find("interrupted"), std::string::npos) << Text("err");
    EXPECT_EQ(Shell("test -z \"$(ls -A '" + out + "' | grep -v '^first.txt$')\""), 0) << "partial files left";
}

// A run that cannot wind down by itself (here a read from a pipe that sends
// nothing) is ended by the signal thread, still within a second.
TEST_F(ToolTest, SignalEndsARunStuckInARead) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 2, Path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> argv{const_cast<char *>(Tool.c_str()), const_cast<char *>("list"), const_cast<char *>("-"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, Tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double seconds = 0;
    EXPECT_EQ(SignalAndWait(pid, SIGTERM, &seconds), 128 + SIGTERM);
    close(fds[1]);
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(Text("err"), "roroz: interrupted\n");
}

// A closed standard output ends the tool quietly, as it ends cat and tar,
// also when the tool was started with SIGPIPE ignored.
TEST_F(ToolTest, ClosedOrFullStandardOutput) {
    std::string many;
    for (int i = 0; i < 4000; ++i) many += TarMember("file-" + std::to_string(i), "");
    Write("many.tar", many + TarEnd());
    // Both write far more than a pipe holds.
    for (const std::string &command : {std::string("list many.tar"), "cat '" + Sample + "' 2"})
        for (const char *start : {"", "trap '' PIPE; "}) {
            SCOPED_TRACE(command + " " + start);
            ASSERT_EQ(Shell("cd '" + dir.path() + "' && " + start + "{ '" + Tool + "' " + command +
                            " 2> err; echo $? > status; } | head -c 10 > /dev/null"), 0);
            EXPECT_EQ(Text("status"), std::to_string(128 + SIGPIPE) + "\n");
            EXPECT_EQ(Text("err"), "");
        }
    // A full one is an error, said once.
    for (const char *json : {"", "--json "}) {
        EXPECT_EQ(Shell("cd '" + dir.path() + "' && '" + Tool + "' list " + json + "many.tar >/dev/full 2>err"), 1);
        EXPECT_EQ(Text("err"), "roroz: write error on standard output\n") << json;
    }
}

// On a terminal: one line of progress, redrawn in place, never wider than
// the terminal, at most ten times a second; -q, or stderr not a terminal,
// shows nothing.
TEST_F(SlowArchive, ProgressLineOnATerminal) {
    // Runs the command with stderr on a new pseudo-terminal and stdout in a file, and returns all
    // that was written to the terminal. The run time goes to seconds, for the limit on redraws.
    auto runOnTerminal = [&](const std::vector<std::string> &args, double *seconds) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        const std::string slave = ptsname(master);
        // Opened before the fork so that the child inherits it and the size can be set before the
        // tool starts. O_NOCTTY keeps it from becoming the controlling terminal of the test.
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
            // Reached only if execv fails. _exit skips the exit handlers and the buffered output
            // copied from the test process, and 127 makes the status check below fail.
            _exit(127);
        }
        // As long as the parent holds this descriptor, the read below would not end when the tool
        // exits.
        close(s);
        std::string seen;
        char buf[4096];
        // Reads until the tool has closed its end, which Linux reports as an error on the master
        // and not as end of file; both stop the loop. Reading comes before waitpid, since a tool
        // blocked on a full terminal buffer would never exit.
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
        // A draw runs from its carriage return to the next one or to the erase sequence, whichever
        // comes first. npos is the largest value, so min picks the one that was found. A return,
        // "abc", the erase sequence, a return and another erase sequence thus give "abc" and then
        // an empty line.
        const size_t end = std::min(seen.find('\r', at + 1), seen.find("\033[K", at));
        const std::string line = seen.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (line.empty()) continue; // the line cleared
        ++draws;
        EXPECT_LT(line.size(), 80u) << line;
        EXPECT_NE(line.find('%'), std::string::npos) << line;
    }
    EXPECT_GT(draws, 0u) << seen;
    // Ten draws for each second of the run and two to spare: a run of 3.0 s may have at most 32.
    EXPECT_LE(draws, static_cast<size_t>(seconds * 10) + 2) << seconds << " s";
    EXPECT_NE(seen.find(" KiB  "), std::string::npos) << "bytes of the archive read out of its size: " << seen;
    EXPECT_NE(seen.find(".bin"), std::string::npos) << "the current entry: " << seen;

    // The files of the first run are still there, so without --overwrite the tool would end with
    // status 1 and fail the check in the lambda.
    EXPECT_EQ(runOnTerminal({Tool, "-q", "extract", Path("big.tar.Z"), "-C", Path("out"), "--overwrite"}, &seconds), "");
}

// The first record is out while the module still decodes the rest, and
// Ctrl-C stops the listing at its next break.
TEST_F(SlowArchive, ListingStreamsAndStopsAtCtrlC) {
    const pid_t pid = Spawn({Tool, "list", Path("big.tar.Z")}, Path("stdout"), Path("err"));
    ASSERT_GT(pid, 0);
    // The row has to reach the file while the tool is still running, so it must not stay in an
    // output buffer until the end.
    ASSERT_TRUE(WaitFor([&] { return Text("stdout").find("first.txt\n") != std::string::npos; }));
    int status = 0;
    // With WNOHANG the result is 0 while the process is running and its pid once it has ended.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the first line came only at the end";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Interrupt(pid), 130);
    // The time covers the signal and the wait for the exit, so it limits how long the tool may go
    // on decoding after Ctrl-C.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(Text("err").find("interrupted"), std::string::npos) << Text("err");
}

} // namespace
