// The host's input streams: memory, buffered file and made-on-demand
// streams, all with 64-bit positions.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "roroz/roroz_host.h"

namespace roroz::host {

namespace {

constexpr uint32_t NameRoom = 512; // what the module keeps of a name, NUL included

// A stream with a current position over data it can read at any offset;
// subclasses only say how to read and how long the data are.
class PositionedStream : public Stream {
public:
    explicit PositionedStream(std::string name) : name_(std::move(name)) {
        HostStream &ops = frame.ops;
        ops.read = &ReadOp;
        ops.seek = &SeekOp;
        ops.tell = &TellOp;
        ops.info = &InfoOp;
        ops.seek64 = &Seek64Op;
        ops.tell64 = &Tell64Op;
    }

protected:
    virtual size_t ReadAt(uint64_t pos, uint8_t *out, size_t count) = 0;
    virtual uint64_t Size() = 0;
    virtual bool Sized() const { return true; } // false: Size() is not known

    // Bytes the subclass holds in memory, from stream position windowStart_:
    // a read that lies inside them is served here without a call. The
    // module reads a compressed stream in groups of 9 to 16 bytes, millions
    // of times per archive.
    const uint8_t *window_ = nullptr;
    uint64_t windowStart_ = 0;
    size_t windowLength_ = 0;

private:
    static PositionedStream *Self(HostStream *s) {
        return static_cast<PositionedStream *>(Stream::Of(s));
    }

    int32_t MoveTo(uint16_t origin, int64_t distance) {
        int64_t base;
        switch (origin) {
        case 0: base = 0; break;
        case 1: base = pos_; break;
        case 2:
            if (!Sized()) return -1;
            base = static_cast<int64_t>(Size());
            break;
        default: return -1;
        }
        // base is never negative, so neither test can overflow (a distance
        // of INT64_MIN included).
        if (distance < 0 ? base + distance < 0 : distance > INT64_MAX - base) return -1;
        pos_ = base + distance;
        return 0;
    }

    // Copies n bytes: up to 16 with two overlapping moves and no call.
    static void CopySmall(uint8_t *to, const uint8_t *from, size_t n) {
        if (n >= 8 && n <= 16) {
            uint64_t a, b;
            std::memcpy(&a, from, 8);
            std::memcpy(&b, from + n - 8, 8);
            std::memcpy(to, &a, 8);
            std::memcpy(to + n - 8, &b, 8);
        } else if (n != 0) {
            std::memcpy(to, from, n);
        }
    }

    static int32_t ReadOp(HostStream *s, void *buf, uint32_t count, uint32_t *countOut) {
        PositionedStream *self = Self(s);
        ++self->stats.reads;
        const uint64_t pos = static_cast<uint64_t>(self->pos_);
        size_t got;
        if (pos >= self->windowStart_ && count <= self->windowLength_ &&
            pos - self->windowStart_ <= self->windowLength_ - count) {
            CopySmall(static_cast<uint8_t *>(buf), self->window_ + (pos - self->windowStart_), count);
            got = count;
        } else {
            got = self->ReadAt(pos, static_cast<uint8_t *>(buf), count);
        }
        self->pos_ += static_cast<int64_t>(got);
        self->stats.bytesRead += got;
        self->stats.furthest = std::max(self->stats.furthest, static_cast<uint64_t>(self->pos_));
        if (countOut) *countOut = static_cast<uint32_t>(got);
        return 0;
    }

    // The 32-bit distance is unsigned: an absolute position below 4 GiB or a
    // forward move; counting from the end cannot be expressed with it.
    static int32_t SeekOp(HostStream *s, uint16_t origin, uint32_t distance) {
        PositionedStream *self = Self(s);
        ++self->stats.seeks;
        if (origin > 1) return -1;
        return self->MoveTo(origin, static_cast<int64_t>(distance));
    }

    static int32_t Seek64Op(HostStream *s, uint16_t origin, int64_t distance) {
        PositionedStream *self = Self(s);
        ++self->stats.seek64s;
        return self->MoveTo(origin, distance);
    }

    static int32_t TellOp(HostStream *s, uint32_t *positionOut) {
        PositionedStream *self = Self(s);
        ++self->stats.tells;
        if (self->pos_ > static_cast<int64_t>(UINT32_MAX)) return -1;
        *positionOut = static_cast<uint32_t>(self->pos_);
        return 0;
    }

    static int32_t Tell64Op(HostStream *s, int64_t *positionOut) {
        PositionedStream *self = Self(s);
        ++self->stats.tell64s;
        *positionOut = self->pos_;
        return 0;
    }

    static int32_t InfoOp(HostStream *s, uint32_t item, void *data) {
        PositionedStream *self = Self(s);
        ++self->stats.infos;
        switch (item) {
        case StreamInfoName: {
            if (!data) return -1;
            const size_t n = std::min<size_t>(self->name_.size(), NameRoom - 1);
            std::memcpy(data, self->name_.data(), n);
            static_cast<char *>(data)[n] = '\0';
            return 0;
        }
        case StreamInfoNameKind: {
            if (!data) return -1;
            const uint32_t narrow = 0;
            std::memcpy(data, &narrow, sizeof narrow);
            return 0;
        }
        case StreamInfo64Bit: return 0;
        default: return -1;
        }
    }

