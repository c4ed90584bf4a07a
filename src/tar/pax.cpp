// Extended headers ('x'): the records "LEN KEY=VALUE\n" in the data of such
// a header, read as they arrive, block by block. The values that matter to a
// listing (path, size, mtime, uname, gname and the GNU sparse keys) are kept
// for the entry whose header follows; every other key is passed over, at any
// length. A malformed record ends the reading of its header: what came
// before it holds, the rest is ignored, as the common readers do. Whether a
// record is whole is known only at its last byte, so a value is judged only
// there: a bad value in a malformed record is just the malformed record. An
// empty value deletes its key: the entry's own header field applies.

#include <string.h>

#include "data/data.h"
#include "tar/tar.h"

namespace roroz {

namespace {

enum class Key {
    Ignored,
    Path,
    Size,
    Mtime,
    Uname,
    Gname,
    SparseName,
    SparseSize,
    SparseRealSize,
    SparseMajor,
    SparseMinor,
    SparseMap,
    SparseOffset,
    SparseNumbytes,
};

struct KeyName {
    const char *text;
    Key key;
    bool ExtendedValues::*kept; // what an empty value deletes, for the keys POSIX names
};

// clang-format off
constexpr KeyName Keys[] = {
    {"path", Key::Path, &ExtendedValues::haveName},
    {"size", Key::Size, &ExtendedValues::haveSize},
    {"mtime", Key::Mtime, &ExtendedValues::haveMtime},
    {"uname", Key::Uname, &ExtendedValues::haveOwner},
    {"gname", Key::Gname, &ExtendedValues::haveGroup},
    {"GNU.sparse.name", Key::SparseName, nullptr},
    {"GNU.sparse.size", Key::SparseSize, nullptr},
    {"GNU.sparse.realsize", Key::SparseRealSize, nullptr},
    {"GNU.sparse.major", Key::SparseMajor, nullptr},
    {"GNU.sparse.minor", Key::SparseMinor, nullptr},
    {"GNU.sparse.map", Key::SparseMap, nullptr},
    {"GNU.sparse.offset", Key::SparseOffset, nullptr},
    {"GNU.sparse.numbytes", Key::SparseNumbytes, nullptr},
};
// clang-format on

// Longer than every key above: a longer key is one we ignore.
constexpr uint32_t KeyRoom = 24;

// Seconds with an optional fraction; anything else keeps the header's time.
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

struct RecordReader {
    RecordReader(FilterProc *proc, ExtendedValues *values, uint64_t size)
        : p(proc), x(values), dataLeft(size), head(LockSparse(proc)) {}

    FilterProc *p;
    ExtendedValues *x;
    uint64_t dataLeft; // bytes of the header's data not yet taken
    SparseHead *head;

    enum State { Length, KeyText, Value, Stopped } state = Length;
    uint64_t length = 0;
    uint32_t lengthDigits = 0;
    uint64_t left = 0; // bytes of the record still to come, its '\n' included
    char key[KeyRoom] = {};
    uint32_t keyLength = 0;
    Key id = Key::Ignored;

    // the value being read
    uint64_t valueLength = 0;
    bool valueBad = false; // judged when the record proves whole
    uint32_t at = 0;       // names: where in the name buffer it is built
    uint32_t taken = 0;    // names, owner texts: bytes so far
    Decimal number;
    Seconds seconds;
    char text[OwnerTextSize] = {};
    Decimal field; // map: the number being read
    uint32_t fields = 0;
    uint64_t mapOffset = 0;
    uint32_t mapBase = 0;  // the map is built behind the one kept before,
    uint32_t mapCount = 0; // which stays until this one is whole

    void Malformed() { state = Stopped; }
    int Fail() {
        state = Stopped;
        return HeaderFailed;
    }

