// roroz extract: the regular files of an archive below a directory, in one
// pass over the archive.
//
// Two instances of the module read the archive, each straight through: one
// lists, the other copies out each listed entry by its locator as soon as it
// is listed, so the copy never seeks back. For compressed input the listing
// has to decode an entry's data to find the next header, so it runs on a
// thread of its own, a bounded number of records ahead. A third thread does
// the file system work (directories, the temporary file, writes, rename), so
// that decoding and writing overlap as they do in 'compress -dc | tar -x'.
//
// Nothing is kept longer than needed: a record lives until its entry is
// written, and only the inode number of each written file stays, so that a
// later entry of the same name may replace it. Whole chunks of zeros are not written but
// left as holes, and the file gets its length at the end, as tar does for a
// sparse file; a file the target cannot hold at its full length is refused
// before the copy starts, and a refused entry's copy is cancelled.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "channel.h"
#include "commands.h"
#include "session.h"
#include "output.h"

namespace roroz::tool {

using roroz::host::Record;

namespace {

const char *const NotOverwritten = "exists, not overwritten (use --overwrite)";

// What the copying thread hands the writing one: bytes of an entry and
// where they go in the file, the first piece also with its record and name
// parts, the last also with the outcome of the copy and the file's length.
// A small entry is one piece; a larger one begins with a piece of no bytes,
// so that the writer can refuse it before much of it is read.
struct Piece {
    bool begins = false;
    uint64_t serial = 0;             // the entry's number among those begun
    Record record;                   // when it begins
    std::vector<std::string> parts;  // when it begins
    uint64_t at = 0;                 // the file offset of bytes[0]
    std::vector<uint8_t> bytes;
    bool ends = false;
    Outcome outcome;                 // when it ends
    uint64_t length = 0;             // when it ends: the bytes the copy delivered
};

constexpr size_t PieceBytes = 128 * 1024; // bytes gathered before they cross threads
constexpr size_t SinkWriteMax = 8192;     // the most the module hands the sink at once

// A piece without bytes still holds its record: an empty file counts as a few hundred bytes.
size_t Weight(const Piece &p) {
    // The name twice (record and parts), and twice again for what the writer holds of it.
    return 512 + p.bytes.capacity() + (p.begins ? 4 * p.record.name.size() + p.record.owner.size() : 0);
}

// How far each side may run ahead: the listing by records, the copy by the
// room its queued buffers take, so that a run of small files (a file to
// create for each) does not hold up the decoding while the writer catches up.
constexpr size_t RecordsAhead = 1024;
constexpr size_t BytesAhead = 8 * 1024 * 1024;

// The byte buffers go back and forth between the two threads instead of
// being allocated for each piece: memory that stays mapped and in the
// caches, where fresh memory would be faulted in and zeroed for every piece.
class Buffers {
public:
    std::vector<uint8_t> Take() {
        std::lock_guard<std::mutex> lock(m_);
        if (spare_.empty()) {
            std::vector<uint8_t> fresh;
            fresh.reserve(PieceBytes + SinkWriteMax); // a piece ends with the write that reaches PieceBytes
            return fresh;
        }
        std::vector<uint8_t> b = std::move(spare_.back());
        spare_.pop_back();
        return b;
    }
    void Give(std::vector<uint8_t> &&b) {
        if (b.capacity() < PieceBytes) return;
        b.clear();
        std::lock_guard<std::mutex> lock(m_);
        if (spare_.size() < BytesAhead / PieceBytes + 2) spare_.push_back(std::move(b));
    }

private:
    std::mutex m_;
    std::vector<std::vector<uint8_t>> spare_;
};

bool AllZero(const uint8_t *data, size_t count) {
    static const uint8_t zeros[SinkWriteMax] = {};
    while (count > 0) {
        const size_t n = std::min(count, sizeof zeros);
        if (std::memcmp(data, zeros, n) != 0) return false;
        data += n;
        count -= n;
    }
    return true;
}

// The files written so far, by file system and inode number, in buckets
// that grow a little at a time: 8 bytes and some slack a file, and no large
// block to move. A name that exists is replaced only when it is one of
// these, so that no name of the archive, however chosen, can stand for a
// file that was there before.
class WrittenFiles {
public:
    void Insert(const struct stat &st) {
        if (Has(st)) return;
        Buckets *d = Device(st.st_dev);
        if (!d) d = &devices_.emplace_back(st.st_dev, Buckets(4096)).second;
        Bucket(*d, st).push_back(static_cast<uint64_t>(st.st_ino));
    }
    bool Has(const struct stat &st) {
        Buckets *d = Device(st.st_dev);
        if (!d) return false;
        const std::vector<uint64_t> &b = Bucket(*d, st);
        return std::find(b.begin(), b.end(), static_cast<uint64_t>(st.st_ino)) != b.end();
    }

private:
    using Buckets = std::vector<std::vector<uint64_t>>;
    // Nearly always one file system; each has its own buckets.
    Buckets *Device(dev_t dev) {
        for (auto &d : devices_)
            if (d.first == dev) return &d.second;
        return nullptr;
    }
    static std::vector<uint64_t> &Bucket(Buckets &d, const struct stat &st) {
        const uint64_t mixed = static_cast<uint64_t>(st.st_ino) * 0x9E3779B97F4A7C15ull;
        return d[mixed >> 52];
    }
    std::vector<std::pair<dev_t, Buckets>> devices_;
};

// Why a file of `size` bytes cannot be made, from the errno of ftruncate.
std::string TooLarge(int error, uint64_t size) {
    struct rlimit limit {};
    if (error == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size > limit.rlim_cur)
        return "file too large for the file size limit (ulimit -f)";
    if (error == EFBIG || error == EINVAL) return "file too large for the target file system";
    return "cannot make a file of " + std::to_string(size) + " bytes: " + std::strerror(error);
}

// The writing side: one entry at a time, into a temporary file that is
// renamed into place only when the copy succeeded.
class Writer {
public:
    Writer(const Context &c, const Archive &reader, int root, Progress &progress)
        : c_(c), reader_(reader), root_(root), progress_(progress) {}

