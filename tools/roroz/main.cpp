// roroz: lists, prints and extracts tar archives and compress (.Z) files
// through the roroz_edo.so filter module, driven by the reference host.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "roroz/hostutil.h"
#include "roroz_host.h"

#ifndef ROROZ_VERSION
#define ROROZ_VERSION "unknown"
#endif

using namespace roroz::host;

namespace {

enum Exit { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

// ---------------------------------------------------------------- messages

void Error(const std::string &archive, const std::string &message) {
    if (archive.empty()) std::fprintf(stderr, "roroz: %s\n", message.c_str());
    else std::fprintf(stderr, "roroz: %s: %s\n", archive.c_str(), message.c_str());
}

int Usage(const std::string &message, const char *command) {
    Error("", message);
    std::fprintf(stderr, "Try 'roroz %s%s--help'.\n", command ? command : "", command ? " " : "");
    return ExitUsage;
}

const char *const MainHelp =
    "Usage: roroz [--module PATH] COMMAND [OPTION...] ARCHIVE...\n"
    "List, print and extract tar archives and compress (.Z) files, a tar inside\n"
    "a .Z included, through the roroz_edo.so filter module.\n"
    "\n"
    "Commands:\n"
    "  list ARCHIVE...                  one line per regular file (--json: JSON lines)\n"
    "  cat ARCHIVE RECORD|--name PATH|--locator POS:OFFSET\n"
    "                                   write one entry's bytes to stdout or -o FILE\n"
    "  extract ARCHIVE [-C DIR] [NAME...]\n"
    "                                   write the regular files under DIR\n"
    "  help [COMMAND]                   show help\n"
    "\n"
    "Options for every command:\n"
    "  --kind KIND        read as 'tar' (1807) or 'compress' (1806) instead of detecting\n"
    "  --charset SET      character set of the names: utf-8 (default), latin1, sjis,\n"
    "                     gbk, big5, utf-16, or a number\n"
    "  -q, --quiet        no progress bar\n"
    "  --module PATH      the filter module to load (default: ROROZ_MODULE, or the one\n"
    "                     installed with roroz)\n"
    "  --help             help for the command;  --version  what the module reports\n"
    "\n"
    "Exit status: 0 success, 1 a damaged archive or an entry that could not be\n"
    "extracted (or an interrupt), 2 usage errors and files that cannot be opened.\n";

const char *const ListHelp =
    "Usage: roroz list [--json] [OPTION...] ARCHIVE...\n"
    "Print one line per regular file of each archive, as 'tar -tv' does in UTC:\n"
    "record number, owner/group, size, date and time, name. Several archives are\n"
    "each headed by their name.\n"
    "\n"
    "  --json             one JSON object per line and record: archive, record, name,\n"
    "                     size, mtime (ISO 8601 UTC), owner, group, locator (POS:OFFSET);\n"
    "                     null where the archive has no such field (a single .Z file)\n"
    "  --kind KIND, --charset SET, --module PATH: see 'roroz --help'\n";

const char *const CatHelp =
    "Usage: roroz cat ARCHIVE (RECORD | --name PATH | --locator POS:OFFSET) [-o FILE]\n"
    "Write the bytes of one entry to standard output or to FILE. RECORD is the\n"
    "number 'roroz list' shows; --name picks the last entry with that path;\n"
    "--locator takes the position 'roroz list --json' shows, without listing.\n"
    "\n"
    "  -o, --output FILE  write to FILE (only once the whole entry is read)\n"
    "  -q, --quiet        no progress bar\n"
    "  --kind KIND, --charset SET, --module PATH: see 'roroz --help'\n";

const char *const ExtractHelp =
    "Usage: roroz extract ARCHIVE [-C DIR] [--overwrite] [NAME...]\n"
    "Write the regular files of the archive (all, or those NAMEd and the files\n"
    "under NAMEd directories) below DIR, creating directories as needed, with\n"
    "the modification times the archive records.\n"
    "\n"
    "Safe by default: names that are absolute or have a '..' component are\n"
    "refused (not stripped) with a warning; nothing is written through a\n"
    "symbolic link or outside DIR; an existing file is kept unless --overwrite.\n"
    "A file appears only once all of its bytes were read: an interrupted or\n"
    "damaged entry leaves nothing behind.\n"
    "\n"
    "  -C, --directory DIR  extract under DIR (default: the current directory)\n"
    "  --overwrite          replace existing files (a symbolic link is replaced,\n"
    "                       never followed)\n"
    "  -q, --quiet          no progress bar\n"
    "  --kind KIND, --charset SET, --module PATH: see 'roroz --help'\n";

// ---------------------------------------------------------------- arguments

struct Args {
    std::string command;
    std::vector<std::string> operands;
    std::string module, kind, charset, output, directory = ".", name, locator;
    bool json = false, quiet = false, overwrite = false, help = false, version = false;
};

struct OptionSpec {
    const char *longName;
    char shortName;
    std::string Args::*value; // null: a flag
    bool Args::*flag;
};

const OptionSpec Options[] = {
    {"module", 0, &Args::module, nullptr},     {"kind", 0, &Args::kind, nullptr},
    {"charset", 0, &Args::charset, nullptr},   {"output", 'o', &Args::output, nullptr},
    {"directory", 'C', &Args::directory, nullptr}, {"name", 0, &Args::name, nullptr},
    {"locator", 0, &Args::locator, nullptr},   {"json", 0, nullptr, &Args::json},
    {"quiet", 'q', nullptr, &Args::quiet},     {"overwrite", 0, nullptr, &Args::overwrite},
    {"help", 'h', nullptr, &Args::help},       {"version", 'V', nullptr, &Args::version},
};

// Options may stand anywhere; '--' ends them. Returns an error text or "".
std::string Parse(int argc, char **argv, Args *a) {
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            if (a->command.empty() && !optionsDone) a->command = arg;
            else a->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            if (a->command.empty() && i + 1 < argc) a->command = argv[++i];
            continue;
        }
        const OptionSpec *match = nullptr;
        std::string inlineValue;
        bool hasInline = false;
        if (arg[1] == '-') {
            std::string name = arg.substr(2);
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                hasInline = true;
                name.resize(eq);
            }
            for (const OptionSpec &o : Options)
                if (name == o.longName) match = &o;
        } else {
            for (const OptionSpec &o : Options)
                if (o.shortName && arg[1] == o.shortName) match = &o;
            if (match && arg.size() > 2) {
                if (!match->value) return "unknown option '" + arg + "'";
                inlineValue = arg.substr(2);
                hasInline = true;
            }
        }
        if (!match) return "unknown option '" + arg + "'";
        if (!match->value) {
            if (hasInline) return "option '--" + std::string(match->longName) + "' takes no value";
            a->*(match->flag) = true;
            continue;
        }
        if (!hasInline) {
            if (i + 1 >= argc) return "option '" + arg + "' needs a value";
            inlineValue = argv[++i];
        }
        a->*(match->value) = inlineValue;
    }
    return "";
}

