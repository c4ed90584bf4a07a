// The stream double: faults and wide names over a reference host stream.

#include "fake_stream.h"

#include <algorithm>
#include <cstring>

namespace roroz_test {

namespace {

// Serves each stream operation through a static function that recovers the FakeStream from the
// HostStream pointer, raises its counter and then either answers with a configured fault or
// forwards to the inner stream. The counters go up first because the faults compare against them,
// so the first call is number 1 and a refused call still counts. Position and Place go straight to
// the inner stream and touch neither counters nor faults.
constexpr size_t NameRoom = 512; // what the module keeps of a name, NUL included

bool Hit(uint32_t from, uint32_t count) { return from != 0 && count >= from; }

} // namespace

FakeStream::FakeStream(std::unique_ptr<roroz::host::Stream> inner, const StreamFaults &f)
    : faults(f), inner_(std::move(inner)) {
    // no64 is consulted only here; changing it after construction leaves the table as it is.
    frame.ops = HostStream{nullptr, &ReadOp, nullptr, &SeekOp, &TellOp, &InfoOp, nullptr,
                           f.no64 ? nullptr : &Seek64Op, f.no64 ? nullptr : &Tell64Op};
}

FakeStream::FakeStream(std::vector<uint8_t> bytes, std::string name, const StreamFaults &f)
    : FakeStream(roroz::host::MemoryStream(std::move(bytes), std::move(name)), f) {}

void FakeStream::SetWideName(std::u16string name) {
    wide_ = true;
    wideName_ = std::move(name);
}

int64_t FakeStream::Position() {
    int64_t p = -1;
    return Inner()->tell64(Inner(), &p) == 0 ? p : -1;
}

void FakeStream::Place(int64_t position) { Inner()->seek64(Inner(), 0, position); }

FakeStream *FakeStream::Self(HostStream *s) { return static_cast<FakeStream *>(Stream::Of(s)); }

int32_t FakeStream::ReadOp(HostStream *s, void *buf, uint32_t count, uint32_t *countOut) {
    FakeStream *self = Self(s);
    const StreamFaults &f = self->faults;
    const uint32_t n = ++self->stats.reads;
    // A failed read reports a count of 0 without overclaim and leaves the inner stream where it
    // was.
    if (Hit(f.failReadsFrom, n)) {
        if (countOut) *countOut = 0;
        return -1;
    }
    // Halving comes before the maxRead cap: a request of 100 with maxRead 30 becomes 50, then 30.
    // A request of 1 becomes 0, skips the inner stream and still answers 0.
    if (f.shortReadAt == n) count /= 2;
    if (f.maxRead != 0 && count > f.maxRead) count = f.maxRead;
    uint32_t got = 0;
    int32_t r = 0;
    if (count > 0) r = self->Inner()->read(self->Inner(), buf, count, &got);
    self->stats.bytesRead += got;
    // Only the reported count is inflated; stats.bytesRead keeps what was really delivered.
    if (countOut) *countOut = got + f.overclaim;
    return r;
}

// Relies on the caller having counted this seek already, so failSeeksFrom 1 refuses the very first
// one.
bool FakeStream::SeekRefused(uint16_t origin) const {
    return Hit(faults.failSeeksFrom, Seeks()) || (origin == 0 && faults.failAbsoluteSeeks) ||
           (origin == 1 && faults.failRelativeSeeks);
}

bool FakeStream::TellRefused() const { return Hit(faults.failTellsFrom, Tells()); }

int32_t FakeStream::SeekOp(HostStream *s, uint16_t origin, uint32_t distance) {
    FakeStream *self = Self(s);
    ++self->stats.seeks;
    return self->SeekRefused(origin) ? -1 : self->Inner()->seek(self->Inner(), origin, distance);
}

int32_t FakeStream::Seek64Op(HostStream *s, uint16_t origin, int64_t distance) {
    FakeStream *self = Self(s);
    ++self->stats.seek64s;
    return self->SeekRefused(origin) ? -1 : self->Inner()->seek64(self->Inner(), origin, distance);
}

// A tell that works answers tellAnswer, a host's own form of success.
int32_t FakeStream::TellOp(HostStream *s, uint32_t *positionOut) {
    FakeStream *self = Self(s);
    ++self->stats.tells;
    return self->TellRefused() ? -1 : self->Told(self->Inner()->tell(self->Inner(), positionOut));
}

int32_t FakeStream::Tell64Op(HostStream *s, int64_t *positionOut) {
    FakeStream *self = Self(s);
    ++self->stats.tell64s;
    return self->TellRefused() ? -1 : self->Told(self->Inner()->tell64(self->Inner(), positionOut));
}

int32_t FakeStream::InfoOp(HostStream *s, uint32_t item, void *data) {
    FakeStream *self = Self(s);
    ++self->stats.infos;
    if (item == StreamInfo64Bit && self->faults.info24 != 0) return self->faults.info24;
    if (self->wide_ && item == StreamInfoNameKind && data) {
        const uint32_t wide = StreamNameWide;
        std::memcpy(data, &wide, sizeof wide);
        return 0;
    }
    if (self->wide_ && item == StreamInfoName && data) {
        // At most 255 units are copied, 510 bytes, so the two-byte terminator ends exactly at 512.
        // The caller's buffer must have that room.
        const size_t units = std::min<size_t>(self->wideName_.size(), NameRoom / 2 - 1);
        std::memcpy(data, self->wideName_.data(), units * 2);
        std::memset(static_cast<uint8_t *>(data) + units * 2, 0, 2);
        return 0;
    }
    return self->Inner()->info(self->Inner(), item, data);
}

} // namespace roroz_test
