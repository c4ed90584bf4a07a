// The safe file system of the tool: descriptors that close themselves, names
// checked part by part on exactly the bytes that reach the system calls,
// directories opened below a target without following symbolic links, and
// files that appear only once they are complete.
#ifndef ROROZ_TOOL_FS_H
#define ROROZ_TOOL_FS_H

#include <cstdint>
#include <string>
#include <vector>

namespace roroz::tool {

// An owned file descriptor; -1 is none.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&o) noexcept : fd_(o.release()) {}
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Writes all of data to fd; returns 0 or the errno of the failure.
int WriteAll(int fd, const void *data, size_t count);
// The same at the file offset `at`, leaving the descriptor's own offset.
int WriteAllAt(int fd, const void *data, size_t count, uint64_t at);

// The parts of an archive name below the target (empty parts and '.'
// dropped), or the reason the name is refused: absolute, a '..' part, a NUL
// character (the system would cut the name there), or nothing left.
std::string SplitSafe(const std::string &name, std::vector<std::string> *parts);

// Opens (creating as needed) the directory of parts[0..n-2] below the
// directory `root`, never following a symbolic link: every part is opened
// from the one before it with O_NOFOLLOW, so a directory that was replaced by
// a link since the last entry is refused too. Returns an invalid Fd with
// *error set on failure.
Fd OpenParent(int root, const std::vector<std::string> &parts, std::string *error);

// A temporary file beside the target, so that the target appears only once
// it is complete; removed unless committed.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile();

    // Creates it in the directory dirFd (which must outlive it); false with errno set.
    bool Create(int dirFd);
    // Creates the file under its own name instead, which must not exist yet
    // (else false, errno EEXIST): for a file whose bytes are all at hand and
    // written at once. Removed unless committed, as a temporary one is.
    bool CreateNamed(int dirFd, const std::string &target);
    int fd() const { return fd_.get(); }
    const std::string &name() const { return name_; }
    // Closes and moves the file to `target` in the same directory; without
    // `replace` an existing target is kept (EEXIST). A symbolic link at the
    // target is replaced, never followed. Returns 0 or an errno value.
    int Commit(const std::string &target, bool replace);

    // Removes every temporary file that is neither committed nor removed
    // yet, from any thread, while their owners may be writing them, and
    // lets no other be created: the last thing before the process ends at once.
    static void RemoveAll();

private:
    void Untrack();
    int dir_ = -1;
    std::string name_;
    Fd fd_;
    bool named_ = false; // made under its target name
};

// Sets the modification time of fd, leaving the access time.
void SetTimes(int fd, int64_t mtime);

// The file that `cat -o PATH` writes, as a compiler's -o would: '-' is the
// standard output; a new path or a plain file with one link is written
// through a temporary file and renamed over it at the end, keeping the mode
// of the file it replaces; anything else (a device, a FIFO, a file with
// several links, a symbolic link) is written in place, and a regular file
// among them only once the whole entry is read.
class OutputFile {
public:
    // Returns "" or the reason the path cannot be written.
    std::string Open(const std::string &path);
    // Where the bytes go while the entry is read.
    int fd() const;
    // Makes the written bytes the file's content; "" or the reason it failed.
    // Without it (a failed entry), nothing at the path is changed, except a
    // device or FIFO that was already written to.
    std::string Finish();

private:
    std::string path_, leaf_;
    Fd dir_, target_;
    TempFile temp_;
    bool toStdout_ = false, rename_ = false;
};

} // namespace roroz::tool

#endif