    std::string name_;
    int64_t pos_ = 0;
};

class MemoryStreamImpl final : public PositionedStream {
public:
    MemoryStreamImpl(std::vector<uint8_t> bytes, std::string name)
        : PositionedStream(std::move(name)), bytes_(std::move(bytes)) {
        window_ = bytes_.data();
        windowLength_ = bytes_.size();
    }

private:
    size_t ReadAt(uint64_t pos, uint8_t *out, size_t count) override {
        if (pos >= bytes_.size()) return 0;
        const size_t n = std::min<size_t>(count, bytes_.size() - pos);
        std::memcpy(out, bytes_.data() + pos, n);
        return n;
    }
    uint64_t Size() override { return bytes_.size(); }

    std::vector<uint8_t> bytes_;
};

// The module reads a compressed stream in groups of 9 to 16 bytes; a buffer
// in front of the data keeps that from costing a system call (or a call of
// the caller's) each. Subclasses say how to fetch bytes at an offset.
class BufferedStream : public PositionedStream {
public:
    static constexpr size_t BufferSize = 64 * 1024;

    explicit BufferedStream(std::string name) : PositionedStream(std::move(name)), buffer_(new uint8_t[BufferSize]) {
        window_ = buffer_.get(); // empty until the first read fills it
    }

protected:
    // Up to `count` bytes at `at`; 0 at the end, below 0 on an error.
    virtual ssize_t Fetch(uint64_t at, uint8_t *out, size_t count) = 0;

private:
    // Reads that the buffer (the window) did not hold whole.
    size_t ReadAt(uint64_t pos, uint8_t *out, size_t count) override {
        size_t done = 0;
        while (done < count) {
            const uint64_t at = pos + done;
            if (at >= windowStart_ && at < windowStart_ + windowLength_) {
                const size_t from = static_cast<size_t>(at - windowStart_);
                const size_t n = std::min(count - done, windowLength_ - from);
                std::memcpy(out + done, buffer_.get() + from, n);
                done += n;
                continue;
            }
            if (count - done >= BufferSize) { // large reads bypass the buffer
                const ssize_t n = Fetch(at, out + done, count - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
                continue;
            }
            const ssize_t n = Fetch(at, buffer_.get(), BufferSize);
            if (n <= 0) break; // the end (or an error): the buffer keeps what it held
            windowStart_ = at;
            windowLength_ = static_cast<size_t>(n);
        }
        return done;
    }

    std::unique_ptr<uint8_t[]> buffer_;
};

class FileStreamImpl final : public BufferedStream {
public:
    FileStreamImpl(int fd, std::string name) : BufferedStream(std::move(name)), fd_(fd) {}
    ~FileStreamImpl() override { ::close(fd_); }

private:
    ssize_t Fetch(uint64_t at, uint8_t *out, size_t count) override {
        ++stats.systemReads;
        ssize_t n;
        do n = ::pread(fd_, out, count, static_cast<off_t>(at));
        while (n < 0 && errno == EINTR);
        return n;
    }

    uint64_t Size() override {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }

    int fd_;
};

class BufferedReadAtImpl final : public BufferedStream {
public:
    BufferedReadAtImpl(StreamReadAt read, uint64_t size, std::string name)
        : BufferedStream(std::move(name)), read_(std::move(read)), size_(size) {}

private:
    ssize_t Fetch(uint64_t at, uint8_t *out, size_t count) override {
        return static_cast<ssize_t>(read_(at, out, count));
    }
    uint64_t Size() override { return size_; }

    StreamReadAt read_;
    uint64_t size_;
};

// Data made on demand by the caller, for content larger than memory.
class ReadAtStreamImpl final : public PositionedStream {
public:
    ReadAtStreamImpl(StreamReadAt read, uint64_t size, bool sized, std::string name)
        : PositionedStream(std::move(name)), read_(std::move(read)), size_(size), sized_(sized) {}

private:
    size_t ReadAt(uint64_t pos, uint8_t *out, size_t count) override { return read_(pos, out, count); }
    uint64_t Size() override { return size_; }
    bool Sized() const override { return sized_; }

    StreamReadAt read_;
    uint64_t size_;
    bool sized_;
};

} // namespace

std::unique_ptr<Stream> MemoryStream(std::vector<uint8_t> bytes, std::string name) {
    return std::make_unique<MemoryStreamImpl>(std::move(bytes), std::move(name));
}

std::unique_ptr<Stream> FileStream(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    const size_t slash = path.find_last_of('/');
    return std::make_unique<FileStreamImpl>(fd, slash == std::string::npos ? path : path.substr(slash + 1));
}

std::unique_ptr<Stream> FileStream(int fd, std::string name) {
    return std::make_unique<FileStreamImpl>(fd, std::move(name));
}

std::unique_ptr<Stream> CallbackStream(uint64_t size, StreamFill fill, std::string name) {
    auto read = [size, fill = std::move(fill)](uint64_t pos, uint8_t *out, size_t count) -> size_t {
        if (pos >= size) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, size - pos));
        fill(pos, out, n);
        return n;
    };
    return std::make_unique<ReadAtStreamImpl>(std::move(read), size, true, std::move(name));
}

std::unique_ptr<Stream> ReadAtStream(StreamReadAt read, std::string name) {
    return std::make_unique<ReadAtStreamImpl>(std::move(read), 0, false, std::move(name));
}

std::unique_ptr<Stream> BufferedReadAtStream(uint64_t size, StreamReadAt read, std::string name) {
    return std::make_unique<BufferedReadAtImpl>(std::move(read), size, std::move(name));
}

} // namespace roroz::host