    // After Ctrl-C nothing more is begun or committed: what is still queued
    // is dropped, the file being written removed.
    void Take(Piece &p) {
        if (p.begins) Begin(p);
        if (!p.bytes.empty() && temp_ && writeError_ == 0 && !interrupted) {
            writeError_ = WriteAllAt(temp_->fd(), p.bytes.data(), p.bytes.size(), p.at);
            if (writeError_ != 0) Drop();
            length_ = std::max<uint64_t>(length_, p.at + p.bytes.size());
        }
        if (p.ends) End(p);
    }
    // True once the entry of that serial is refused or failed: its bytes are not wanted.
    bool Dropped(uint64_t serial) const { return dropped_.load(std::memory_order_relaxed) == serial; }
    void Warn(const Record &r, const std::string &what) {
        progress_.Message(reader_.label, Escaped(r.name) + ": " + what);
        std::lock_guard<std::mutex> lock(m_);
        status_ = std::max<int>(status_, ExitFailed);
    }
    int status() {
        std::lock_guard<std::mutex> lock(m_);
        return status_;
    }

private:
    void Drop() { dropped_.store(serial_, std::memory_order_relaxed); }
    void Refuse(const std::string &what) {
        temp_.reset();
        Drop();
        Warn(record_, what);
    }
    void Begin(Piece &p) {
        temp_.reset();
        writeError_ = 0;
        length_ = 0;
        serial_ = p.serial;
        record_ = std::move(p.record);
        parts_ = std::move(p.parts);
        if (interrupted) return Drop();
        // Entries come directory by directory: the parent stays open for the
        // next entry with the same one. An open directory is never a link,
        // whatever later happens to its name.
        if (!dir_.valid() || parts_.size() != dirParts_.size() + 1 ||
            !std::equal(dirParts_.begin(), dirParts_.end(), parts_.begin())) {
            dirParts_.clear();
            std::string error;
            dir_ = OpenParent(root_, parts_, &error);
            if (!dir_.valid()) return Refuse(error);
            dirParts_.assign(parts_.begin(), parts_.end() - 1);
        }
        replace_ = c_.args.overwrite;
        temp_ = std::make_unique<TempFile>();
        // A new file whose bytes are all here is written under its own name
        // at once, as tar does: half the directory work of a temporary file
        // and a rename. Anything else goes through a temporary file.
        if (p.ends && !replace_) {
            if (temp_->CreateNamed(dir_.get(), parts_.back())) return;
            if (errno != EEXIST) return Refuse(std::string("cannot create a file: ") + std::strerror(errno));
        }
        struct stat st {};
        const bool exists = ::fstatat(dir_.get(), parts_.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && S_ISDIR(st.st_mode)) return Refuse("a directory of that name exists");
        // A later entry of a name replaces the file an earlier one wrote.
        if (exists && !replace_) replace_ = S_ISREG(st.st_mode) && written_.Has(st);
        if (exists && !replace_) return Refuse(NotOverwritten);
        if (!temp_->Create(dir_.get())) return Refuse(std::string("cannot create a file: ") + std::strerror(errno));
        // The whole length first: a file the target cannot hold is refused
        // before its bytes are read, and the holes cost nothing.
        if (record_.hasSize && record_.size > 0) {
            if (record_.size > INT64_MAX) return Refuse(TooLarge(EFBIG, record_.size));
            if (::ftruncate(temp_->fd(), static_cast<off_t>(record_.size)) != 0)
                return Refuse(TooLarge(errno, record_.size));
            length_ = record_.size;
        }
    }
    void End(const Piece &p) {
        if (!temp_) return; // refused at its beginning, and said so
        const std::unique_ptr<TempFile> temp = std::move(temp_); // removed unless committed
        const Outcome &o = p.outcome;
        if (writeError_ != 0) return Warn(record_, std::string("write failed: ") + std::strerror(writeError_));
        if (!o.ok) return Warn(record_, o.error);
        if (interrupted) return Warn(record_, "interrupted");
        // The holes after the last bytes written.
        if (length_ != p.length && ::ftruncate(temp->fd(), static_cast<off_t>(p.length)) != 0)
            return Warn(record_, std::string("write failed: ") + std::strerror(errno));
        SetTimes(temp->fd(), record_.hasDate ? roroz::host::DosToUnix(record_.dosDateTime) : reader_.mtime);
        struct stat st {};
        if (::fstat(temp->fd(), &st) != 0) return Warn(record_, std::string("cannot write: ") + std::strerror(errno));
        const int e = temp->Commit(parts_.back(), replace_);
        if (e == EEXIST) return Warn(record_, NotOverwritten);
        if (e != 0) return Warn(record_, std::string("cannot write: ") + std::strerror(e));
        written_.Insert(st);
    }

