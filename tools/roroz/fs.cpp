// The safe file system: see fs.h.

#include "fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace roroz::tool {

// The old descriptor is closed before the new one is stored, and both the destructor and move
// assignment come through here. The argument must not be the descriptor already held, since it
// would be closed and then kept; move assignment guards against that by testing for itself.
void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// A single write may take fewer bytes than asked, so the loop goes on from `done` until all are
// gone. A count of 0 returns 0 without any system call.
int WriteAll(int fd, const void *data, size_t count) {
    const auto *p = static_cast<const uint8_t *>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, so it is reported as EIO; otherwise the loop could spin
        // without progress.
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int WriteAllAt(int fd, const void *data, size_t count, uint64_t at) {
    const auto *p = static_cast<const uint8_t *>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, p + done, count - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Cuts the name at each slash and keeps the plain parts: "a//./b/" gives {a, b}, while "./" leaves
// nothing and is refused. On a refusal `parts` may hold the parts found so far, so use it only
// when "" comes back.
std::string SplitSafe(const std::string &name, std::vector<std::string> *parts) {
    parts->clear();
    if (name.empty()) return "empty name";
    // Checked first: every later check sees the bytes the system call would see.
    if (name.find('\0') != std::string::npos) return "name with a NUL character refused";
    if (name[0] == '/') return "absolute name refused";
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") return "name with a '..' component refused";
        if (!part.empty() && part != ".") parts->push_back(std::move(part));
        start = end + 1;
    }
    if (parts->empty()) return "name without a file component";
    return "";
}

Fd OpenParent(int root, const std::vector<std::string> &parts, std::string *error) {
    // The duplicate leaves `root` with the caller. With a single part the loop does not run, and
    // this duplicate is itself the result.
    Fd dir(::dup(root));
    if (!dir.valid()) {
        *error = std::string("cannot open the target directory: ") + std::strerror(errno);
        return dir;
    }
    std::string walked;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string &part = parts[i];
        walked += (walked.empty() ? "" : "/") + part;
        // Each part must be one component, because O_NOFOLLOW guards only the last component of a
        // path. The length 2 is given so that the NUL belongs to the searched set.
        if (part.empty() || part == "." || part == ".." || part.find_first_of(std::string("/\0", 2)) != std::string::npos) {
            *error = walked + ": not a plain name part";
            return Fd();
        }
        // EEXIST says only that something has this name; the open below decides whether it is a
        // directory.
        if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = "cannot create directory " + walked + ": " + std::strerror(errno);
            return Fd();
        }
        Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // Saved at once, since building the message may change errno.
            const int saved = errno;
            *error = walked + (saved == ELOOP || saved == ENOTDIR
                                   ? ": not a directory (a symbolic link is not followed)"
                                   : std::string(": ") + std::strerror(saved));
            return Fd();
        }
        dir = std::move(next);
    }
    return dir;
}

namespace {

// The temporary files that exist, for RemoveAll. Never destroyed: the signal
// thread may still use them while the program exits.
std::mutex &liveTempsLock = *new std::mutex;
std::set<const TempFile *> &liveTemps = *new std::set<const TempFile *>;

} // namespace

// Before the name changes or the directory may close.
void TempFile::Untrack() {
    std::lock_guard<std::mutex> lock(liveTempsLock);
    liveTemps.erase(this);
}

void TempFile::RemoveAll() {
    // The lock stays taken: no temporary file is created from here on (Create
    // makes and tracks each under it), and the process ends right after.
    liveTempsLock.lock();
    for (const TempFile *t : liveTemps) ::unlinkat(t->dir_, t->name_.c_str(), 0);
}

TempFile::~TempFile() {
    Untrack();
    fd_.reset();
    if (!name_.empty() && dir_ >= 0) ::unlinkat(dir_, name_.c_str(), 0);
}

bool TempFile::Create(int dirFd) {
    static unsigned counter = 0;
    dir_ = dirFd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".roroz-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
        std::lock_guard<std::mutex> lock(liveTempsLock);
        fd_.reset(::openat(dir_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd_.valid()) {
            name_ = std::move(name);
            liveTemps.insert(this);
            return true;
        }
        if (errno != EEXIST) break;
    }
    return false;
}