bool ParseNumber(const std::string &text, uint64_t *value) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || text[0] == '-') return false;
    *value = v;
    return true;
}

bool ParseKind(const std::string &text, uint32_t *kind) {
    if (text == "tar") *kind = RorozKindTar;
    else if (text == "compress" || text == "Z") *kind = RorozKindCompress;
    else {
        uint64_t v = 0;
        if (!ParseNumber(text, &v) || v > UINT32_MAX) return false;
        *kind = static_cast<uint32_t>(v);
    }
    return true;
}

bool ParseCharset(std::string text, uint32_t *charSet) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const struct {
        const char *name;
        uint32_t value;
    } names[] = {{"utf-8", CharSetUtf8},         {"utf8", CharSetUtf8},
                 {"latin1", HostCharSetLatin1},  {"latin-1", HostCharSetLatin1},
                 {"iso-8859-1", HostCharSetLatin1}, {"sjis", HostCharSetDbcsJis},
                 {"shift-jis", HostCharSetDbcsJis}, {"shift_jis", HostCharSetDbcsJis},
                 {"gbk", HostCharSetDbcsGbk},    {"big5", HostCharSetDbcsBig5},
                 {"utf-16", CharSetWide16},      {"utf16", CharSetWide16}};
    for (const auto &n : names)
        if (text == n.name) {
            *charSet = n.value;
            return true;
        }
    uint64_t v = 0;
    if (!ParseNumber(text, &v) || v == 0 || v > UINT32_MAX) return false;
    *charSet = static_cast<uint32_t>(v);
    return true;
}

