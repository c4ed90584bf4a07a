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

Status RecordFramer::Feed(const uint8_t *b, uint32_t n) {
    Status step = Status::Ok;
    uint32_t i = 0;
    while (i < n && step == Status::Ok) {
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
            return Status::Ok;
        }
    }
    fed_ += n;
    if (step == Status::Ok) return Status::Ok;
    if (step == Status::End && state_ == Value) sink_.Drop();
    state_ = Stopped;
    return step == Status::End ? Status::Ok : step;
}

// `after`: bytes of the header's data behind this one.
Status RecordFramer::LengthByte(uint8_t c, uint64_t after) {
    if (c >= '0' && c <= '9') {
        length_ = length_ > (UINT64_MAX - 9) / 10 ? UINT64_MAX : length_ * 10 + (c - '0');
        ++lengthDigits_;
        return Status::Ok;
    }
    // LEN counts the whole record, its own digits and space included.
    const uint64_t lead = lengthDigits_ + 1u;
    if (c != ' ' || lengthDigits_ == 0 || length_ < lead || length_ - lead > after) return Status::End;
    left_ = length_ - lead;
    keyLength_ = 0;
    state_ = KeyText;
    return Status::Ok;
}

Status RecordFramer::KeyByte(uint8_t c) {
    if (left_ == 0 || c == 0) return Status::End; // no '=' in the record, or a NUL in its key
    --left_;
    if (c != '=') {
        if (keyLength_ < KeyRoom) key_[keyLength_] = static_cast<char>(c);
        if (keyLength_ <= KeyRoom) ++keyLength_;
        return Status::Ok;
    }
    if (left_ == 0) return Status::End; // nothing left for the final '\n'
    state_ = Value;
    return sink_.Begin(keyLength_ <= KeyRoom ? key_ : nullptr, keyLength_, left_ - 1);
}

Status RecordFramer::FinalByte(uint8_t c) {
    left_ = 0;
    if (c != '\n') return Status::End;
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

    Status Begin(const char *key, uint32_t keyLength, uint64_t valueLength) override;
    Status Take(const uint8_t *b, uint32_t n) override;
    Status End() override;
    void Drop() override {
        if (row_ != nullptr && row_->kind == Kind::Map) map_.Truncate(mapBase_);
    }

private:
    // The map block holds this entry's map from the first map value on.
    void BeginMap() {
        if (!x_->mapBegun) map_.Truncate(0);
        x_->mapBegun = true;
    }
    Status EndNumber();
    Status EndName();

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

Status Values::Begin(const char *key, uint32_t keyLength, uint64_t valueLength) {
    row_ = RowOf(key, keyLength);
    valueLength_ = valueLength;
    bad_ = false;
    taken_ = 0;
    if (row_ == nullptr) return Status::Ok;
    switch (row_->kind) {
    case Kind::Name:
        // GNU.sparse.name outranks path, wherever it was given.
        if (x_->nameFromSparse) {
            row_ = nullptr;
            return Status::Ok;
        }
        [[fallthrough]];
    case Kind::SparseName:
        if (valueLength > MaxKeptValue) {
            bad_ = true;
            return Status::Ok;
        }
        // Built behind a name kept before, which stays until this one is whole.
        at_ = x_->haveName ? x_->nameLength + 1 : 0;
        return GrowName(&p_->entry, at_ + static_cast<uint32_t>(valueLength));
    case Kind::Map:
        bad_ = valueLength > MaxKeptValue;
        BeginMap();
        mapBase_ = map_.count();
        mapText_ = MapText{};
        return Status::Ok;
    case Kind::Time:
        seconds_ = Seconds{};
        return Status::Ok;
    default:
        number_ = Decimal{};
        return Status::Ok;
    }
}

Status Values::Take(const uint8_t *b, uint32_t n) {
    if (bad_ || row_ == nullptr) return Status::Ok;
    switch (row_->kind) {
    case Kind::Name:
    case Kind::SparseName:
    case Kind::Text:
        // A NUL cannot stand in a name: the record is not one we can use.
        if (memchr(b, 0, n) != nullptr) return Status::End;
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
        return Status::Ok;
    case Kind::Time:
        for (uint32_t i = 0; i < n; ++i) seconds_.take(b[i]);
        return Status::Ok;
    case Kind::Map:
        return mapText_.Take(map_, b, n);
    default:
        for (uint32_t i = 0; i < n; ++i) number_.take(b[i]);
        return Status::Ok;
    }
}

Status Values::End() {
    if (row_ == nullptr) return Status::Ok;
    if (bad_) return Status::BadHeader;
    if (valueLength_ == 0 && row_->emptyDeletes) {
        x_->*row_->have = false;
        return Status::Ok;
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
        return Status::Ok;
    case Kind::Text: {
        char *dst = x_->*row_->text;
        memcpy(dst, text_, taken_);
        dst[taken_] = 0;
        x_->*row_->have = true;
        return Status::Ok;
    }
    case Kind::Map:
        if (const Status s = mapText_.End(map_); s != Status::Ok) return s;
        map_.DropFront(mapBase_); // a map replaces whatever map came before
        x_->haveMap = true;
        x_->haveOffset = false;
        return Status::Ok;
    default:
        return EndNumber();
    }
}

Status Values::EndName() {
    char *name = p_->entry.name;
    if (at_ != 0) memmove(name, name + at_, taken_);
    name[taken_] = 0;
    x_->haveName = true;
    x_->nameLength = taken_;
    if (row_->kind == Kind::SparseName) x_->nameFromSparse = true;
    return Status::Ok;
}

// Size, Version, Offset, Numbytes: decimal numbers.
Status Values::EndNumber() {
    uint64_t v = number_.value;
    switch (row_->kind) {
    case Kind::Size:
        if (!number_.ok(MaxEntrySize)) return Status::BadHeader;
        break;
    case Kind::Version:
        if (!number_.ok(UINT64_MAX)) v = UINT64_MAX;
        break;
    case Kind::Offset:
        if (!number_.ok(UINT64_MAX) || x_->haveOffset) return Status::BadHeader;
        break;
    default: // Numbytes
        if (!number_.ok(UINT64_MAX) || !x_->haveOffset) return Status::BadHeader;
        x_->haveOffset = false;
        x_->haveMap = true;
        BeginMap();
        return map_.Append(x_->offset, v);
    }
    x_->*row_->have = true;
    x_->*row_->number = v;
    return Status::Ok;
}

} // namespace

Status ReadExtendedHeader(FilterProc *p, ExtendedValues *x) {
    uint64_t left = p->entry.size;
    Values values(p, x);
    RecordFramer framer(values, left);
    // The records fill the header's own size; its data takes whole blocks.
    while (left > 0) {
        if (const Status s = ReadHeaderBlock(p); s != Status::Ok) return s;
        const uint32_t n = left < BlockSize ? static_cast<uint32_t>(left) : BlockSize;
        if (const Status s = framer.Feed(p->work, n); s != Status::Ok) return s;
        left -= n;
    }
    return Status::Ok;
}

} // namespace roroz
