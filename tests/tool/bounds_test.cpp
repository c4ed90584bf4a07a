// What the tool costs whatever the archive says: sparse entries become
// sparse files, a file the target cannot hold is refused before it is read,
// a refused entry is not read, and memory stays the same for a million
// entries, names of a MiB and an entry of 20 GiB. The archives are made on
// the spot: sparse files on disk for the huge ones, compress for the tar.Z.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "../host/test_util.h"
#include "lzw_encoder.h"
#include "tar_writer.h"

using namespace roroz_test;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Instrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool Instrumented = true;
#else
constexpr bool Instrumented = false;
#endif
#else
constexpr bool Instrumented = false;
#endif

const std::string Tool = ROROZ_TOOL_PATH;
constexpr uint64_t KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB;

struct Limit {
    int resource;
    rlim_t value;
};

struct Outcome {
    int status = -1;   // exit status, or -1 after a signal
    int signal = 0;
    std::string err;
    long peakKiB = 0;  // the child's peak resident set
};

// Runs the tool with its output to /dev/null, under the given limits; the
// peak resident set comes from the kernel's accounting of the child.
Outcome RunTool(const std::vector<std::string> &args, const std::string &errFile, std::vector<Limit> limits = {}) {
    std::vector<char *> argv{const_cast<char *>(Tool.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const Limit &l : limits) {
            const struct rlimit r = {l.value, l.value};
            setrlimit(l.resource, &r);
        }
        const int out = open("/dev/null", O_WRONLY);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome r;
    int status = 0;
    struct rusage use {};
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid) return r;
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.peakKiB = use.ru_maxrss;
    const std::vector<uint8_t> e = ReadFile(errFile);
    r.err.assign(e.begin(), e.end());
    return r;
}

// The names in a directory that a run may have left: its temporary files.
std::vector<std::string> Leftovers(const std::string &dir) {
    std::vector<std::string> left;
    DIR *d = opendir(dir.c_str());
    for (dirent *e; d && (e = readdir(d));)
        if (std::strncmp(e->d_name, ".roroz-", 7) == 0) left.push_back(e->d_name);
    if (d) closedir(d);
    return left;
}

std::string Block(const TarHeader &h) { return std::string(reinterpret_cast<const char *>(h.data()), 512); }

// An old GNU sparse ('S') entry of `real` bytes whose only data are the
// 512 bytes at its end, each 'x'.
std::string SparseEntry(const std::string &name, uint64_t real) {
    TarHeader h = TarHeader::File(name, 512, TarMagic::kOldGnu);
    h.SetType('S');
    h.SetBase256(386, 12, real - 512); // the one region: offset, length
    h.SetOctal(398, 12, 512);
    h.SetBase256(483, 12, real);       // the real size
    h.Finish();
    return Block(h) + std::string(512, 'x');
}

std::string Member(const std::string &name, const std::string &data) {
    TarHeader h = TarHeader::File(name, data.size());
    h.Finish();
    std::string padded = data;
    padded.resize((data.size() + 511) / 512 * 512, '\0');
    return Block(h) + padded;
}

// A plain tar on disk: before.txt, then an entry of `size` bytes, a hole in
// the file; false where the file system cannot hold the hole. (Nothing
// follows it: a locator cannot name a header past 4 GiB.)
bool WriteHugeTar(const std::string &path, uint64_t size) {
    const bool octal = size < (uint64_t{1} << 33);
    TarHeader h = TarHeader::File("huge.bin", octal ? size : 0);
    if (!octal) h.SetBase256(tarfield::kSize, 12, size);
    h.Finish();
    const std::string head = Member("before.txt", "before\n") + Block(h);
    const std::string end(1024, '\0');
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                    pwrite(fd, end.data(), end.size(), static_cast<off_t>(head.size() + size)) ==
                        static_cast<ssize_t>(end.size());
    close(fd);
    return ok;
}

// Writes a tar made by `write` through compress -b16 into path.
bool WriteTarZ(const std::string &path, const std::function<void(FILE *)> &write) {
    FILE *p = popen(("compress -b16 -c > '" + path + "'").c_str(), "w");
    if (!p) return false;
    write(p);
    const std::string end(1024, '\0');
    fwrite(end.data(), 1, end.size(), p);
    const int status = pclose(p);
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2);
}

class Bounds : public ::testing::Test {
protected:
    std::string Path(const std::string &name) { return dir / name; }
    Outcome Roroz(const std::vector<std::string> &args, std::vector<Limit> limits = {}) {
        return RunTool(args, Path(".stderr"), std::move(limits));
    }
    ScratchDir dir;
};

