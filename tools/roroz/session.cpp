// Inputs, opening, listing and copying out; see session.h.

#include "session.h"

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

// Turns an operand into a seekable descriptor, opens a session of the module over it, and drives
// that session to list records or copy an entry out. Input::Open comes first, then OpenArchive,
// which fills the Archive that ListArchive and ExtractWith work on. Failures while opening are
// printed here and come back as an exit status, while listing and copying hand their error text to
// the caller. They share the flag below: it stays 0 until a signal stores its number, and the read
// loop and the callbacks poll it.
std::atomic<int> interrupted{0};

namespace {

// Reads up to `count` bytes, fewer only at the end of the input; -1 on an
// error or an interrupt.
ssize_t ReadUpTo(int from, uint8_t *buf, size_t count) {
    // A pipe may deliver less than was asked, so the reads are added up: 100 bytes and then 412
    // fill a 512-byte block.
    size_t got = 0;
    while (got < count && !interrupted) {
        const ssize_t n = ::read(from, buf + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // An interrupt discards what was read and sets no errno of its own, so callers test
    // `interrupted` before they use errno.
    return interrupted ? -1 : static_cast<ssize_t>(got);
}

// Copies `head` and then everything readable from `from` into a fresh
// unlinked temporary file.
Fd CopyToTemp(const uint8_t *head, size_t headSize, int from, std::string *error) {
    // An empty TMPDIR counts as unset.
    const char *tmpdir = std::getenv("TMPDIR");
    std::string path = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/roroz-input-XXXXXX";
    // mkostemp overwrites the six X's in `path` itself, so the unlink below gets the name really
    // made.
    Fd out(::mkostemp(&path[0], O_CLOEXEC));
    if (!out.valid()) {
        *error = "cannot make a temporary copy of the input: " + std::string(std::strerror(errno));
        return out;
    }
    ::unlink(path.c_str());
    auto keep = [&](const uint8_t *data, size_t count) {
        const int e = WriteAll(out.get(), data, count);
        if (e != 0) *error = "cannot make a temporary copy of the input: " + std::string(std::strerror(e));
        return e == 0;
    };
    // These bytes were already taken from the pipe and cannot be read again, so they must go in
    // first.
    if (!keep(head, headSize)) return Fd();
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ReadUpTo(from, buf, sizeof buf);
        if (n < 0) {
            // After an interrupt *error stays empty; the caller recognises that case by
            // `interrupted`.
            if (!interrupted) *error = std::string("cannot read the input: ") + std::strerror(errno);
            return Fd();
        }
        if (n == 0) return out;
        if (!keep(buf, static_cast<size_t>(n))) return Fd();
    }
}

std::string ShellQuoted(const std::string &text) {
    // Empty text is not plain: unquoted, it would vanish from the command line instead of being an
    // empty argument.
    const bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789_-+=.,:/@%") == std::string::npos;
    if (plain) return text;
    std::string q = "'";
    // A quote cannot stand inside single quotes, so each one closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (const char ch : text) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

const char *KindName(uint32_t kind) {
    return kind == RorozKindCompress ? "compress file" : kind == RorozKindTar ? "tar archive" : "file";
}

} // namespace

std::string NotAnArchive(const uint8_t *head, size_t size, const std::string &operand, const std::string &command) {
    const ForeignFormat f = NameForeignFormat(head, size);
    if (!f.name) return "not a tar archive or compress file";
    if (!f.decompress) return std::string(f.name) + ": roroz reads tar archives and compress files only";
    const std::string into = "roroz " + command + " -";
    // The operand is quoted so that the command can be pasted: for the gzip file "a b.gz" and the
    // command list it reads gzip -dc 'a b.gz' | roroz list -.
    return std::string(f.name) + ", not a tar archive or compress file; try: " +
           (operand == "-" ? "... | " + std::string(f.decompress) + " | " + into
                           : std::string(f.decompress) + " " + ShellQuoted(operand) + " | " + into);
}

ForeignFormat NameForeignFormat(const uint8_t *head, size_t size) {
    // The size test comes first, so memcmp never reads past a short head. The length is passed in
    // because a magic may hold a zero byte, where strlen would stop.
    auto starts = [&](const char *magic, size_t n) { return size >= n && std::memcmp(head, magic, n) == 0; };
    if (starts("\x1f\x8b", 2)) return {"a gzip file", "gzip -dc"};
    if (starts("BZh", 3) && size >= 4 && head[3] >= '1' && head[3] <= '9') return {"a bzip2 file", "bzip2 -dc"};
    // The literal is split because 7 is a hex digit and would otherwise be taken into the \xfd
    // escape.
    if (starts("\xfd" "7zXZ\0", 6)) return {"an xz file", "xz -dc"};
    if (starts("\x28\xb5\x2f\xfd", 4)) return {"a zstd file", "zstd -dc"};
    if (starts("PK\x03\x04", 4) || starts("PK\x05\x06", 4) || starts("PK\x07\x08", 4)) return {"a zip archive", nullptr};
    return {};
}

int Input::Open(const std::string &operand, const Context &c) {
    label = operand;
    const bool standardInput = operand == "-";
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
    // Opening a directory read-only succeeds, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) {
        Error(label, std::strerror(EISDIR));
        return ExitUsage;
    }
    // Taken before the copying below, which refills `st` from the temporary file.
    mtime = st.st_mtime;
    const size_t slash = operand.find_last_of('/');
    name = standardInput ? "stdin" : slash == std::string::npos ? operand : operand.substr(slash + 1);
    // The module seeks back and forth; a pipe or a terminal cannot. What it
    // holds is told from its first block before anything is copied, so that
    // a stream that is no archive is not spooled to its end first.
    if (!S_ISREG(st.st_mode) && ::lseek(fd.get(), 0, SEEK_CUR) < 0) {
        uint8_t head[512];
        const ssize_t got = ReadUpTo(fd.get(), head, sizeof head);
        if (got < 0) {
            if (interrupted) return ExitInterrupted;
            Error(label, std::string("cannot read the input: ") + std::strerror(errno));
            return ExitFailed;
        }
        const size_t headSize = static_cast<size_t>(got);
        // A kind forced by the caller skips this check, so such input is copied whatever its first
        // block holds.
        if (c.kind == 0 && DetectKind(head, headSize) == 0) {
            Error(label, NotAnArchive(head, headSize, operand, c.args.command));
            return ExitUsage;
        }
        std::string error;
        fd = CopyToTemp(head, headSize, fd.get(), &error);
        if (!fd.valid()) {
            if (interrupted) return ExitInterrupted;
            Error(label, error);
            return ExitFailed;
        }
        // A pipe's own st_size does not tell how much came through it; the size has to be that of
        // the finished copy.
        if (::fstat(fd.get(), &st) != 0) {
            Error(label, std::strerror(errno));
            return ExitFailed;
        }
    }
    size = static_cast<uint64_t>(st.st_size);
    fd_ = std::move(fd);
    return ExitOk;
}

std::vector<uint8_t> Input::Head() const {
    std::vector<uint8_t> head(512);
    // pread leaves the file offset alone. An error and an empty file both give an empty vector.
    const ssize_t n = ::pread(fd_.get(), head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return head;
}

std::unique_ptr<Stream> Input::NewStream() const {
    // The stream gets a duplicate, so the Input keeps its own descriptor and can make further
    // streams. On failure, errno from fcntl is what OpenArchive prints.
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
        if (!DetectStreamKind(a->stream->get(), &kind)) {
            Error(a->label, "cannot read the start of the file");
            return ExitUsage;
        }
        // Still 0 after detection means that nothing was recognised, unlike the 0 in c.kind, which
        // asks for detection.
        if (kind == 0) {
            const std::vector<uint8_t> head = in.Head();
            Error(a->label, NotAnArchive(head.data(), head.size(), in.label, c.args.command));
            return ExitUsage;
        }
    }
    // The session reads through a->stream, so the stream is made first; being declared before the
    // session in Archive, it is also destroyed after it.
    a->session = std::make_unique<Session>(*c.module);
    if (!a->session->allocated()) {
        Error(a->label, "out of memory");
        return ExitFailed;
    }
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
    // A record that arrives after an interrupt is neither counted nor handed on. One on which
    // `each` stops is counted, since the count goes up before the call.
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
    // The callback refers to `each` and to locals of this call, so it must not stay in the
    // session, which lives on.
    s.onRecord = nullptr;
    // Tested before the result, so that a listing cut short by a signal is not reported as damage.
    if (interrupted) {
        *error = "interrupted";
        return ExitInterrupted;
    }
    if (r.result != 0) {
        // The count is the archive's and is not reset here, so it includes records of earlier
        // calls on the same Archive.
        const size_t n = a.listed;
        const bool readError = std::find(r.errors.begin(), r.errors.end(), uint32_t{RorozErrorRead}) != r.errors.end();
        *error = std::string(readError ? "damaged archive: read or decoding error"
                                       : "damaged archive: invalid header or unexpected end") +
                 " after " + std::to_string(n) + (n == 1 ? " record" : " records");
        return ExitFailed;
    }
    return ExitOk;
}

Outcome ExtractWith(Archive &a, const ExtractRequest &req,
                    const std::function<int(const uint8_t *, uint32_t)> &sink, Progress *progress,
                    const std::string &entry, const std::function<bool()> &drop) {
    bool dropped = false;
    int writeError = 0;
    // The first error from `sink` is kept; from then on every chunk is answered with 0 and `sink`
    // is not called again.
    auto write = [&](const uint8_t *data, uint32_t count) -> uint32_t {
        if (writeError != 0) return 0;
        writeError = sink(data, count);
        return writeError == 0 ? count : 0;
    };
    auto onProgress = [&](uint32_t, uint64_t, uint64_t) -> int32_t {
        if (progress) progress->Update(a.Position(), entry);
        // Once `drop` has answered true it is not asked again, and the answer holds for the rest
        // of the copy.
        if (drop && !dropped) dropped = drop();
        return interrupted || dropped ? 1 : 0;
    };
    const ExtractResult r = a.session->Extract(req, write, onProgress);
    Outcome o;
    // Set whichever error is named below. The first cause that applies wins: a failed write or a
    // cancel comes before r.failed, so a copy that the tool itself cut short is not called damaged
    // data.
    o.dropped = dropped;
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
    try {
        // bad_alloc derives from std::exception, so its handler has to stand first to give the
        // plain message.
        return command();
    } catch (const std::bad_alloc &) {
        Error("", "out of memory");
    } catch (const std::exception &e) {
        Error("", e.what());
    }
    return ExitFailed;
}

bool Matches(const std::string &pattern, const std::string &name) {
    // Trailing slashes are dropped, so "dir/" selects "dir" as well as "dir/" and "dir/x"; a lone
    // "/" is kept.
    std::string p = pattern;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // A name is also taken literally, so that one holding '[' or '*' still selects itself.
    if (name == p || (name.size() > p.size() && name.compare(0, p.size(), p) == 0 && name[p.size()] == '/'))
        return true;
    if (::fnmatch(p.c_str(), name.c_str(), 0) == 0) return true;
    // Tries each leading directory in turn: "s?c" does not match "src/a/b.c" as a whole, but
    // matches its part "src". A slash at position 0 is skipped, as the part before it is empty.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        if (slash > 0 && ::fnmatch(p.c_str(), name.substr(0, slash).c_str(), 0) == 0) return true;
    return false;
}

} // namespace roroz::tool
