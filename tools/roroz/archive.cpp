// Inputs, opening, listing and copying out; see archive.h.

#include "archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output.h"

namespace roroz::tool {

using namespace roroz::host;

// Turns an operand into a descriptor that can seek, opens a module session over it, and runs
// listings and copies whose results become exit codes or error texts. Input::Open comes first,
// then OpenArchive, which may be called more than once on the same Input, then ListArchive or one
// of the extract functions. The opening steps print their own errors, while listing and copying
// hand the text back to the caller. This flag is polled in the loops and callbacks, so that a
// nonzero value ends the work early and is reported as an interruption.
std::atomic<int> interrupted{0};

namespace {

// Copies everything readable from `from` into a fresh unlinked temporary file.
Fd CopyToTemp(int from, std::string *error) {
    const char *tmpdir = std::getenv("TMPDIR");
    // mkostemp replaces the X's in place, so the string has to be writable, and the unlink then
    // uses the name actually made.
    std::string path = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/roroz-input-XXXXXX";
    Fd out(::mkostemp(&path[0], O_CLOEXEC));
    if (!out.valid()) {
        *error = "cannot make a temporary copy of the input: " + std::string(std::strerror(errno));
        return out;
    }
    ::unlink(path.c_str());
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            // Returns with the error text left empty; Input::Open checks the flag first and so
            // prints nothing.
            if (interrupted) return Fd();
            continue;
        }
        if (n < 0) {
            *error = std::string("cannot read the input: ") + std::strerror(errno);
            return Fd();
        }
        if (n == 0) break;
        if (const int e = WriteAll(out.get(), buf, static_cast<size_t>(n))) {
            *error = "cannot make a temporary copy of the input: " + std::string(std::strerror(e));
            return Fd();
        }
    }
    return out;
}

const char *KindName(uint32_t kind) {
    return kind == RorozKindCompress ? "compress file" : kind == RorozKindTar ? "tar archive" : "file";
}

} // namespace