// Zero chunks become holes and the file gets its length at the end: a
// sparse entry takes about the disk tar's copy takes, and an entry of 2^62
// bytes, which no file system holds, is refused before any of it is read.
TEST_F(Bounds, SparseEntriesBecomeSparseFiles) {
    constexpr uint64_t Huge = uint64_t{1} << 62, Gig = uint64_t{1} << 30;
    const std::string zeros = std::string(64 * KiB, '\0') + "end\n";
    WriteFile(Path("a.tar"), SparseEntry("huge.bin", Huge) + SparseEntry("gig.bin", Gig) +
                                 Member("zeros.bin", zeros) + Member("after.txt", "after\n") +
                                 std::string(1024, '\0'));
    mkdir(Path("out").c_str(), 0755);
    // Were the copy of the 2^62 bytes not cancelled, the CPU limit would end it.
    const Outcome r = Roroz({"extract", Path("a.tar"), "-C", Path("out")}, {{RLIMIT_CPU, 30}});
    EXPECT_EQ(r.status, 1) << r.err << " signal " << r.signal;
    EXPECT_NE(r.err.find("huge.bin: file too large for the target file system"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(Path("out/huge.bin")));
    EXPECT_EQ(Leftovers(Path("out")), std::vector<std::string>{});

    struct stat st {};
    ASSERT_EQ(stat(Path("out/gig.bin").c_str(), &st), 0) << r.err;
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), Gig);
    EXPECT_LE(st.st_blocks * 512, 64 * 1024) << "the hole was written";
    const int fd = open(Path("out/gig.bin").c_str(), O_RDONLY);
    char tail[513] = {};
    EXPECT_EQ(pread(fd, tail, 513, static_cast<off_t>(Gig - 513)), 513);
    close(fd);
    EXPECT_EQ(std::string(tail, 513), '\0' + std::string(512, 'x'));

    ASSERT_EQ(stat(Path("out/zeros.bin").c_str(), &st), 0);
    EXPECT_LE(st.st_blocks * 512, 16 * 1024) << "an ordinary entry's zero chunks are holes too";
    const std::vector<uint8_t> z = ReadFile(Path("out/zeros.bin"));
    EXPECT_EQ(std::string(z.begin(), z.end()), zeros);
    EXPECT_TRUE(Exists(Path("out/after.txt")));
}

// The same refusal when the file size limit is what stands in the way.
TEST_F(Bounds, FileSizeLimitRefusesBeforeTheCopy) {
    WriteFile(Path("a.tar"), SparseEntry("gig.bin", uint64_t{1} << 30) + std::string(1024, '\0'));
    const Outcome r = Roroz({"extract", Path("a.tar"), "-C", dir.path()}, {{RLIMIT_FSIZE, 1 * MiB}});
    EXPECT_EQ(r.status, 1) << r.err << " signal " << r.signal;
    EXPECT_NE(r.err.find("gig.bin: file too large for the file size limit (ulimit -f)"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(Path("gig.bin")));
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});

    // A single compressed file has no size to check first: its write fails
    // at the limit, and that ends its copy.
    std::string lines;
    while (lines.size() < 4 * MiB) lines += "a line of text that is not zeros\n";
    const std::vector<uint8_t> z = EncodeZ(std::vector<uint8_t>(lines.begin(), lines.end()));
    WriteFile(Path("lines.txt.Z"), std::string(z.begin(), z.end()));
    const Outcome w = Roroz({"extract", Path("lines.txt.Z"), "-C", dir.path()}, {{RLIMIT_FSIZE, 1 * MiB}});
    EXPECT_EQ(w.status, 1) << w.err << " signal " << w.signal;
    EXPECT_NE(w.err.find("lines.txt: write failed: File too large"), std::string::npos) << w.err;
    EXPECT_FALSE(Exists(Path("lines.txt")));
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});

    // cat -o fails in the same way, with a message, not a signal.
    const Outcome c = Roroz({"cat", Path("lines.txt.Z"), "0", "-o", Path("out.txt")}, {{RLIMIT_FSIZE, 1 * MiB}});
    EXPECT_EQ(c.signal, 0);
    EXPECT_NE(c.status, 0) << c.err;
    EXPECT_NE(c.err.find("File too large"), std::string::npos) << c.err;
    EXPECT_FALSE(Exists(Path("out.txt")));
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
}

// An entry of 1 TiB that the writer refuses is not read: its copy is
// cancelled, and the run ends long before the CPU limit that reading it
// would need many times over.
TEST_F(Bounds, RefusedEntryIsNotRead) {
    if (!WriteHugeTar(Path("huge.tar"), uint64_t{1} << 40)) GTEST_SKIP() << "no file system room for a 1 TiB hole";
    for (const bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "a directory of its name" : "a file of its name");
        ScratchDir out;
        if (directory) mkdir((out / "huge.bin").c_str(), 0755);
        else WriteFile(out / "huge.bin", "mine\n");
        const Outcome r = Roroz({"extract", Path("huge.tar"), "-C", out.path()}, {{RLIMIT_CPU, 30}});
        EXPECT_EQ(r.status, 1) << r.err << " signal " << r.signal;
        EXPECT_NE(r.err.find(directory ? "huge.bin: a directory of that name exists" : "huge.bin: exists, not overwritten"),
                  std::string::npos) << r.err;
        if (!directory) {
            const std::vector<uint8_t> mine = ReadFile(out / "huge.bin");
            EXPECT_EQ(std::string(mine.begin(), mine.end()), "mine\n");
        }
        EXPECT_TRUE(Exists(out / "before.txt"));
        EXPECT_EQ(Leftovers(out.path()), std::vector<std::string>{});
    }
}