bool ParseLocator(const std::string &text, uint32_t *pos, uint32_t *offset) {
    const size_t colon = text.find(':');
    uint64_t p = 0, o = 0;
    if (colon == std::string::npos || !ParseNumber(text.substr(0, colon), &p) ||
        !ParseNumber(text.substr(colon + 1), &o) || p > UINT32_MAX || o > UINT32_MAX)
        return false;
    *pos = static_cast<uint32_t>(p);
    *offset = static_cast<uint32_t>(o);
    return true;
}

// ---------------------------------------------------------------- output

// Control characters and backslashes in names are shown escaped, as tar does.
std::string Escaped(const std::string &name) {
    std::string out;
    for (unsigned char c : name) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char oct[8];
                std::snprintf(oct, sizeof oct, "\\%03o", c);
                out += oct;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string JsonString(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string LocatorText(const Record &r) {
    return std::to_string(r.pos) + ":" + std::to_string(r.offset);
}

void PrintJson(const std::string &archive, const Record &r) {
    auto orNull = [](bool has, const std::string &value) { return has ? value : std::string("null"); };
    const bool tarFields = r.hasSize; // a single compressed file has only name and locator
    std::printf("{\"archive\":%s,\"record\":%u,\"name\":%s,\"size\":%s,\"mtime\":%s,"
                "\"owner\":%s,\"group\":%s,\"locator\":%s}\n",
                JsonString(archive).c_str(), r.number, JsonString(r.name).c_str(),
                orNull(r.hasSize, std::to_string(r.size)).c_str(),
                orNull(r.hasDate, JsonString(DosToIso8601(r.dosDateTime))).c_str(),
                orNull(tarFields, JsonString(r.owner)).c_str(),
                orNull(tarFields, JsonString(r.group)).c_str(),
                orNull(r.hasLocator, JsonString(LocatorText(r))).c_str());
}

// tar -tv lines: the owner/group and size column widens as wider values come.
class ListPrinter {
public:
    void Print(const Record &r) {
        if (!r.hasSize) {
            std::printf("%4u %s\n", r.number, Escaped(r.name).c_str());
            return;
        }
        const std::string ug = r.owner + "/" + r.group;
        const std::string size = std::to_string(r.size);
        const size_t pad = ug.size() + 1 + size.size();
        if (pad > width_) width_ = pad;
        const std::string iso = DosToIso8601(r.dosDateTime);
        std::printf("%4u %s %*s %s %s %s\n", r.number, ug.c_str(),
                    static_cast<int>(width_ - pad + size.size()), size.c_str(),
                    iso.substr(0, 10).c_str(), iso.substr(11, 5).c_str(), Escaped(r.name).c_str());
    }

private:
    size_t width_ = 19;
};

class ProgressBar {
public:
    ProgressBar(bool enabled, std::string label) : enabled_(enabled), label_(std::move(label)) {}
    ~ProgressBar() {
        if (enabled_ && drawn_) std::fputs("\r\033[K", stderr);
    }
    void Update(uint32_t percent) {
        if (!enabled_ || static_cast<int>(percent) == last_) return;
        last_ = static_cast<int>(percent);
        drawn_ = true;
        constexpr uint32_t Width = 24;
        const uint32_t filled = std::min<uint32_t>(percent, 100) * Width / 100;
        std::string bar(filled, '#');
        bar.append(Width - filled, '.');
        std::fprintf(stderr, "\r%-40.40s [%s] %3u%%", label_.c_str(), bar.c_str(), percent);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    std::string label_;
    int last_ = -1;
    bool drawn_ = false;
};

// ---------------------------------------------------------------- archives

struct Context {
    Args args;
    std::unique_ptr<Module> module;
    uint32_t charSet = 0; // 0: the UTF-8 default
    uint32_t kind = 0;    // 0: detect
    bool progress = false;
};

struct Archive {
    std::string path;
    std::unique_ptr<Stream> stream;
    std::unique_ptr<Session> session;
    int64_t mtime = 0; // of the archive file, for a single compressed file's entry
};

const char *const NotOverwritten = "exists, not overwritten (use --overwrite)";

const char *KindName(uint32_t kind) {
    return kind == RorozKindCompress ? "compress file" : kind == RorozKindTar ? "tar archive" : "file";
}

// Opens the archive the way a host does: detect the kind (unless forced),
// open, declare the section. Returns an exit status; ExitOk when usable.
int OpenArchive(Context &c, const std::string &path, Archive *a) {
    a->path = path;
    a->stream = FileStream(path);
    if (!a->stream) {
        Error(path, std::strerror(errno));
        return ExitUsage;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) a->mtime = st.st_mtime;

    uint32_t kind = c.kind;
    if (kind == 0) {
        HostStream *s = a->stream->get();
        uint8_t head[512];
        uint32_t got = 0;
        s->read(s, head, sizeof head, &got);
        s->seek64(s, 0, 0);
        kind = DetectKind(head, got);
        if (kind == 0) {
            Error(path, "not a tar archive or compress file");
            return ExitUsage;
        }
    }
    a->session = std::make_unique<Session>(*c.module);
    if (!a->session->allocated()) {
        Error(path, "out of memory");
        return ExitFailed;
    }
    const int32_t r = a->session->Open(a->stream->get(), kind, CharSetUtf8, c.charSet);
    switch (r) {
    case 0: break;
    case 14:
        Error(path, "file kind " + std::to_string(kind) + " is not read by the module");
        return ExitUsage;
    case 13: Error(path, "out of memory"); return ExitFailed;
    default:
        Error(path, std::string("damaged archive or not a ") + KindName(kind));
        return ExitFailed;
    }
    a->session->Section();
    return ExitOk;
}

// Lists (all records, or until `enough` says so) and reports damage.
int ListArchive(Archive &a, const std::function<bool()> &enough = nullptr) {
    ListOptions o;
    o.cancel = [&enough] { return interrupted || (enough && enough()); };
    const ListResult r = a.session->List(o);
    if (interrupted) {
        Error(a.path, "interrupted");
        return ExitFailed;
    }
    if (r.result != 0) {
        const size_t n = a.session->records().size();
        const bool readError = std::find(r.errors.begin(), r.errors.end(), 9u) != r.errors.end();
        Error(a.path, std::string(readError ? "damaged archive: read or decoding error"
                                            : "damaged archive: invalid header or unexpected end") +
                          " after " + std::to_string(n) + (n == 1 ? " record" : " records"));
        return ExitFailed;
    }
    return ExitOk;
}

struct Outcome {
    bool ok = false;
    std::string error;
};

// Extracts one entry into fd, with the progress bar and Ctrl-C as cancel.
Outcome ExtractTo(Context &c, Archive &a, const ExtractRequest &req, int fd,
                  const std::string &label) {
    int writeError = 0;
    auto write = [fd, &writeError](const uint8_t *data, uint32_t count) -> uint32_t {
        uint32_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd, data + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeError = n < 0 ? errno : EIO;
                break;
            }
            done += static_cast<uint32_t>(n);
        }
        return done;
    };
    ProgressBar bar(c.progress, label);
    auto progress = [&bar](uint32_t percent, uint64_t, uint64_t) -> int32_t {
        bar.Update(percent);
        return interrupted ? 1 : 0;
    };
    const ExtractResult r = a.session->Extract(req, write, progress);
    Outcome o;
    if (r.result != 0) o.error = "cannot locate the entry in the archive";
    else if (writeError != 0) o.error = std::string("write failed: ") + std::strerror(writeError);
    else if (interrupted) o.error = "interrupted";
    else if (r.failed) o.error = "damaged entry data";
    // Every copy ends with a progress call; none means no entry header was found there.
    else if (r.progress.empty()) o.error = "no entry at that position";
    else o.ok = true;
    return o;
}

// ---------------------------------------------------------------- files

struct Fd {
    int fd;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A temporary file beside the target, so that the target appears only once
// it is complete.
struct TempFile {
    int dir = -1;
    std::string name;
    int fd = -1;

    bool Create(int dirFd) {
        static unsigned counter = 0;
        dir = dirFd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = ".roroz-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
            fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0 || errno != EEXIST) break;
        }
        return fd >= 0;
    }
    // Closes and moves the file to `target`; without `replace` an existing
    // target is kept (EEXIST). A symbolic link at target is replaced, never followed.
    int Commit(const std::string &target, bool replace) {
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0) return errno;
        int r = replace ? ::renameat(dir, name.c_str(), dir, target.c_str())
                        : ::renameat2(dir, name.c_str(), dir, target.c_str(), RENAME_NOREPLACE);
        if (r != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
            // No exclusive rename here: a hard link fails just the same on an existing name.
            r = ::linkat(dir, name.c_str(), dir, target.c_str(), 0);
            if (r == 0) ::unlinkat(dir, name.c_str(), 0);
        }
        if (r != 0) return errno;
        name.clear();
        return 0;
    }
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!name.empty() && dir >= 0) ::unlinkat(dir, name.c_str(), 0);
    }
};