int Input::Open(const std::string &operand) {
    label = operand;
    const bool standardInput = operand == "-";
    // Standard input is duplicated so that this object has a descriptor of its own to close.
    Fd fd(standardInput ? ::dup(STDIN_FILENO) : ::open(operand.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        Error(label, std::strerror(errno));
        return ExitUsage;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        Error(label, std::strerror(errno));
        return ExitUsage;
    }
    if (S_ISDIR(st.st_mode)) {
        Error(label, std::strerror(EISDIR));
        return ExitUsage;
    }
    // Taken before any temporary copy is made, whose own time would be that of the copying.
    mtime = st.st_mtime;
    const size_t slash = operand.find_last_of('/');
    name = standardInput ? "stdin" : slash == std::string::npos ? operand : operand.substr(slash + 1);
    // The module seeks back and forth; a pipe or a terminal cannot.
    if (!S_ISREG(st.st_mode) && ::lseek(fd.get(), 0, SEEK_CUR) < 0) {
        std::string error;
        fd = CopyToTemp(fd.get(), &error);
        if (!fd.valid()) {
            if (interrupted) return ExitInterrupted;
            Error(label, error);
            return ExitFailed;
        }
        // st still describes the pipe or terminal, whose size is not the length of the data, so it
        // is read again from the copy.
        if (::fstat(fd.get(), &st) != 0) {
            Error(label, std::strerror(errno));
            return ExitFailed;
        }
    }
    size = static_cast<uint64_t>(st.st_size);
    // Stored only once everything has succeeded; a failed Open leaves the previous descriptor in
    // place.
    fd_ = std::move(fd);
    return ExitOk;
}

// Each stream gets its own descriptor, but duplicates share one file offset. That matters to
// extract, which opens two archives on one Input and reads them from two threads. On a failed
// duplication the result is null and errno tells why.
std::unique_ptr<Stream> Input::NewStream() const {
    const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return FileStream(fd, name);
}

int OpenArchive(const Context &c, const Input &in, Archive *a) {
    a->label = in.label;
    a->size = in.size;
    a->mtime = in.mtime;
    a->stream = in.NewStream();
    if (!a->stream) {
        Error(a->label, std::strerror(errno));
        return ExitUsage;
    }
    uint32_t kind = c.kind;
    if (kind == 0) {
        // A kind of 0 in the context asks for detection. A false result means the start could not
        // be read; true with the kind still 0 means it was read but not recognised.
        if (!DetectStreamKind(a->stream->get(), &kind)) {
            Error(a->label, "cannot read the start of the file");
            return ExitUsage;
        }
        if (kind == 0) {
            Error(a->label, "not a tar archive or compress file");
            return ExitUsage;
        }
    }
    a->session = std::make_unique<Session>(*c.module);
    if (!a->session->allocated()) {
        Error(a->label, "out of memory");
        return ExitFailed;
    }
    // The session gets a plain pointer, while the archive keeps the owner of the stream.
    const int32_t r = a->session->Open(a->stream->get(), kind, CharSetUtf8, c.charSet);
    switch (r) {
    case RorozResultOk: break;
    case RorozResultBadKind:
        Error(a->label, "file kind " + std::to_string(kind) + " is not read by the module");
        return ExitUsage;
    case RorozResultNoMemory: Error(a->label, "out of memory"); return ExitFailed;
    default:
        Error(a->label, std::string("damaged archive or not a ") + KindName(kind));
        return ExitFailed;
    }
    a->session->Section();
    return ExitOk;
}

int ListArchive(Archive &a, const std::function<bool(Record &)> &each, std::string *error, bool forget) {
    Session &s = *a.session;
    // The callback returns true to stop the listing. A record is counted before `each` sees it, so
    // the one that stops the listing is included in `listed`, which is not reset here.
    s.onRecord = [&](Record &r) {
        if (interrupted) return true;
        ++a.listed;
        return each(r);
    };
    ListOptions o;
    o.cancel = [] { return interrupted != 0; };
    if (forget) {
        o.pageSize = 4096;
        o.forgetPositions = true;
    }
    const ListResult r = s.List(o);
    // The callback refers to this call's parameters and must not outlive it.
    s.onRecord = nullptr;
    // Tested before the result, so that a listing cut short by the user is not reported as a
    // damaged archive.
    if (interrupted) {
        *error = "interrupted";
        return ExitInterrupted;
    }
    if (r.result != 0) {
        const size_t n = a.listed;
        const bool readError = std::find(r.errors.begin(), r.errors.end(), uint32_t{RorozErrorRead}) != r.errors.end();
        *error = std::string(readError ? "damaged archive: read or decoding error"
                                       : "damaged archive: invalid header or unexpected end") +
                 " after " + std::to_string(n) + (n == 1 ? " record" : " records");
        return ExitFailed;
    }
    return ExitOk;
}

Outcome ExtractTo(Archive &a, const ExtractRequest &req, int fd, Progress *progress,
                  const std::string &entry) {
    return ExtractWith(a, req, [fd](const uint8_t *data, uint32_t count) { return WriteAll(fd, data, count); },
                       progress, entry);
}

// The sink returns 0 or an errno value. `drop` is asked only at progress calls, so the sink may
// still receive bytes after the entry has become unwanted.
Outcome ExtractWith(Archive &a, const ExtractRequest &req,
                    const std::function<int(const uint8_t *, uint32_t)> &sink, Progress *progress,
                    const std::string &entry, const std::function<bool()> &drop) {
    bool dropped = false;
    int writeError = 0;
    auto write = [&](const uint8_t *data, uint32_t count) -> uint32_t {
        // After the first failure the sink is not called again, which keeps the first errno for
        // the message.
        if (writeError != 0) return 0;
        writeError = sink(data, count);
        return writeError == 0 ? count : 0;
    };
    auto onProgress = [&](uint32_t, uint64_t, uint64_t) -> int32_t {
        if (progress) progress->Update(a.Position(), entry);
        // Once true, the answer is kept and `drop` is not asked again.
        if (drop && !dropped) dropped = drop();
        return interrupted || dropped ? 1 : 0;
    };
    const ExtractResult r = a.session->Extract(req, write, onProgress);
    Outcome o;
    o.dropped = dropped;
    // The order decides which cause is named: a write error, an interruption or a drop goes before
    // r.failed, so that damaged data is blamed only when none of them explains the stop.
    if (r.result != 0) o.error = "cannot locate the entry in the archive";
    else if (writeError != 0) o.error = std::string("write failed: ") + std::strerror(writeError);
    else if (interrupted) o.error = "interrupted";
    else if (dropped) o.error = "not wanted";
    else if (r.failed) o.error = "damaged entry data";
    // Every copy ends with a progress call; none means no entry header was found there.
    else if (r.progressCalls == 0) o.error = "no entry at that position";
    else o.ok = true;
    return o;
}

int Guarded(const std::function<int()> &command) {
    // bad_alloc derives from std::exception and has to be caught first. Only exceptions on the
    // calling thread arrive here, so a command with threads must catch theirs itself.
    try {
        return command();
    } catch (const std::bad_alloc &) {
        Error("", "out of memory");
    } catch (const std::exception &e) {
        Error("", e.what());
    }
    return ExitFailed;
}

bool Matches(const std::string &pattern, const std::string &name) {
    // Trailing slashes are dropped, but a lone "/" stays. "docs/" then selects "docs" and
    // "docs/a.txt" but not "docs2", because the character after the prefix must be a slash.
    std::string p = pattern;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // A name is also taken literally, so that one holding '[' or '*' still selects itself.
    if (name == p || (name.size() > p.size() && name.compare(0, p.size(), p) == 0 && name[p.size()] == '/'))
        return true;
    // Without FNM_PATHNAME a '*' also matches slashes, so "*.c" selects "a/b.c".
    if (::fnmatch(p.c_str(), name.c_str(), 0) == 0) return true;
    // Tries each leading directory of the name, so that a pattern matching a directory selects
    // what is below it: "src?" selects "src1/lib/x.c" through "src1". The empty prefix of a name
    // that begins with a slash is skipped.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        if (slash > 0 && ::fnmatch(p.c_str(), name.substr(0, slash).c_str(), 0) == 0) return true;
    return false;
}

} // namespace roroz::tool