// Peak memory of list and extract, which neither the number of entries nor
// the length of names nor the size of an entry may raise.
constexpr long BoundKiB = 32 * 1024;

class MemoryBound : public Bounds {
protected:
    void SetUp() override {
        if (Instrumented) GTEST_SKIP() << "a sanitizer's own memory";
    }
    void ExpectBounded(const std::string &archive, int wantStatus = 0) {
        const Outcome list = Roroz({"list", archive});
        EXPECT_EQ(list.status, wantStatus) << list.err;
        EXPECT_LT(list.peakKiB, BoundKiB) << "list";
        const std::string out = Path("out");
        mkdir(out.c_str(), 0755);
        const Outcome extract = Roroz({"extract", archive, "-C", out});
        EXPECT_EQ(extract.status, wantStatus) << extract.err;
        EXPECT_LT(extract.peakKiB, BoundKiB) << "extract";
    }
};

TEST_F(MemoryBound, MillionEmptyFiles) {
    ROROZ_NEED_PEER("compress");
    constexpr int Entries = 1000000;
    ASSERT_TRUE(WriteTarZ(Path("many.tar.Z"), [](FILE *p) {
        for (int i = 0; i < Entries; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "d%03d/f%07d", i / 1000, i);
            TarHeader h = TarHeader::File(name, 0);
            h.Finish();
            fwrite(h.data(), 1, 512, p);
        }
    }));
    ExpectBounded(Path("many.tar.Z"));
    struct stat st {};
    EXPECT_EQ(stat(Path("out/d999/f0999999").c_str(), &st), 0);
}

TEST_F(MemoryBound, TwoThousandNamesOfAMebibyte) {
    ROROZ_NEED_PEER("compress");
    // Directories of 250 bytes, 4170 deep: a name just below the module's 1 MiB cap.
    std::string deep;
    for (int i = 0; i < 4170; ++i) deep += std::string(250, 'n') + "/";
    ASSERT_TRUE(WriteTarZ(Path("names.tar.Z"), [&](FILE *p) {
        for (int i = 0; i < 2000; ++i) {
            const std::string body = " path=" + deep + "f" + std::to_string(i) + "\n";
            std::string record = std::to_string(body.size() + 7) + body; // a seven-digit length
            std::string pax = Block(TarHeader::File("PaxHeaders/f" + std::to_string(i), record.size())
                                        .SetType('x')
                                        .Finish());
            record.resize((record.size() + 511) / 512 * 512, '\0');
            const std::string member = pax + record + Member("f" + std::to_string(i), "hi\n");
            fwrite(member.data(), 1, member.size(), p);
        }
    }));
    ExpectBounded(Path("names.tar.Z"));
}

TEST_F(MemoryBound, EntryOf20GiB) {
    if (!WriteHugeTar(Path("huge.tar"), 20 * GiB)) GTEST_SKIP() << "no file system room for a 20 GiB hole";
    ExpectBounded(Path("huge.tar"));
    struct stat st {};
    ASSERT_EQ(stat(Path("out/huge.bin").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 20 * GiB);
    EXPECT_LT(st.st_blocks * 512, 1 * static_cast<long>(MiB)) << "20 GiB of zeros are a hole";
}

// Out of memory, wherever it strikes, ends the run with a message and an
// exit status, and leaves no temporary file: tried under address space
// limits from tight to ample.
TEST_F(Bounds, OutOfMemoryEndsCleanly) {
    if (Instrumented) GTEST_SKIP() << "a sanitizer reserves more address space than the limits";
    std::string deep;
    for (int i = 0; i < 4000; ++i) deep += std::string(250, 'n') + "/";
    std::string tar;
    for (int i = 0; i < 8; ++i) {
        std::string record = " path=" + deep + "f" + std::to_string(i) + "\n";
        record = std::to_string(record.size() + 7) + record;
        tar += Block(TarHeader::File("PaxHeaders/f", record.size()).SetType('x').Finish());
        record.resize((record.size() + 511) / 512 * 512, '\0');
        tar += record + Member("f", std::string(300 * KiB, 'y'));
    }
    WriteFile(Path("names.tar"), tar + std::string(1024, '\0'));
    int failures = 0;
    for (rlim_t mib = 16; mib <= 96; mib += 16) {
        SCOPED_TRACE(std::to_string(mib) + " MiB of address space");
        ScratchDir out;
        const Outcome r = Roroz({"extract", Path("names.tar"), "-C", out.path()}, {{RLIMIT_AS, mib * MiB}});
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << r.status << ": " << r.err;
        if (r.status != 0) {
            ++failures;
            EXPECT_NE(r.err.find("roroz: "), std::string::npos) << "no message: " << r.err;
        }
        // The files go at the bottom of the deep directories.
        EXPECT_EQ(Shell("test -z \"$(find '" + out.path() + "' -name '.roroz-*')\""), 0);
    }
    EXPECT_GT(failures, 0) << "no limit was tight enough to fail";
}

} // namespace
