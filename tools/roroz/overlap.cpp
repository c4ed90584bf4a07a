// The overlapped listing of a tar inside a compress file (see overlap.h).

#include "overlap.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace roroz::tool {

using roroz::host::Record;
using roroz::host::Session;
using roroz::host::Stream;

namespace {

// 'x', then 257 to 287 (each the code about to be defined, so each the
// string before it and one more 'x': 1 + 2 + ... + 32 = 528 bytes), a clear
// code, and seven codes of nothing that fill the group the clear code ends.
// Forty 9-bit codes are five whole groups of 9 bytes.
constexpr uint32_t LeadingCodes = 40;
constexpr uint32_t LeadingCodeBytes = LeadingCodes * 9 / 8;
constexpr uint32_t ClearCode = 256;

struct Leading {
    uint8_t bytes[LeadingCodeBytes] = {};
    constexpr Leading() {
        uint32_t at = 0; // in bits, least significant first, as compress packs them
        for (uint32_t i = 0; i < LeadingCodes; ++i) {
            const uint32_t code = i == 0 ? 'x' : i < 32 ? 256 + i : i == 32 ? ClearCode : 0;
            for (uint32_t b = 0; b < 9; ++b, ++at)
                if ((code >> b) & 1) bytes[at / 8] = static_cast<uint8_t>(bytes[at / 8] | (1u << (at % 8)));
        }
    }
};
constexpr Leading Lead;
static_assert(32 * 33 / 2 == LeadingBytes, "the leading codes decode to LeadingBytes");
static_assert(LeadingCodes % 8 == 0, "the leading codes end on a group boundary");

constexpr uint8_t BlockModeFlag = 0x80;

// The decoded bytes between the two instances: appended by the decoding
// side, read at any position by the listing side, within a bounded room.
// The bytes from a little behind the furthest position the listing has
// asked for are kept, so that its rereading of a block stays possible; a
// read before them is lost, and the listing is then done directly. A skip
// over an entry's data lets the decoding run on over bytes nobody reads.
class Window {
public:
    static constexpr size_t Room = 4 << 20;
    static constexpr size_t Behind = 1 << 20;
    static constexpr size_t Ahead = 64 << 10;

    Window() : ring_(Room) {}

    // Waits for room; false once the listing side has stopped.
    bool Append(const uint8_t *data, size_t count) {
        while (count > 0) {
            std::unique_lock<std::mutex> lock(m_);
            if (Held() >= Room && !stopped_) {
                ++appendWaiting_;
                roomy_.wait(lock, [&] { return Held() < Room || stopped_; });
                --appendWaiting_;
            }
            if (stopped_) return false;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count, Room - Held()));
            for (size_t done = 0; done < n;) {
                const size_t at = static_cast<size_t>((end_ + done) % Room);
                const size_t run = std::min(n - done, Room - at);
                std::memcpy(ring_.data() + at, data + done, run);
                done += run;
            }
            end_ += n;
            data += n;
            count -= n;
            if (readWaiting_ && end_ >= needed_) more_.notify_one(); // a wake for the whole read
        }
        return true;
    }
    // No more bytes.
    void Close() {
        std::lock_guard<std::mutex> lock(m_);
        closed_ = true;
        more_.notify_one();
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(m_);
        stopped_ = true;
        roomy_.notify_one();
    }
    // Up to `count` bytes from `pos`; fewer at the end, none when lost.
    size_t ReadAt(uint64_t pos, uint8_t *out, size_t count) {
        count = std::min(count, Behind); // the module reads far less at once
        std::unique_lock<std::mutex> lock(m_);
        // What lies more than Behind before a wanted position is no longer
        // needed: a skip over an entry's data lets the decoding go on.
        if (pos > wanted_) {
            wanted_ = pos;
            if (appendWaiting_ && Held() <= Room / 2) roomy_.notify_one(); // a wake for half the room
        }
        if (pos < Kept()) {
            lost_ = true;
            return 0;
        }
        // The whole read, unless the bytes end first.
        if (pos + count > end_ && !closed_) {
            needed_ = pos + count + Ahead; // woken with more to read than this
            ++readWaiting_;
            more_.wait(lock, [&] { return pos + count <= end_ || closed_; });
            --readWaiting_;
        }
        if (pos >= end_) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, end_ - pos));
        for (size_t done = 0; done < n;) {
            const size_t at = static_cast<size_t>((pos + done) % Room);
            const size_t run = std::min(n - done, Room - at);
            std::memcpy(out + done, ring_.data() + at, run);
            done += run;
        }
        return n;
    }
    bool lost() {
        std::lock_guard<std::mutex> lock(m_);
        return lost_;
    }

private:
    // The first position kept, and the room the kept bytes take: those
    // before Kept() may be written over, even before they arrive.
    uint64_t Kept() const { return wanted_ > Behind ? wanted_ - Behind : 0; }
    uint64_t Held() const { return end_ > Kept() ? end_ - Kept() : 0; }

    std::vector<uint8_t> ring_;
    std::mutex m_;
    std::condition_variable more_, roomy_;
    uint64_t end_ = 0, wanted_ = 0, needed_ = 0; // needed_: the end of the read that waits
    unsigned appendWaiting_ = 0, readWaiting_ = 0;
    bool closed_ = false, stopped_ = false, lost_ = false;
};

