// roroz list: every record printed and flushed as the module emits it.

#include <chrono>
#include <cstdio>

#include "session.h"
#include "commands.h"
#include "output.h"

namespace roroz::tool {

namespace {

int List(Context &c) {
    if (c.args.operands.empty()) return Usage("list: no archive given", "list");
    int status = ExitOk;
    const bool headed = c.args.operands.size() > 1 && !c.args.json;
    bool first = true;
    for (const std::string &operand : c.args.operands) {
        if (interrupted) break;
        if (headed) std::printf("%s%s:\n", first ? "" : "\n", operand.c_str());
        first = false;
        std::fflush(stdout);
        Input in;
        Archive a;
        int s = in.Open(operand, c);
        if (s == ExitOk) s = OpenArchive(c, in, &a);
        if (s == ExitOk) {
            Progress progress(c.progress, a.size);
            TablePrinter table;
            bool writeFailed = false;
            std::string error;
            // Lines go out while the module still reads, but a long listing
            // is not a write per line: at most 20 flushes a second, unless
            // the progress line shares the terminal.
            auto flushed = std::chrono::steady_clock::time_point();
            s = ListArchive(a, [&](const roroz::host::Record &r) {
                progress.Clear();
                const std::string line = c.args.json ? JsonLine(operand, r) : table.Line(r);
                std::fwrite(line.data(), 1, line.size(), stdout);
                const auto now = std::chrono::steady_clock::now();
                if (c.progress || now - flushed >= std::chrono::milliseconds(50)) {
                    flushed = now;
                    writeFailed = std::fflush(stdout) != 0;
                }
                writeFailed = writeFailed || std::ferror(stdout);
                progress.Update(a.Position());
                return writeFailed;
            }, &error, true);
            writeFailed = std::fflush(stdout) != 0 || writeFailed;
            progress.Clear();
            if (writeFailed) {
                Error("", "write error on standard output");
                s = ExitFailed;
            } else if (!error.empty()) {
                Error(operand, error);
            }
        }
        status = std::max(status, s);
        if (s == ExitInterrupted) break;
    }
    if (std::ferror(stdout) && status != ExitFailed) {
        Error("", "write error on standard output");
        status = std::max<int>(status, ExitFailed);
    }
    return interrupted ? ExitInterrupted : status;
}

} // namespace

int CommandList(Context &c) {
    return Guarded([&] { return List(c); });
}

} // namespace roroz::tool
