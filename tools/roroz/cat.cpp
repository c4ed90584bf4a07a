// roroz cat: one entry's bytes to standard output or to a file.

#include "session.h"
#include "commands.h"
#include "output.h"

namespace roroz::tool {

using roroz::host::Record;

namespace {

int Cat(Context &c) {
    const std::vector<std::string> &ops = c.args.operands;
    const int ways = (ops.size() == 2) + !c.args.name.empty() + !c.args.locator.empty();
    if (ops.empty()) return Usage("cat: no archive given", "cat");
    if (ops.size() > 2 || ways != 1)
        return Usage("cat: give exactly one of RECORD, --name PATTERN, --locator POS:OFFSET", "cat");
    ExtractRequest req{};
    uint64_t number = 0;
    if (ops.size() == 2 && (!ParseNumber(ops[1], &number) || number > UINT32_MAX))
        return Usage("cat: '" + ops[1] + "' is not a record number", "cat");
    if (!c.args.locator.empty() && !ParseLocator(c.args.locator, &req.pos, &req.offset))
        return Usage("cat: '" + c.args.locator + "' is not a locator POS:OFFSET", "cat");

    const std::string &path = ops[0];
    Input in;
    Archive a;
    if (const int s = in.Open(path, c); s != ExitOk) return s;
    if (const int s = OpenArchive(c, in, &a); s != ExitOk) return s;
    Progress progress(c.progress, a.size);
    std::string label = path;
    if (!c.args.locator.empty()) {
        req.flags = ExtractByPosition;
        label = "entry at " + c.args.locator;
    } else {
        const bool byName = !c.args.name.empty();
        bool found = false;
        std::string error;
        // Listing stops as soon as the record is known: by name, the first
        // match, as 'tar -xOf ARCHIVE NAME --occurrence' takes it.
        const int listed = ListArchive(a, [&](const Record &r) {
            progress.Update(a.Position());
            if (byName ? Matches(c.args.name, r.name) : r.number == number) {
                found = true;
                req.recordNumber = r.number;
                label = Escaped(r.name);
            }
            return found;
        }, &error);
        progress.Clear();
        if (!error.empty()) Error(path, error);
        if (listed == ExitInterrupted) return listed;
        if (!found) {
            if (listed == ExitOk)
                Error(path, byName ? c.args.name + ": not found in archive"
                                   : "no record " + ops[1] + " (the archive has " +
                                         std::to_string(a.listed) + ")");
            return ExitFailed;
        }
    }

    OutputFile out;
    if (!c.args.output.empty()) {
        if (const std::string e = out.Open(c.args.output); !e.empty()) {
            Error(c.args.output, e);
            return ExitUsage;
        }
    } else {
        out.Open("-");
    }
    uint64_t delivered = 0;
    Outcome o = ExtractWith(a, req, [&](const uint8_t *data, uint32_t count) {
        delivered += count;
        return WriteAll(out.fd(), data, count);
    }, &progress, label);
    progress.Clear();
    if (o.ok) {
        if (std::string e = out.Finish(); !e.empty()) {
            o.ok = false;
            o.error = std::move(e);
        }
    }
    // A locator that leads to nothing the module can copy (past the end,
    // inside an entry's data, at a directory) names no entry.
    if (!o.ok && !interrupted && delivered == 0 && !c.args.locator.empty())
        Error(path, "no entry at " + c.args.locator);
    else if (!o.ok)
        Error(path, label + ": " + o.error);
    if (interrupted) return ExitInterrupted;
    return o.ok ? ExitOk : ExitFailed; // an unfinished temporary file is removed with `out`
}

} // namespace

int CommandCat(Context &c) {
    return Guarded([&] { return Cat(c); });
}

} // namespace roroz::tool