// Opens `a` on its stream as `kind`, quietly: a failure only means that the
// listing is done directly.
bool OpenQuietly(const Context &c, uint32_t kind, Archive *a) {
    a->session = std::make_unique<Session>(*c.module);
    if (!a->session->allocated()) return false;
    if (a->session->Open(a->stream->get(), kind, CharSetUtf8, c.charSet) != RorozResultOk) return false;
    a->session->Section();
    return true;
}

// The decoding side: the file as one compressed file into the window.
void Decode(const Context &c, const Input &in, Window &window) {
    Archive z;
    const std::vector<uint8_t> head = in.Head();
    if (std::unique_ptr<Stream> file = in.NewStream()) z.stream = LeadingCodesStream(head.data(), in.size, std::move(file));
    if (z.stream && OpenQuietly(c, RorozKindCompress, &z) && z.session->typeName() != "Tar" &&
        z.session->List(roroz::host::ListOptions{}).result == 0 && z.session->records().size() == 1) {
        ExtractRequest req{};
        req.recordNumber = 0;
        uint64_t skipped = 0;
        z.session->Extract(
            req,
            [&](const uint8_t *data, uint32_t count) -> uint32_t {
                const uint32_t lead = static_cast<uint32_t>(std::min<uint64_t>(count, LeadingBytes - skipped));
                skipped += lead;
                return window.Append(data + lead, count - lead) ? count : 0; // 0: the listing has stopped
            },
            [&](uint32_t, uint64_t, uint64_t) -> int32_t { return interrupted ? 1 : 0; });
    }
    // However the copy ended, the listing finds the bytes end here.
    window.Close();
}

} // namespace

std::unique_ptr<Stream> LeadingCodesStream(const uint8_t head[3], uint64_t fileSize, std::unique_ptr<Stream> file) {
    const uint8_t header[3] = {head[0], head[1], head[2]};
    const uint64_t size = 3 + LeadingCodeBytes + (fileSize > 3 ? fileSize - 3 : 0);
    std::shared_ptr<Stream> from(std::move(file));
    // Read in blocks of 64 KiB: the decoding reads a few bytes at a time.
    return roroz::host::BufferedReadAtStream(size, [header, size, from](uint64_t pos, uint8_t *out, size_t count) {
        if (pos >= size) return size_t{0};
        count = static_cast<size_t>(std::min<uint64_t>(count, size - pos));
        size_t done = 0;
        for (; done < count && pos < 3 + LeadingCodeBytes; ++done, ++pos)
            out[done] = pos < 3 ? header[pos] : Lead.bytes[pos - 3];
        if (done == count) return done;
        HostStream *s = from->get();
        uint32_t got = 0;
        if (s->seek64(s, 0, static_cast<int64_t>(pos - LeadingCodeBytes)) != 0 ||
            s->read(s, out + done, static_cast<uint32_t>(count - done), &got) != 0)
            got = 0;
        return done + got;
    });
}

bool CanOverlap(const Context &c, const Input &in, const Archive &a) {
    if (c.args.json || c.progress || a.session->typeName() != "Tar") return false;
    const std::vector<uint8_t> head = in.Head();
    return head.size() >= 3 && roroz::host::DetectKind(head.data(), head.size()) == RorozKindCompress &&
           (head[2] & BlockModeFlag) != 0;
}

Overlapped ListOverlapped(const Context &c, const Input &in, const std::function<bool(Record &)> &each,
                          uint32_t *handed) {
    *handed = 0;
    Window window;
    std::exception_ptr decodeFailure;
    std::thread decoding([&] {
        try {
            Decode(c, in, window);
        } catch (...) {
            decodeFailure = std::current_exception();
            window.Close();
        }
    });
    auto finish = [&] {
        window.Stop();
        decoding.join();
    };

    // A record goes on once the next one has come, or the listing has ended
    // well: the plain listing passes over an entry's data without reading
    // it, so only a later header shows that all of the data were there, as
    // the direct listing requires before it lists an entry.
    Record held;
    bool holding = false, stopped = false;
    auto pass = [&] {
        holding = false;
        ++*handed;
        stopped = each(held);
        return stopped;
    };
    int status = ExitFailed;
    bool clean = false;
    Archive tar;
    try {
        tar.label = in.label;
        tar.stream = roroz::host::ReadAtStream(
            [&](uint64_t pos, uint8_t *out, size_t count) { return window.ReadAt(pos, out, count); }, in.name);
        if (OpenQuietly(c, RorozKindTar, &tar)) {
            std::string error; // the direct listing says what went wrong
            status = ListArchive(tar, [&](Record &r) {
                if (holding && pass()) return true;
                held = std::move(r);
                holding = true;
                return false;
            }, &error, true);
        }
        // Ended well within what was decoded: the direct listing reads the
        // same bytes, decoded alike, and ends alike.
        clean = status == ExitOk && !window.lost();
        if (!stopped && !interrupted && clean && holding) pass();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (decodeFailure) std::rethrow_exception(decodeFailure);
    if (interrupted) return Overlapped::Interrupted;
    return stopped || clean ? Overlapped::Done : Overlapped::Direct;
}

int ListTable(const Context &c, const Input &in, Archive &a, const std::function<bool(Record &)> &each,
              std::string *error) {
    uint32_t handed = 0;
    switch (CanOverlap(c, in, a) ? ListOverlapped(c, in, each, &handed) : Overlapped::Direct) {
    case Overlapped::Done: return ExitOk;
    case Overlapped::Interrupted: *error = "interrupted"; return ExitInterrupted;
    case Overlapped::Direct: break;
    }
    return ListArchive(a, [&](Record &r) { return r.number < handed ? false : each(r); }, error, true);
}

} // namespace roroz::tool
