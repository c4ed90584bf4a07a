// What every command shares: the loaded module, the input, opening an
// archive through the reference host, listing it record by record as the
// module emits them, and copying one entry out.
#ifndef ROROZ_TOOL_SESSION_H
#define ROROZ_TOOL_SESSION_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs.h"
#include "options.h"
#include "progress.h"
#include "roroz/roroz_host.h"

namespace roroz::tool {

// Set by SIGINT and SIGTERM; every listing break and every copied chunk looks at it.
extern std::atomic<int> interrupted;

struct Context {
    Args args;
    std::unique_ptr<roroz::host::Module> module;
    uint32_t charSet = 0; // 0: the UTF-8 default
    uint32_t kind = 0;    // 0: detect
    bool progress = false;
};

// The bytes of one ARCHIVE operand: the file itself, or, for '-' and
// anything that cannot seek, a copy in a temporary file that is unlinked at
// once, so that nothing is left behind however the tool ends.
class Input {
public:
    // Returns ExitOk, or an exit status once the error is reported. Input
    // that is no archive is refused before any of it is copied, unless
    // c.kind names the kind.
    int Open(const std::string &operand, const Context &c);
    // The first block of the bytes (fewer at a short end).
    std::vector<uint8_t> Head() const;
    // A stream of its own over the bytes (each instance reads through its own).
    std::unique_ptr<roroz::host::Stream> NewStream() const;

    std::string label;  // for messages: the operand
    std::string name;   // the archive's own name, as the module asks it
    uint64_t size = 0;
    int64_t mtime = 0;  // of the file, for a single compressed file's entry

private:
    Fd fd_;
};

struct Archive {
    std::string label;
    uint64_t size = 0;
    int64_t mtime = 0;
    std::unique_ptr<roroz::host::Stream> stream;   // outlives the session
    std::unique_ptr<roroz::host::Session> session;
    uint32_t listed = 0; // records ListArchive has handed on
    // How far into the archive the reading is.
    uint64_t Position() const { return stream->stats.furthest; }
};

// A file that roroz does not read, told by its first bytes: its name
// ("a gzip file"), and the command that turns it into a stream roroz reads
// (null for none). Both null when the bytes are of nothing known.
struct ForeignFormat {
    const char *name = nullptr;
    const char *decompress = nullptr;
};
ForeignFormat NameForeignFormat(const uint8_t *head, size_t size);

// The message for input that is neither a tar archive nor a compress file,
// naming what it is where its first bytes tell, with the way round through
// a pipe where there is one: "a gzip file, ...; try: gzip -dc F | roroz list -".
std::string NotAnArchive(const uint8_t *head, size_t size, const std::string &operand, const std::string &command);

// Opens the archive the way a host does: detect the kind (unless forced),
// open, declare the section. Returns ExitOk when usable, else an exit status
// once the error is reported.
int OpenArchive(const Context &c, const Input &in, Archive *a);

// Lists the archive, handing every record to `each` as soon as the module
// has emitted it, and keeping none (`each` may move from it); `each`
// answers true to stop. Returns an exit status; a
// damage or an interrupt goes to *error (reported by the caller), a stop
// asked by `each` is ExitOk.
// With `forget`, the module's table of record positions is emptied page by
// page (memory that would grow with every record): the records are then
// found again only by their locators.
int ListArchive(Archive &a, const std::function<bool(roroz::host::Record &)> &each,
                std::string *error, bool forget = false);

struct Outcome {
    bool ok = false;
    bool dropped = false; // `drop` cancelled the copy
    std::string error;
};

// Copies one entry to `write` (which answers 0 or an errno value), with the
// progress line and Ctrl-C as a cancel. `drop`, asked at every progress call,
// answers true once the bytes are no longer wanted (the file was refused):
// the copy is then cancelled, so that nothing more of the entry is read.
Outcome ExtractWith(Archive &a, const ExtractRequest &req,
                    const std::function<int(const uint8_t *, uint32_t)> &write, Progress *progress,
                    const std::string &entry, const std::function<bool()> &drop = nullptr);

// Runs a command; a fatal error it throws (memory above all) ends it with a
// message and ExitFailed, once the unwinding has removed its unfinished files.
int Guarded(const std::function<int()> &command);

// A shell wildcard of tar's --wildcards: it matches the whole name, or a
// leading part of it that ends before a '/', so that a directory selects
// the files below it; '*' also matches '/'.
bool Matches(const std::string &pattern, const std::string &name);

} // namespace roroz::tool

#endif