bool TempFile::CreateNamed(int dirFd, const std::string &target) {
    dir_ = dirFd;
    // Tracked as a temporary file is: until it is complete, a signal removes it.
    std::lock_guard<std::mutex> lock(liveTempsLock);
    fd_.reset(::openat(dir_, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd_.valid()) return false;
    name_ = target;
    named_ = true;
    liveTemps.insert(this);
    return true;
}

int TempFile::Commit(const std::string &target, bool replace) {
    if (named_ && target == name_) {
        // Every byte is written: from here on the file is the entry's.
        Untrack();
        if (::close(fd_.release()) != 0) return errno; // the destructor removes it
        name_.clear();
        return 0;
    }
    if (::close(fd_.release()) != 0) return errno;
    int r = replace ? ::renameat(dir_, name_.c_str(), dir_, target.c_str())
                    : ::renameat2(dir_, name_.c_str(), dir_, target.c_str(), RENAME_NOREPLACE);
    if (r != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
        // No exclusive rename here: a hard link fails just the same on an existing name.
        r = ::linkat(dir_, name_.c_str(), dir_, target.c_str(), 0);
        if (r == 0) ::unlinkat(dir_, name_.c_str(), 0);
    }
    if (r != 0) return errno;
    Untrack();
    name_.clear();
    return 0;
}

void SetTimes(int fd, int64_t mtime) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
    ::futimens(fd, times);
}

std::string OutputFile::Open(const std::string &path) {
    path_ = path;
    if (path == "-") {
        toStdout_ = true;
        return "";
    }
    const size_t slash = path.find_last_of('/');
    // "out" splits into "." and "out", "/out" into "/" and "out", and "a/b/out" into "a/b" and
    // "out". "a/b/" leaves an empty leaf and is refused.
    const std::string dirName = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    leaf_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf_.empty()) return "is a directory";
    struct stat st {};
    // lstat looks at a link itself, so a link never counts as a regular file below and is written
    // in place.
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return std::strerror(errno);
    if (exists && S_ISDIR(st.st_mode)) return "is a directory";
    // Renaming over a file with several links would part this name from the others.
    rename_ = !exists || (S_ISREG(st.st_mode) && st.st_nlink == 1);
    if (!rename_) {
        // In place, following a link as any program that opens the path would.
        target_.reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (!target_.valid()) return std::strerror(errno);
        if (::fstat(target_.get(), &st) != 0) return std::strerror(errno);
        if (!S_ISREG(st.st_mode)) return ""; // a device or FIFO takes the bytes as they come
    }
    dir_.reset(::open(dirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_.valid() || !temp_.Create(dir_.get())) return std::strerror(errno);
    if (exists && rename_) ::fchmod(temp_.fd(), st.st_mode & 07777);
    return "";
}

// While a temporary file is open it takes the bytes, even when `target_` is open as well.
int OutputFile::fd() const {
    if (toStdout_) return STDOUT_FILENO;
    return temp_.fd() >= 0 ? temp_.fd() : target_.get();
}

std::string OutputFile::Finish() {
    if (toStdout_ || temp_.fd() < 0) return "";
    if (rename_) {
        const int e = temp_.Commit(leaf_, true);
        return e == 0 ? "" : std::string("cannot write ") + path_ + ": " + std::strerror(e);
    }
    // A file with other links keeps its inode: the complete bytes are copied into it.
    const int in = temp_.fd();
    // Truncated only now that the entry is complete; without it a shorter entry would leave the
    // old tail behind.
    if (::ftruncate(target_.get(), 0) != 0) return std::string("cannot write ") + path_ + ": " + std::strerror(errno);
    char buf[65536];
    for (off_t at = 0;;) {
        // Reading by explicit position starts at byte 0, wherever writing left the file offset.
        const ssize_t n = ::pread(in, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string("cannot read back the entry: ") + std::strerror(errno);
        if (n == 0) break;
        if (const int e = WriteAll(target_.get(), buf, static_cast<size_t>(n)))
            return std::string("cannot write ") + path_ + ": " + std::strerror(e);
        at += n;
    }
    return "";
}

} // namespace roroz::tool
