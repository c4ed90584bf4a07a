// Extended headers ('x'): the records "LEN KEY=VALUE\n" in the data of such
// a header, read as they arrive, block by block. The values that matter to a
// listing (path, size, mtime, uname, gname and the GNU sparse keys) are kept
// for the entry whose header follows; every other key is passed over, at any
// length. A malformed record ends the reading of its header: what came
// before it holds, the rest is ignored, as the common readers do. Whether a
// record is whole is known only at its last byte, so a value is judged only
// there: a bad value in a malformed record is just the malformed record.

#include "tar/pax.h"

#include <string.h>

#include <algorithm>

#include "data/data.h"
#include "tar/tar.h"

namespace roroz {

// ---- the framer ----

int RecordFramer::Feed(const uint8_t *b, uint32_t n) {
    RecordStep step = RecordStep::Go;
    uint32_t i = 0;
    while (i < n && step == RecordStep::Go) {
        if (state_ == Value && left_ > 1) {
            const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(left_ - 1, n - i));
            step = sink_.Take(b + i, m);
            i += m;
            left_ -= m;
            continue;
        }
        const uint8_t c = b[i++];
        switch (state_) {
        case Length:
            step = LengthByte(c, size_ - fed_ - i);
            break;
        case KeyText:
            step = KeyByte(c);
            break;
        case Value:
            step = FinalByte(c);
            break;
        case Stopped:
            return HeaderOk;
        }
    }
    fed_ += n;
    if (step == RecordStep::Go) return HeaderOk;
    if (step == RecordStep::Stop && state_ == Value) sink_.Drop();
    state_ = Stopped;
    return step == RecordStep::Fail ? HeaderFailed : HeaderOk;
}

// `after`: bytes of the header's data behind this one.
RecordStep RecordFramer::LengthByte(uint8_t c, uint64_t after) {
    if (c >= '0' && c <= '9') {
        length_ = length_ > (UINT64_MAX - 9) / 10 ? UINT64_MAX : length_ * 10 + (c - '0');
        ++lengthDigits_;
        return RecordStep::Go;
    }
    // LEN counts the whole record, its own digits and space included.
    const uint64_t lead = lengthDigits_ + 1u;
    if (c != ' ' || lengthDigits_ == 0 || length_ < lead || length_ - lead > after) return RecordStep::Stop;
    left_ = length_ - lead;
    keyLength_ = 0;
    state_ = KeyText;
    return RecordStep::Go;
}

RecordStep RecordFramer::KeyByte(uint8_t c) {
    if (left_ == 0 || c == 0) return RecordStep::Stop; // no '=' in the record, or a NUL in its key
    --left_;
    if (c != '=') {
        if (keyLength_ < KeyRoom) key_[keyLength_] = static_cast<char>(c);
        if (keyLength_ <= KeyRoom) ++keyLength_;
        return RecordStep::Go;
    }
    if (left_ == 0) return RecordStep::Stop; // nothing left for the final '\n'
    state_ = Value;
    return sink_.Begin(keyLength_ <= KeyRoom ? key_ : nullptr, keyLength_, left_ - 1);
}

RecordStep RecordFramer::FinalByte(uint8_t c) {
    left_ = 0;
    if (c != '\n') return RecordStep::Stop;
    state_ = Length;
    length_ = 0;
    lengthDigits_ = 0;
    return sink_.End();
}

