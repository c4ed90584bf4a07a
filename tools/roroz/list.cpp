// roroz list: every record printed and flushed as the module emits it.
//
// Without a progress line, the lines are made and written on a thread of
// their own, a bounded number of records behind the reading, so that the
// module's decoding does not wait for the formatting and the output:
// 'compress -dc | tar -t' overlaps the two in the same way. A table of a
// tar inside a compress file is read with its decoding on a thread of its
// own too (overlap.h).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "channel.h"
#include "commands.h"
#include "output.h"
#include "overlap.h"
#include "session.h"

namespace roroz::tool {

namespace {

using roroz::host::Record;

// Records cross to the printing thread in batches, a lock for many of them;
// a record whose entry takes long to pass over goes at once, so that its line
// is not held back while the module reads on.
struct Batch {
    std::vector<Record> records;
    size_t weight = 0;
};
size_t Weight(const Batch &b) { return b.weight; }
constexpr size_t BatchRecords = 128, BatchWeight = 64;
constexpr uint64_t LongEntry = 1024 * 1024;
constexpr size_t RecordsAhead = 1024;

// Lines go out while the module still reads, but a long listing is not a
// write per line: at most 20 flushes a second, unless the progress line
// shares the terminal.
class LineWriter {
public:
    LineWriter(const Context &c, const std::string &operand) : c_(c), operand_(operand) {}
    // False once standard output has failed.
    bool Write(const Record &r) {
        const std::string line = c_.args.json ? JsonLine(operand_, r) : table_.Line(r);
        std::fwrite(line.data(), 1, line.size(), stdout);
        const auto now = std::chrono::steady_clock::now();
        if (c_.progress || now - flushed_ >= std::chrono::milliseconds(50)) {
            flushed_ = now;
            failed_ = std::fflush(stdout) != 0 || failed_;
        }
        failed_ = failed_ || std::ferror(stdout);
        return !failed_;
    }
    bool Finish() {
        failed_ = std::fflush(stdout) != 0 || failed_;
        return !failed_;
    }

private:
    const Context &c_;
    const std::string &operand_;
    TablePrinter table_;
    std::chrono::steady_clock::time_point flushed_{};
    bool failed_ = false;
};

// Lists one opened archive; *writeFailed tells a failed standard output.
int ListOne(Context &c, const std::string &operand, const Input &in, Archive &a, bool *writeFailed,
            std::string *error) {
    LineWriter lines(c, operand);
    if (c.progress) {
        Progress progress(c.progress, a.size);
        const int s = ListArchive(a, [&](Record &r) {
            progress.Clear();
            const bool ok = lines.Write(r);
            progress.Update(a.Position());
            return !ok;
        }, error, true);
        progress.Clear();
        *writeFailed = !lines.Finish();
        return s;
    }
    Channel<Batch> queue(RecordsAhead);
    std::atomic<bool> failed{false};
    std::exception_ptr fatal;
    std::thread printer([&] {
        try {
            Batch b;
            while (!failed && queue.Pop(&b)) {
                for (const Record &r : b.records) {
                    if (interrupted) break; // the rest is not wanted
                    if (!lines.Write(r)) {
                        failed = true;
                        break;
                    }
                }
            }
            if (!lines.Finish()) failed = true;
        } catch (...) {
            fatal = std::current_exception();
            failed = true;
        }
        queue.Stop();
    });
    int s = ExitFailed;
    Batch pending;
    pending.records.reserve(BatchRecords);
    auto send = [&] {
        const bool sent = queue.Push(std::move(pending), true); // a batch is worth a wake
        pending = Batch();
        pending.records.reserve(BatchRecords);
        return sent;
    };
    auto sink = [&](Record &r) {
        if (failed) return true;
        const bool urgent = !r.hasSize || r.size >= LongEntry;
        pending.weight += tool::Weight(r);
        pending.records.push_back(std::move(r));
        if (urgent || pending.records.size() >= BatchRecords || pending.weight >= BatchWeight) return !send();
        return false;
    };
    try {
        s = ListTable(c, in, a, sink, error);
        if (!pending.records.empty()) send();
    } catch (...) {
        queue.Stop();
        queue.Close();
        printer.join();
        throw;
    }
    queue.Close();
    printer.join();
    if (fatal) std::rethrow_exception(fatal);
    *writeFailed = failed;
    return s;
}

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
            bool writeFailed = false;
            std::string error;
            s = ListOne(c, operand, in, a, &writeFailed, &error);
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
