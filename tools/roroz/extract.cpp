// roroz extract: the regular files of an archive below a directory, in one
// pass over the archive.
//
// Two instances of the module read the archive, each straight through: one
// lists, the other copies out each listed entry by its locator as soon as it
// is listed. For compressed input the listing has to decode an entry's data
// to find the next header, so it runs on a thread of its own, a bounded
// number of records ahead; the copy then never seeks back, and each entry is
// written while the next ones are found.

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "archive.h"
#include "commands.h"
#include "output.h"

namespace roroz::tool {

using roroz::host::Record;

namespace {

const char *const NotOverwritten = "exists, not overwritten (use --overwrite)";

// Records from the listing thread to the copying one.
class RecordQueue {
public:
    static constexpr size_t Ahead = 256;

    // Listing side: false when the copy side has stopped.
    bool Push(const Record &r) {
        std::unique_lock<std::mutex> lock(m_);
        roomy_.wait(lock, [&] { return stopped_ || items_.size() < Ahead; });
        if (stopped_) return false;
        items_.push_back(r);
        ready_.notify_one();
        return true;
    }
    void Close(int status, std::string error) {
        std::lock_guard<std::mutex> lock(m_);
        closed_ = true;
        status_ = status;
        error_ = std::move(error);
        ready_.notify_one();
    }
    // Copy side: false once the listing has ended and everything was taken.
    bool Pop(Record *r) {
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return false;
        *r = std::move(items_.front());
        items_.pop_front();
        roomy_.notify_one();
        return true;
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(m_);
        stopped_ = true;
        roomy_.notify_one();
    }
    int status() const { return status_; }
    const std::string &error() const { return error_; }

private:
    std::mutex m_;
    std::condition_variable ready_, roomy_;
    std::deque<Record> items_;
    bool closed_ = false, stopped_ = false;
    int status_ = ExitOk;
    std::string error_;
};

struct Extraction {
    Context &c;
    Archive &reader;
    int root;
    size_t strip;
    Progress &progress;
    std::vector<std::string> wanted;
    std::vector<bool> used;
    std::set<std::string> written; // a later entry of the same name replaces an earlier one
    int status = ExitOk;

    bool Selected(const std::string &name) {
        if (wanted.empty()) return true;
        bool hit = false;
        for (size_t i = 0; i < wanted.size(); ++i)
            if (Matches(wanted[i], name)) {
                used[i] = true;
                hit = true;
            }
        return hit;
    }

    void Warn(const Record &r, const std::string &what) {
        progress.Clear();
        Error(reader.label, Escaped(r.name) + ": " + what);
        status = std::max<int>(status, ExitFailed);
    }

    void One(const Record &r) {
        if (!Selected(r.name)) return;
        std::vector<std::string> parts;
        if (const std::string refused = SplitSafe(r.name, &parts); !refused.empty()) return Warn(r, refused);
        if (strip > 0) {
            if (parts.size() <= strip) return; // as tar: nothing is left of the name
            parts.erase(parts.begin(), parts.begin() + static_cast<long>(strip));
        }
        if (!r.hasLocator) return Warn(r, "the module gave no position for the entry");
        std::string error;
        const Fd dir = OpenParent(root, parts, &error);
        if (!dir.valid()) return Warn(r, error);
        std::string relative;
        for (const std::string &p : parts) relative += (relative.empty() ? "" : "/") + p;
        const std::string &leaf = parts.back();
        const bool replace = c.args.overwrite || written.count(relative) != 0;
        struct stat st {};
        const bool exists = ::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && S_ISDIR(st.st_mode)) return Warn(r, "a directory of that name exists");
        if (exists && !replace) return Warn(r, NotOverwritten);
        TempFile tmp;
        if (!tmp.Create(dir.get())) return Warn(r, std::string("cannot create a file: ") + std::strerror(errno));
        ExtractRequest req{};
        req.flags = ExtractByPosition;
        req.pos = r.pos;
        req.offset = r.offset;
        const Outcome o = ExtractTo(reader, req, tmp.fd(), &progress, Escaped(r.name));
        if (!o.ok) return Warn(r, o.error);
        SetTimes(tmp.fd(), r.hasDate ? roroz::host::DosToUnix(r.dosDateTime) : reader.mtime);
        const int e = tmp.Commit(leaf, replace);
        if (e == EEXIST) return Warn(r, NotOverwritten);
        if (e != 0) return Warn(r, std::string("cannot write: ") + std::strerror(e));
        written.insert(relative);
    }
};

} // namespace

int CommandExtract(Context &c) {
    if (c.args.operands.empty()) return Usage("extract: no archive given", "extract");
    uint64_t strip = 0;
    if (!c.args.strip.empty() && (!ParseNumber(c.args.strip, &strip) || strip > 4096))
        return Usage("extract: '" + c.args.strip + "' is not a number of components", "extract");
    const std::string &path = c.args.operands[0];
    const Fd root(::open(c.args.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        Error(c.args.directory, std::strerror(errno));
        return ExitUsage;
    }
    Input in;
    Archive lister, reader;
    if (const int s = in.Open(path); s != ExitOk) return s;
    if (const int s = OpenArchive(c, in, &lister); s != ExitOk) return s;
    if (const int s = OpenArchive(c, in, &reader); s != ExitOk) return s;

    Progress progress(c.progress, in.size);
    Extraction x{c, reader, root.get(), static_cast<size_t>(strip), progress,
                 std::vector<std::string>(c.args.operands.begin() + 1, c.args.operands.end()), {}, {}};
    x.used.assign(x.wanted.size(), false);

    RecordQueue queue;
    std::thread listing([&] {
        std::string error;
        const int s = ListArchive(lister, [&](const Record &r) { return !queue.Push(r); }, &error);
        queue.Close(s, std::move(error));
    });
    for (Record r; !interrupted && queue.Pop(&r);) {
        x.One(r);
        if (!interrupted) progress.Update(reader.Position());
    }
    queue.Stop();
    listing.join();
    progress.Clear();

    int status = x.status;
    if (!queue.error().empty() && !interrupted) Error(path, queue.error());
    status = std::max(status, queue.status());
    for (size_t i = 0; i < x.wanted.size(); ++i)
        if (!x.used[i] && !interrupted) {
            Error(path, x.wanted[i] + ": not found in archive");
            status = std::max<int>(status, ExitFailed);
        }
    return interrupted ? ExitInterrupted : status;
}

} // namespace roroz::tool