namespace {

// ---- what each key does ----

// How a key's value is read and kept.
enum class Kind {
    Name,       // the entry's name, built in the name buffer
    SparseName, // ... from GNU.sparse.name, which outranks path
    Size,       // a decimal size, at most MaxEntrySize
    Time,       // seconds with an optional fraction; anything else keeps the header's time
    Text,       // an owner or group name, cut at 32 bytes
    Version,    // a decimal version; one that is no number is one we do not know
    Map,        // a 0.1 map: "offset,size,..."; it replaces any map before it
    Offset,     // a 0.0 region's offset, which waits for its numbytes
    Numbytes,   // ... and its size, which adds the region
};

struct Row {
    const char *key;
    Kind kind;
    bool ExtendedValues::*have;                  // set when the value is kept
    uint64_t ExtendedValues::*number;            // Size, Time, Version, Offset: where it goes
    char (ExtendedValues::*text)[OwnerTextSize]; // Text: where it goes
    // An empty value deletes the key for this entry (the header's own field
    // applies), for the keys POSIX names; for the others it is a value.
    bool emptyDeletes;
};

using X = ExtendedValues;
// clang-format off
constexpr Row Rows[] = {
    {"path",                Kind::Name,       &X::haveName,       nullptr,         nullptr,   true},
    {"size",                Kind::Size,       &X::haveSize,       &X::size,        nullptr,   true},
    {"mtime",               Kind::Time,       &X::haveMtime,      &X::mtime,       nullptr,   true},
    {"uname",               Kind::Text,       &X::haveOwner,      nullptr,         &X::owner, true},
    {"gname",               Kind::Text,       &X::haveGroup,      nullptr,         &X::group, true},
    {"GNU.sparse.name",     Kind::SparseName, &X::haveName,       nullptr,         nullptr,   false},
    {"GNU.sparse.size",     Kind::Size,       &X::haveSparseSize, &X::sparseSize,  nullptr,   false},
    {"GNU.sparse.realsize", Kind::Size,       &X::haveRealSize,   &X::realSize,    nullptr,   false},
    {"GNU.sparse.major",    Kind::Version,    &X::haveMajor,      &X::major,       nullptr,   false},
    {"GNU.sparse.minor",    Kind::Version,    &X::haveMinor,      &X::minor,       nullptr,   false},
    {"GNU.sparse.map",      Kind::Map,        &X::haveMap,        nullptr,         nullptr,   false},
    {"GNU.sparse.offset",   Kind::Offset,     &X::haveOffset,     &X::offset,      nullptr,   false},
    {"GNU.sparse.numbytes", Kind::Numbytes,   &X::haveMap,        nullptr,         nullptr,   false},
};
// clang-format on

constexpr bool KeysFit() {
    for (const Row &r : Rows) {
        uint32_t n = 0;
        while (r.key[n] != 0) ++n;
        if (n > KeyRoom) return false;
    }
    return true;
}
static_assert(KeysFit(), "the framer keeps every key of the table");

const Row *RowOf(const char *key, uint32_t length) {
    if (key == nullptr) return nullptr;
    for (const Row &r : Rows)
        if (strlen(r.key) == length && memcmp(r.key, key, length) == 0) return &r;
    return nullptr;
}

// Seconds with an optional fraction.
struct Seconds {
    uint32_t value = 0;
    bool digits = false;
    bool fraction = false;
    bool bad = false;
    void take(uint8_t c) {
        if (c >= '0' && c <= '9') {
            if (!fraction) {
                value = value * 10 + (c - '0'); // kept modulo 2^32, as the header field is
                digits = true;
            }
        } else if (c == '.' && !fraction && digits) {
            fraction = true;
        } else {
            bad = true;
        }
    }
};

// Takes the records of one extended header into the values for the entry.
class Values final : public RecordSink {
public:
    Values(FilterProc *p, ExtendedValues *x) : p_(p), x_(x), map_(p) {}

    RecordStep Begin(const char *key, uint32_t keyLength, uint64_t valueLength) override;
    RecordStep Take(const uint8_t *b, uint32_t n) override;
    RecordStep End() override;
    void Drop() override {
        if (row_ != nullptr && row_->kind == Kind::Map) map_.Truncate(mapBase_);
    }

private:
    // The map block holds this entry's map from the first map value on.
    void BeginMap() {
        if (!x_->mapBegun) map_.Truncate(0);
        x_->mapBegun = true;
    }
    RecordStep EndNumber();
    RecordStep EndName();

    FilterProc *p_;
    ExtendedValues *x_;
    SparseMap map_;