void SetTimes(int fd, int64_t mtime) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
    ::futimens(fd, times);
}

// The path components of an archive name, or the reason it is refused.
std::string SplitSafe(const std::string &name, std::vector<std::string> *parts) {
    if (name.empty()) return "empty name";
    if (name[0] == '/') return "absolute name refused";
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..") return "name with a '..' component refused";
        if (!part.empty() && part != ".") parts->push_back(part);
        start = end + 1;
    }
    if (parts->empty()) return "name without a file component";
    return "";
}

// Opens (creating as needed) the directory of parts[0..n-2] below root,
// never following a symbolic link. Returns the fd or -1 with *error set.
int OpenParent(int root, const std::vector<std::string> &parts, std::string *error) {
    int dir = ::dup(root);
    std::string walked;
    for (size_t i = 0; i + 1 < parts.size() && dir >= 0; ++i) {
        walked += (walked.empty() ? "" : "/") + parts[i];
        if (::mkdirat(dir, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
            *error = "cannot create directory " + walked + ": " + std::strerror(errno);
            ::close(dir);
            return -1;
        }
        const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(dir);
        if (next < 0) {
            *error = walked + (saved == ELOOP || saved == ENOTDIR
                                   ? ": not a directory (a symbolic link is not followed)"
                                   : std::string(": ") + std::strerror(saved));
            return -1;
        }
        dir = next;
    }
    return dir;
}

// ---------------------------------------------------------------- commands

int CommandList(Context &c) {
    if (c.args.operands.empty()) return Usage("list: no archive given", "list");
    int status = ExitOk;
    const bool headed = c.args.operands.size() > 1 && !c.args.json;
    bool first = true;
    for (const std::string &path : c.args.operands) {
        if (interrupted) break;
        if (headed) std::printf("%s%s:\n", first ? "" : "\n", path.c_str());
        first = false;
        std::fflush(stdout);
        Archive a;
        int s = OpenArchive(c, path, &a);
        if (s == ExitOk) {
            s = ListArchive(a);
            ListPrinter printer;
            for (const Record &r : a.session->records())
                c.args.json ? PrintJson(path, r) : printer.Print(r);
        }
        std::fflush(stdout);
        status = std::max(status, s);
    }
    if (std::ferror(stdout)) {
        Error("", "write error on standard output");
        status = std::max<int>(status, ExitFailed);
    }
    return status;
}

int CommandCat(Context &c) {
    const std::vector<std::string> &ops = c.args.operands;
    const int ways = (ops.size() == 2) + !c.args.name.empty() + !c.args.locator.empty();
    if (ops.empty()) return Usage("cat: no archive given", "cat");
    if (ops.size() > 2 || ways != 1)
        return Usage("cat: give exactly one of RECORD, --name PATH, --locator POS:OFFSET", "cat");
    ExtractRequest req{};
    uint64_t number = 0;
    if (ops.size() == 2 && (!ParseNumber(ops[1], &number) || number > UINT32_MAX))
        return Usage("cat: '" + ops[1] + "' is not a record number", "cat");
    if (!c.args.locator.empty() && !ParseLocator(c.args.locator, &req.pos, &req.offset))
        return Usage("cat: '" + c.args.locator + "' is not a locator POS:OFFSET", "cat");

    Archive a;
    const std::string &path = ops[0];
    if (const int s = OpenArchive(c, path, &a); s != ExitOk) return s;
    std::string label = path;
    if (!c.args.locator.empty()) {
        req.flags = ExtractByPosition;
        label = "entry at " + c.args.locator;
    } else {
        Session &s = *a.session;
        const bool byName = !c.args.name.empty();
        // By number, listing stops as soon as the record is known.
        const int listed = ListArchive(a, [&] { return !byName && s.records().size() > number; });
        const std::vector<Record> &records = s.records();
        const Record *found = nullptr;
        for (const Record &r : records)
            if (byName ? r.name == c.args.name : r.number == number) found = &r;
        if (!found) {
            if (listed == ExitOk)
                Error(path, byName ? c.args.name + ": not found in archive"
                                   : "no record " + ops[1] + " (the archive has " +
                                         std::to_string(records.size()) + ")");
            return ExitFailed;
        }
        req.recordNumber = found->number;
        label = found->name;
    }

    if (c.args.output.empty()) {
        const Outcome o = ExtractTo(c, a, req, STDOUT_FILENO, label);
        if (!o.ok) Error(path, label + ": " + o.error);
        return o.ok ? ExitOk : ExitFailed;
    }
    const std::string &out = c.args.output;
    const size_t slash = out.find_last_of('/');
    const std::string dirName = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
    const Fd dir{::open(dirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    TempFile tmp;
    if (dir.fd < 0 || !tmp.Create(dir.fd)) {
        Error(out, std::strerror(errno));
        return ExitUsage;
    }
    Outcome o = ExtractTo(c, a, req, tmp.fd, label);
    if (o.ok) {
        if (const int e = tmp.Commit(out.substr(slash == std::string::npos ? 0 : slash + 1), true)) {
            o.ok = false;
            o.error = std::string("cannot write ") + out + ": " + std::strerror(e);
        }
    }
    if (!o.ok) Error(path, label + ": " + o.error);
    return o.ok ? ExitOk : ExitFailed; // an uncommitted file is removed by ~TempFile
}

bool Selected(const std::string &name, const std::vector<std::string> &wanted, std::vector<bool> *used) {
    if (wanted.empty()) return true;
    bool hit = false;
    for (size_t i = 0; i < wanted.size(); ++i) {
        std::string w = wanted[i];
        while (w.size() > 1 && w.back() == '/') w.pop_back();
        if (name == w || (name.size() > w.size() && name.compare(0, w.size(), w) == 0 && name[w.size()] == '/')) {
            (*used)[i] = true;
            hit = true;
        }
    }
    return hit;
}

int CommandExtract(Context &c) {
    if (c.args.operands.empty()) return Usage("extract: no archive given", "extract");
    const std::string &path = c.args.operands[0];
    const std::vector<std::string> wanted(c.args.operands.begin() + 1, c.args.operands.end());
    const int root = ::open(c.args.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        Error(c.args.directory, std::strerror(errno));
        return ExitUsage;
    }
    Archive a;
    int status = OpenArchive(c, path, &a);
    if (status != ExitOk) {
        ::close(root);
        return status;
    }
    status = ListArchive(a); // what was listed is still extracted
    std::vector<bool> used(wanted.size(), false);
    std::set<std::string> written; // a later entry of the same name replaces an earlier one
    for (const Record &r : a.session->records()) {
        if (interrupted) break;
        if (!Selected(r.name, wanted, &used)) continue;
        auto warn = [&](const std::string &what) {
            Error(path, Escaped(r.name) + ": " + what);
            status = std::max<int>(status, ExitFailed);
        };
        std::vector<std::string> parts;
        if (const std::string refused = SplitSafe(r.name, &parts); !refused.empty()) {
            warn(refused);
            continue;
        }
        std::string error;
        const int dir = OpenParent(root, parts, &error);
        if (dir < 0) {
            warn(error);
            continue;
        }
        std::string relative;
        for (const std::string &p : parts) relative += (relative.empty() ? "" : "/") + p;
        const std::string &leaf = parts.back();
        const bool replace = c.args.overwrite || written.count(relative) != 0;
        struct stat st {};
        const bool exists = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && S_ISDIR(st.st_mode)) warn("a directory of that name exists");
        else if (exists && !replace) warn(NotOverwritten);
        else {
            TempFile tmp;
            if (!tmp.Create(dir)) {
                warn(std::string("cannot create a file: ") + std::strerror(errno));
            } else {
                ExtractRequest req{};
                req.recordNumber = r.number;
                const Outcome o = ExtractTo(c, a, req, tmp.fd, r.name);
                if (!o.ok) {
                    warn(o.error);
                } else {
                    SetTimes(tmp.fd, r.hasDate ? DosToUnix(r.dosDateTime) : a.mtime);
                    const int e = tmp.Commit(leaf, replace);
                    if (e == EEXIST) warn(NotOverwritten);
                    else if (e != 0) warn(std::string("cannot write: ") + std::strerror(e));
                    else written.insert(relative);
                }
            }
        }
        ::close(dir);
    }
    for (size_t i = 0; i < wanted.size(); ++i)
        if (!used[i] && !interrupted) {
            Error(path, wanted[i] + ": not found in archive");
            status = std::max<int>(status, ExitFailed);
        }
    if (interrupted && status == ExitOk) status = ExitFailed;
    ::close(root);
    return status;
}

int PrintVersion(const Module &m) {
    const ModuleFacts f = DescribeModule(m);
    std::printf("roroz %s\n", ROROZ_VERSION);
    std::printf("module: %s\n", m.path.c_str());
    std::printf("module version: %s\n", f.marker.empty() ? "(none)" : f.marker.c_str());
    std::printf("module built: %s %s\n", f.buildDate.c_str(), f.buildTime.c_str());
    for (const KindRecord &k : f.kinds)
        std::printf("file kind %u: %s (class %u)\n", k.fileKind, k.typeName.c_str(), k.kindClass);
    std::printf("sizes: position record %u, instance data %u, tables %u bytes\n", f.saveDataSize,
                f.dataAreaSize, f.zInitSize);
    return ExitOk;
}

const char *HelpFor(const std::string &command) {
    if (command == "list") return ListHelp;
    if (command == "cat") return CatHelp;
    if (command == "extract") return ExtractHelp;
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    Context c;
    if (const std::string e = Parse(argc, argv, &c.args); !e.empty()) {
        const char *cmd = HelpFor(c.args.command) ? c.args.command.c_str() : nullptr;
        return Usage(e, cmd);
    }
    Args &args = c.args;
    if (args.command == "help") {
        const char *h = args.operands.empty() ? MainHelp : HelpFor(args.operands[0]);
        if (!h) return Usage("help: no command '" + args.operands[0] + "'", nullptr);
        std::fputs(h, stdout);
        return ExitOk;
    }
    if (args.help) {
        const char *h = args.command.empty() ? MainHelp : HelpFor(args.command);
        if (!h) return Usage("no command '" + args.command + "'", nullptr);
        std::fputs(h, stdout);
        return ExitOk;
    }
    if (args.command.empty() && !args.version) return Usage("no command given", nullptr);
    if (!args.version && !HelpFor(args.command))
        return Usage("no command '" + args.command + "'", nullptr);
    if (!args.kind.empty() && !ParseKind(args.kind, &c.kind))
        return Usage("'" + args.kind + "' is not a file kind (tar, compress or a number)", nullptr);
    if (!args.charset.empty() && !ParseCharset(args.charset, &c.charSet))
        return Usage("'" + args.charset + "' is not a character set", nullptr);

    std::string error;
    c.module = LoadModule(args.module, &error);
    if (!c.module) {
        Error("", error);
        return ExitUsage;
    }
    if (args.version) return PrintVersion(*c.module);

    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    c.progress = !args.quiet && isatty(STDERR_FILENO);

    if (args.command == "list") return CommandList(c);
    if (args.command == "cat") return CommandCat(c);
    return CommandExtract(c);
}