    int Feed(const uint8_t *b, uint32_t n);
    int BeginValue();
    int TakeValue(const uint8_t *b, uint32_t n);
    int EndValue();
    int TakeMapField();
};

// One number of a "GNU.sparse.map" value: offsets and sizes alternate. A
// bad number or too many regions make the value bad; only a host without
// memory fails at once.
int RecordReader::TakeMapField() {
    if (!field.ok(UINT64_MAX)) {
        valueBad = true;
        return HeaderOk;
    }
    const uint64_t v = field.value;
    field = Decimal{};
    if (fields++ % 2 == 0) {
        mapOffset = v;
        return HeaderOk;
    }
    if (AppendRegion(p, &head, &mapCount, mapOffset, v) == HeaderOk) return HeaderOk;
    if (p->failed) return HeaderFailed;
    valueBad = true;
    return HeaderOk;
}

int RecordReader::BeginValue() {
    valueLength = left - 1; // the '\n' is not part of it
    valueBad = false;
    switch (id) {
    case Key::Path:
        // GNU.sparse.name outranks path, wherever it was given.
        if (x->nameFromSparse) {
            id = Key::Ignored;
            return HeaderOk;
        }
        [[fallthrough]];
    case Key::SparseName: {
        if (valueLength > MaxKeptValue) {
            valueBad = true;
            return HeaderOk;
        }
        // Built behind a name kept before, which stays until this one is whole.
        at = x->haveName ? x->nameLength + 1 : 0;
        taken = 0;
        if (!GrowName(&p->entry, at + static_cast<uint32_t>(valueLength))) {
            p->failed = 1;
            return HeaderFailed;
        }
        return HeaderOk;
    }
    case Key::SparseMap:
        if (valueLength > MaxKeptValue) valueBad = true;
        mapBase = mapCount = x->mapCount;
        field = Decimal{};
        fields = 0;
        return HeaderOk;
    case Key::Mtime:
        seconds = Seconds{};
        return HeaderOk;
    case Key::Uname:
    case Key::Gname:
        taken = 0;
        return HeaderOk;
    default:
        number = Decimal{};
        return HeaderOk;
    }
}

int RecordReader::TakeValue(const uint8_t *b, uint32_t n) {
    if (valueBad) return HeaderOk;
    switch (id) {
    case Key::Ignored:
        return HeaderOk;
    case Key::Path:
    case Key::SparseName:
    case Key::Uname:
    case Key::Gname:
        // A NUL cannot stand in a name: the record is not one we can use.
        if (memchr(b, 0, n) != nullptr) {
            Malformed();
            return HeaderOk;
        }
        if (id == Key::Path || id == Key::SparseName) {
            // Kept ended, so that the buffer holds a string whatever stops the reading.
            memcpy(p->entry.name + at + taken, b, n);
            taken += n;
            p->entry.name[at + taken] = 0;
        } else {
            const uint32_t room = OwnerTextSize - 1 - taken;
            const uint32_t m = n < room ? n : room; // cut at 32 bytes
            memcpy(text + taken, b, m);
            taken += m;
        }
        return HeaderOk;
    case Key::Mtime:
        for (uint32_t i = 0; i < n; ++i) seconds.take(b[i]);
        return HeaderOk;
    case Key::SparseMap:
        for (uint32_t i = 0; i < n; ++i) {
            if (b[i] == ',') {
                if (TakeMapField() != HeaderOk) return HeaderFailed;
            } else {
                field.take(b[i]);
                valueBad = field.bad;
            }
            if (valueBad) break;
        }
        return HeaderOk;
    default:
        for (uint32_t i = 0; i < n; ++i) number.take(b[i]);
        return HeaderOk;
    }
}

int RecordReader::EndValue() {
    if (valueBad) return HeaderFailed;
    if (valueLength == 0) {
        // An empty value deletes the key for this entry.
        for (const KeyName &k : Keys)
            if (k.key == id && k.kept != nullptr) {
                x->*k.kept = false;
                return HeaderOk;
            }
    }
    switch (id) {
    case Key::Ignored:
        return HeaderOk;
    case Key::Path:
    case Key::SparseName: {
        char *name = p->entry.name;
        if (at != 0) memmove(name, name + at, taken);
        name[taken] = 0;
        x->haveName = true;
        x->nameLength = taken;
        if (id == Key::SparseName) x->nameFromSparse = true;
        return HeaderOk;
    }
    case Key::Size:
        if (!number.ok(MaxEntrySize)) return HeaderFailed;
        x->haveSize = true;
        x->size = number.value;
        return HeaderOk;
    case Key::Mtime:
        if (seconds.digits && !seconds.bad) {
            x->haveMtime = true;
            x->mtime = seconds.value;
        }
        return HeaderOk;
    case Key::Uname:
    case Key::Gname: {
        char *dst = id == Key::Uname ? x->owner : x->group;
        memcpy(dst, text, taken);
        dst[taken] = 0;
        (id == Key::Uname ? x->haveOwner : x->haveGroup) = true;
        return HeaderOk;
    }
    case Key::SparseSize:
    case Key::SparseRealSize:
        if (!number.ok(MaxEntrySize)) return HeaderFailed;
        if (id == Key::SparseSize) {
            x->haveSparseSize = true;
            x->sparseSize = number.value;
        } else {
            x->haveRealSize = true;
            x->realSize = number.value;
        }
        return HeaderOk;
    case Key::SparseMajor:
    case Key::SparseMinor: {
        // A version that is no number is one we do not know.
        const uint64_t v = number.ok(UINT64_MAX) ? number.value : UINT64_MAX;
        if (id == Key::SparseMajor) {
            x->haveMajor = true;
            x->major = v;
        } else {
            x->haveMinor = true;
            x->minor = v;
        }
        return HeaderOk;
    }
    case Key::SparseMap: {
        if (fields > 0 || field.digits) {
            if (TakeMapField() != HeaderOk || valueBad) return HeaderFailed;
        }
        if (fields % 2 != 0) return HeaderFailed;
        // A map replaces whatever map came before.
        const uint32_t count = mapCount - mapBase;
        if (head != nullptr && mapBase != 0)
            memmove(Regions(head), Regions(head) + mapBase, count * sizeof(SparseRegion));
        x->mapCount = count;
        x->haveMap = true;
        x->haveOffset = false;
        return HeaderOk;
    }
    case Key::SparseOffset:
        if (!number.ok(UINT64_MAX) || x->haveOffset) return HeaderFailed;
        x->haveOffset = true;
        x->offset = number.value;
        return HeaderOk;
    case Key::SparseNumbytes:
        if (!number.ok(UINT64_MAX) || !x->haveOffset) return HeaderFailed;
        x->haveOffset = false;
        x->haveMap = true;
        return AppendRegion(p, &head, &x->mapCount, x->offset, number.value);
    }
    return HeaderOk;
}

Key KeyOf(const char *key, uint32_t length) {
    for (const KeyName &k : Keys)
        if (strlen(k.text) == length && memcmp(k.text, key, length) == 0) return k.key;
    return Key::Ignored;
}

int RecordReader::Feed(const uint8_t *b, uint32_t n) {
    while (n > 0 && state != Stopped) {
        switch (state) {
        case Length: {
            const uint8_t c = *b++;
            --n;
            --dataLeft;
            if (c == ' ') {
                // LEN counts the whole record, its own digits and space included.
                const uint64_t lead = lengthDigits + 1u;
                if (lengthDigits == 0 || length < lead || length - lead > dataLeft) {
                    Malformed();
                    break;
                }
                left = length - lead;
                keyLength = 0;
                state = KeyText;
            } else if (c >= '0' && c <= '9') {
                length = length > (UINT64_MAX - 9) / 10 ? UINT64_MAX : length * 10 + (c - '0');
                ++lengthDigits;
            } else {
                Malformed();
            }
            break;
        }
        case KeyText: {
            if (left == 0) { // no '=' in the record
                Malformed();
                break;
            }
            const uint8_t c = *b++;
            --n;
            --dataLeft;
            --left;
            if (c == '=') {
                if (left == 0) { // nothing left for the final '\n'
                    Malformed();
                    break;
                }
                id = keyLength < KeyRoom ? KeyOf(key, keyLength) : Key::Ignored;
                if (BeginValue() != HeaderOk) return Fail();
                state = Value;
            } else if (c == 0) {
                Malformed();
            } else if (keyLength < KeyRoom) {
                key[keyLength++] = static_cast<char>(c);
            }
            break;
        }
        case Value: {
            if (left == 1) {
                const uint8_t c = *b++;
                --n;
                --dataLeft;
                left = 0;
                if (c != '\n') {
                    Malformed();
                    break;
                }
                if (EndValue() != HeaderOk) return Fail();
                state = Length;
                length = 0;
                lengthDigits = 0;
                break;
            }
            const uint32_t m = left - 1 < n ? static_cast<uint32_t>(left - 1) : n;
            if (TakeValue(b, m) != HeaderOk) return Fail();
            b += m;
            n -= m;
            dataLeft -= m;
            left -= m;
            break;
        }
        case Stopped:
            break;
        }
    }
    return HeaderOk;
}

} // namespace

int ReadExtendedHeader(FilterProc *p, ExtendedValues *x) {
    uint64_t left = p->entry.size;
    RecordReader reader(p, x, left);
    int r = HeaderOk;
    // The records fill the header's own size; its data takes whole blocks.
    while (left > 0) {
        ReadChunk(p, BlockSize);
        if (p->failed || p->atEnd) {
            r = HeaderFailed;
            break;
        }
        const uint32_t n = left < BlockSize ? static_cast<uint32_t>(left) : BlockSize;
        if (reader.Feed(p->work, n) != HeaderOk) {
            r = HeaderFailed;
            break;
        }
        left -= n;
    }
    if (reader.head != nullptr) UnlockSparse(p);
    return r;
}

} // namespace roroz