    const Row *row_ = nullptr; // null: a key passed over
    uint64_t valueLength_ = 0;
    bool bad_ = false;   // judged when the record proves whole
    uint32_t at_ = 0;    // names: where in the name buffer it is built
    uint32_t taken_ = 0; // names, texts: bytes so far
    Decimal number_;
    Seconds seconds_;
    char text_[OwnerTextSize] = {};
    MapText mapText_;
    uint32_t mapBase_ = 0; // the map is built behind the one kept before, which stays until this one is whole
};

RecordStep Values::Begin(const char *key, uint32_t keyLength, uint64_t valueLength) {
    row_ = RowOf(key, keyLength);
    valueLength_ = valueLength;
    bad_ = false;
    taken_ = 0;
    if (row_ == nullptr) return RecordStep::Go;
    switch (row_->kind) {
    case Kind::Name:
        // GNU.sparse.name outranks path, wherever it was given.
        if (x_->nameFromSparse) {
            row_ = nullptr;
            return RecordStep::Go;
        }
        [[fallthrough]];
    case Kind::SparseName:
        if (valueLength > MaxKeptValue) {
            bad_ = true;
            return RecordStep::Go;
        }
        // Built behind a name kept before, which stays until this one is whole.
        at_ = x_->haveName ? x_->nameLength + 1 : 0;
        if (!GrowName(&p_->entry, at_ + static_cast<uint32_t>(valueLength))) {
            p_->failed = 1;
            return RecordStep::Fail;
        }
        return RecordStep::Go;
    case Kind::Map:
        bad_ = valueLength > MaxKeptValue;
        BeginMap();
        mapBase_ = map_.count();
        mapText_ = MapText{};
        return RecordStep::Go;
    case Kind::Time:
        seconds_ = Seconds{};
        return RecordStep::Go;
    default:
        number_ = Decimal{};
        return RecordStep::Go;
    }
}

RecordStep Values::Take(const uint8_t *b, uint32_t n) {
    if (bad_ || row_ == nullptr) return RecordStep::Go;
    switch (row_->kind) {
    case Kind::Name:
    case Kind::SparseName:
    case Kind::Text:
        // A NUL cannot stand in a name: the record is not one we can use.
        if (memchr(b, 0, n) != nullptr) return RecordStep::Stop;
        if (row_->kind != Kind::Text) {
            // Kept ended, so that the buffer holds a string whatever stops the reading.
            memcpy(p_->entry.name + at_ + taken_, b, n);
            taken_ += n;
            p_->entry.name[at_ + taken_] = 0;
        } else {
            const uint32_t m = std::min(n, OwnerTextSize - 1 - taken_); // cut at 32 bytes
            memcpy(text_ + taken_, b, m);
            taken_ += m;
        }
        return RecordStep::Go;
    case Kind::Time:
        for (uint32_t i = 0; i < n; ++i) seconds_.take(b[i]);
        return RecordStep::Go;
    case Kind::Map:
        return mapText_.Take(map_, b, n) == HeaderOk ? RecordStep::Go : RecordStep::Fail;
    default:
        for (uint32_t i = 0; i < n; ++i) number_.take(b[i]);
        return RecordStep::Go;
    }
}

RecordStep Values::End() {
    if (row_ == nullptr) return RecordStep::Go;
    if (bad_) return RecordStep::Fail;
    if (valueLength_ == 0 && row_->emptyDeletes) {
        x_->*row_->have = false;
        return RecordStep::Go;
    }
    switch (row_->kind) {
    case Kind::Name:
    case Kind::SparseName:
        return EndName();
    case Kind::Time:
        if (seconds_.digits && !seconds_.bad) {
            x_->*row_->have = true;
            x_->*row_->number = seconds_.value;
        }
        return RecordStep::Go;
    case Kind::Text: {
        char *dst = x_->*row_->text;
        memcpy(dst, text_, taken_);
        dst[taken_] = 0;
        x_->*row_->have = true;
        return RecordStep::Go;
    }
    case Kind::Map:
        if (mapText_.End(map_) != HeaderOk) return RecordStep::Fail;
        map_.DropFront(mapBase_); // a map replaces whatever map came before
        x_->haveMap = true;
        x_->haveOffset = false;
        return RecordStep::Go;
    default:
        return EndNumber();
    }
}

RecordStep Values::EndName() {
    char *name = p_->entry.name;
    if (at_ != 0) memmove(name, name + at_, taken_);
    name[taken_] = 0;
    x_->haveName = true;
    x_->nameLength = taken_;
    if (row_->kind == Kind::SparseName) x_->nameFromSparse = true;
    return RecordStep::Go;
}

// Size, Version, Offset, Numbytes: decimal numbers.
RecordStep Values::EndNumber() {
    uint64_t v = number_.value;
    switch (row_->kind) {
    case Kind::Size:
        if (!number_.ok(MaxEntrySize)) return RecordStep::Fail;
        break;
    case Kind::Version:
        if (!number_.ok(UINT64_MAX)) v = UINT64_MAX;
        break;
    case Kind::Offset:
        if (!number_.ok(UINT64_MAX) || x_->haveOffset) return RecordStep::Fail;
        break;
    default: // Numbytes
        if (!number_.ok(UINT64_MAX) || !x_->haveOffset) return RecordStep::Fail;
        x_->haveOffset = false;
        x_->haveMap = true;
        BeginMap();
        return map_.Append(x_->offset, v) == HeaderOk ? RecordStep::Go : RecordStep::Fail;
    }
    x_->*row_->have = true;
    x_->*row_->number = v;
    return RecordStep::Go;
}

} // namespace

int ReadExtendedHeader(FilterProc *p, ExtendedValues *x) {
    uint64_t left = p->entry.size;
    Values values(p, x);
    RecordFramer framer(values, left);
    // The records fill the header's own size; its data takes whole blocks.
    while (left > 0) {
        ReadChunk(p, BlockSize);
        if (p->failed || p->atEnd) return HeaderFailed;
        const uint32_t n = left < BlockSize ? static_cast<uint32_t>(left) : BlockSize;
        if (framer.Feed(p->work, n) != HeaderOk) return HeaderFailed;
        left -= n;
    }
    return HeaderOk;
}

} // namespace roroz