    const Context &c_;
    const Archive &reader_;
    const int root_;
    Progress &progress_;
    std::mutex m_;
    int status_ = ExitOk;
    // The entry being written.
    Record record_;
    std::vector<std::string> parts_;
    bool replace_ = false;
    Fd dir_;                             // the entry's parent directory
    std::vector<std::string> dirParts_;  // and its name parts
    std::unique_ptr<TempFile> temp_;
    int writeError_ = 0;
    uint64_t length_ = 0;                // of the file as it stands
    uint64_t serial_ = 0;
    std::atomic<uint64_t> dropped_{0};   // the serial of the last entry refused or failed
    WrittenFiles written_; // a later entry of the same name replaces an earlier one
};

} // namespace

namespace {

// Copies one wanted entry by its locator and hands its bytes to the writer
// in pieces; a run of zero chunks becomes a hole, so the bytes before it go
// on their own.
void CopyOut(const Context &c, Archive &reader, Record &&r, Piece &&piece, Channel<Piece> &pieces, Buffers &buffers,
             Writer &writer, Progress &progress) {
    const uint64_t serial = piece.serial;
    ExtractRequest req{};
    req.flags = ExtractByPosition;
    req.pos = r.pos;
    req.offset = r.offset;
    const std::string shown = c.progress ? Escaped(r.name) : std::string(); // for the progress line
    // A small entry gets a buffer of its own size, a larger one the
    // pieces that go round, after a piece that lets the writer say
    // at once whether it takes the entry.
    const size_t small = r.hasSize && r.size < PieceBytes ? static_cast<size_t>(r.size) : 0;
    const bool large = !r.hasSize || r.size >= PieceBytes;
    piece.record = std::move(r);
    bool taken = true; // the writer has not refused the entry nor stopped
    if (large) {
        taken = pieces.Push(std::move(piece), true);
        piece = Piece{};
    }
    uint64_t delivered = 0;
    const Outcome outcome = ExtractWith(reader, req, [&](const uint8_t *data, uint32_t count) {
        const uint64_t at = delivered;
        delivered += count;
        if (!taken) return 0;
        if (AllZero(data, count)) { // a hole: the bytes before it go on their own
            if (!piece.bytes.empty()) {
                taken = pieces.Push(std::move(piece));
                piece = Piece{};
            }
            return 0;
        }
        if (piece.bytes.capacity() == 0) {
            if (small != 0) piece.bytes.reserve(small);
            else piece.bytes = buffers.Take();
        }
        if (piece.bytes.empty()) piece.at = at;
        piece.bytes.insert(piece.bytes.end(), data, data + count);
        if (piece.bytes.size() >= PieceBytes) {
            taken = pieces.Push(std::move(piece));
            piece = Piece{};
        }
        return 0;
    }, &progress, shown, [&] { return !taken || writer.Dropped(serial); });
    piece.ends = true;
    piece.outcome = outcome;
    piece.length = delivered;
    pieces.Push(std::move(piece));
}

// Whether the record is one to write, and under which name parts: the
// operands it matches are marked used, --strip-components is applied, and a
// name or record that cannot be written is said at once.
bool Destination(const Record &r, const std::vector<std::string> &wanted, uint64_t strip, Writer &writer,
                 std::vector<bool> *used, std::vector<std::string> *parts) {
    bool hit = wanted.empty();
    for (size_t i = 0; i < wanted.size(); ++i)
        if (Matches(wanted[i], r.name)) (*used)[i] = hit = true;
    if (!hit) return false;
    if (const std::string refused = SplitSafe(r.name, parts); !refused.empty()) {
        writer.Warn(r, refused);
        return false;
    }
    if (strip > 0) {
        if (parts->size() <= strip) return false; // as tar: nothing is left of the name
        parts->erase(parts->begin(), parts->begin() + static_cast<long>(strip));
    }
    if (!r.hasLocator) {
        writer.Warn(r, "the module gave no position for the entry");
        return false;
    }
    return true;
}

// The three threads, their queues and the one way a fatal error stops them
// all are kept in one function, so that every thread's start, stop and join
// can be read together.
int Extract(Context &c) {
    if (c.args.operands.empty()) return Usage("extract: no archive given", "extract");
    uint64_t strip = 0;
    if (!c.args.strip.empty() && (!ParseNumber(c.args.strip, &strip) || strip > 4096))
        return Usage("extract: '" + c.args.strip + "' is not a number of components", "extract");
    const std::string &path = c.args.operands[0];
    const std::vector<std::string> wanted(c.args.operands.begin() + 1, c.args.operands.end());
    std::vector<bool> used(wanted.size(), false);
    const Fd root(::open(c.args.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        Error(c.args.directory, std::strerror(errno));
        return ExitUsage;
    }
    Input in;
    Archive lister, reader;
    if (const int s = in.Open(path, c); s != ExitOk) return s;
    if (const int s = OpenArchive(c, in, &lister); s != ExitOk) return s;
    if (path == "-" && lister.session->typeName() != "Tar") {
        // A single compressed file is named after the archive, and standard input has no name.
        Error(path, "no name for the decompressed file: use roroz cat - 0 > FILE");
        return ExitUsage;
    }
    if (const int s = OpenArchive(c, in, &reader); s != ExitOk) return s;
    Progress progress(c.progress, in.size);

    // A fatal error of any thread (memory above all) stops all three; the
    // files being written go with the unwinding.
    std::mutex fatalLock;
    std::string fatal;
    std::atomic<bool> stopping{false};
    Channel<Record> records(RecordsAhead);
    Channel<Piece> pieces(BytesAhead);
    auto die = [&](const char *what) {
        {
            std::lock_guard<std::mutex> lock(fatalLock);
            if (fatal.empty()) fatal = what;
        }
        stopping = true;
        records.Stop();
        records.Close();
        pieces.Stop();
        pieces.Close();
    };
    auto guarded = [&](const std::function<void()> &body) {
        try {
            body();
        } catch (const std::bad_alloc &) {
            die("out of memory");
        } catch (const std::exception &e) {
            die(e.what());
        }
    };
    int listStatus = ExitOk;
    std::string listError;
    Buffers buffers;
    Writer writer(c, reader, root.get(), progress);
    std::thread listing, writing;
    guarded([&] {
        listing = std::thread([&] {
            guarded([&] {
                // The record of a large entry goes over at once, so that its copy overlaps its decoding here.
                listStatus = ListArchive(lister, [&](Record &r) {
                    const bool large = !r.hasSize || r.size >= PieceBytes;
                    return !records.Push(std::move(r), large);
                }, &listError, true);
            });
            records.Close();
        });
        writing = std::thread([&] {
            guarded([&] {
                for (Piece p; pieces.Pop(&p);) {
                    writer.Take(p);
                    buffers.Give(std::move(p.bytes));
                }
            });
        });
    });

    uint64_t serial = 0;
    guarded([&] {
        for (Record r; !interrupted && !stopping && records.Pop(&r);) {
            Piece piece;
            piece.begins = true;
            piece.serial = ++serial;
            if (!Destination(r, wanted, strip, writer, &used, &piece.parts)) continue;
            CopyOut(c, reader, std::move(r), std::move(piece), pieces, buffers, writer, progress);
            if (!interrupted) progress.Update(reader.Position());
        }
    });
    records.Stop();
    if (listing.joinable()) listing.join();
    pieces.Close();
    if (writing.joinable()) writing.join();
    progress.Clear();
    if (!fatal.empty()) {
        Error(path, fatal);
        return ExitFailed;
    }

    int status = writer.status();
    if (!listError.empty() && !interrupted) Error(path, listError);
    status = std::max(status, listStatus);
    for (size_t i = 0; i < wanted.size(); ++i)
        if (!used[i] && !interrupted) {
            Error(path, wanted[i] + ": not found in archive");
            status = std::max<int>(status, ExitFailed);
        }
    return interrupted ? ExitInterrupted : status;
}

} // namespace

int CommandExtract(Context &c) {
    return Guarded([&] { return Extract(c); });
}

} // namespace roroz::tool
