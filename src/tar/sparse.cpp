// Sparse files: the map of data regions of a GNU sparse entry, from an old
// GNU 'S' header and its extension blocks, from pax GNU.sparse records
// (formats 0.0 and 0.1), or from the decimal lines at the start of the data
// (format 1.0). The map lives in a host block of its own, taken when the
// first sparse entry is read and kept until close; the entry is then listed
// under its real size and extracted with its holes as zeros.

#include <string.h>

#include "data/data.h"
#include "tar/tar.h"

namespace roroz {

namespace {

// The first block holds 31 regions behind its head: 512 bytes.
constexpr uint32_t FirstRegions = 31;

constexpr uint32_t OldPairs = TarHeader::SparsePairs.length / TarSparsePair::Size;
constexpr uint32_t ExtensionPairs = TarSparseExtension::Pairs.length / TarSparsePair::Size;

// Reads the regions of one extension block after another while the block
// before says that one follows.
Status TakeExtensions(FilterProc *p, SparseMap &map, bool extended) {
    while (extended) {
        if (const Status s = ReadHeaderBlock(p); s != Status::Ok) return s;
        if (const Status s = TakeOldPairs(map, p->work + TarSparseExtension::Pairs.offset, ExtensionPairs);
            s != Status::Ok)
            return s;
        extended = p->work[TarSparseExtension::Extended.offset] != 0;
    }
    return Status::Ok;
}

Status OldMap(FilterProc *p, SparseMap &map) {
    EntryInfo *e = &p->entry;
    const TarHeader h{p->work};
    uint64_t realSize = UINT64_MAX; // stays so when the field is blank
    if (ParseOctalField64(h.at(TarHeader::SparseRealSize), &realSize) != Status::Ok || realSize > MaxEntrySize)
        return Status::BadHeader;
    const bool extended = *h.at(TarHeader::SparseExtended) != 0;
    uint8_t pairs[TarHeader::SparsePairs.length];
    memcpy(pairs, h.at(TarHeader::SparsePairs), sizeof pairs);
    if (const Status s = map.Reserve(FirstRegions); s != Status::Ok) return s;
    map.Truncate(0);
    if (const Status s = TakeOldPairs(map, pairs, OldPairs); s != Status::Ok) return s;
    if (const Status s = TakeExtensions(p, map, extended); s != Status::Ok) return s;
    map.SetStored(e->size);
    if (const Status s = map.Check(realSize); s != Status::Ok) return s;
    e->size = realSize;
    e->sparse = 1;
    return Status::Ok;
}

Status PaxMap(FilterProc *p, ExtendedValues *x, SparseMap &map) {
    EntryInfo *e = &p->entry;
    // An offset without its size: the map does not add up.
    if (x->haveOffset) return Status::BadHeader;
    bool dataMap = false;
    if (x->haveMajor || x->haveMinor) {
        if (x->haveMajor && x->haveMinor && x->major == 1 && x->minor == 0)
            dataMap = true;
        else if (!(x->haveMajor && x->haveMinor && x->major == 0 && x->minor <= 1))
            return Status::Ok; // a version we do not know: the entry is read as it is stored
    }
    uint64_t realSize;
    if (x->haveSparseSize)
        realSize = x->sparseSize;
    else if (x->haveRealSize)
        realSize = x->realSize;
    else
        return Status::BadHeader;
    if (const Status s = map.Reserve(FirstRegions); s != Status::Ok) return s;
    uint64_t stored = e->size;
    if (dataMap) {
        if (const Status s = ReadDataMap(p, map, &stored); s != Status::Ok) return s;
    } else if (!x->mapBegun) {
        map.Truncate(0);
    }
    map.SetStored(stored);
    if (const Status s = map.Check(realSize); s != Status::Ok) return s;
    e->size = realSize;
    e->sparse = 1;
    return Status::Ok;
}

// A sparse file whose map was read is then a regular file.
Status Finished(FilterProc *p, Status s) {
    if (s == Status::Ok && p->entry.sparse && p->entry.typeFlag == 'S') p->entry.typeFlag = '0';
    return s;
}

} // namespace

Status SparseMap::Reserve(uint32_t regions) {
    if (head_ && regions <= head_->capacity) return Status::Ok;
    uint32_t capacity = head_ ? head_->capacity * 2 : FirstRegions;
    if (capacity < regions) capacity = regions;
    if (capacity > MaxSparseRegions) capacity = MaxSparseRegions;
    const bool fresh = !head_;
    if (!head_.Grow(static_cast<uint32_t>(sizeof(SparseHead) + capacity * sizeof(SparseRegion))))
        return Status::NoMemory;
    if (fresh) head_->count = 0;
    head_->capacity = capacity;
    return Status::Ok;
}

Status SparseMap::Append(uint64_t offset, uint64_t length) {
    const uint32_t n = count();
    if (n >= MaxSparseRegions) return Status::BadHeader;
    if (const Status s = Reserve(n + 1); s != Status::Ok) return s;
    *at(n) = SparseRegion{offset, length};
    head_->count = n + 1;
    return Status::Ok;
}

void SparseMap::DropFront(uint32_t n) {
    if (n == 0) return;
    memmove(at(0), at(n), (head_->count - n) * sizeof(SparseRegion));
    head_->count -= n;
}

Status SparseMap::Check(uint64_t realSize) const {
    uint64_t end = 0, needed = 0;
    const SparseRegion *r = regions();
    for (uint32_t i = 0; i < count(); ++i) {
        if (r[i].offset < end) return Status::BadHeader;
        if (r[i].length > realSize || r[i].offset > realSize - r[i].length) return Status::BadHeader;
        end = r[i].offset + r[i].length;
        needed += r[i].length;
    }
    // Fewer is fine: the rest of the stored data is passed over with the entry.
    return needed > stored() ? Status::BadHeader : Status::Ok;
}

Status MapText::TakeField(SparseMap &map) {
    if (!field.ok(UINT64_MAX)) {
        bad = true;
        return Status::Ok;
    }
    const uint64_t v = field.value;
    field = Decimal{};
    if (fields++ % 2 == 0) {
        offset = v;
        return Status::Ok;
    }
    const Status s = map.Append(offset, v);
    if (s == Status::NoMemory) return s;
    if (s != Status::Ok) bad = true;
    return Status::Ok;
}

Status MapText::Take(SparseMap &map, const uint8_t *b, uint32_t n) {
    for (uint32_t i = 0; i < n && !bad; ++i) {
        if (b[i] != ',') {
            field.take(b[i]);
            bad = field.bad;
        } else if (const Status s = TakeField(map); s != Status::Ok) {
            return s;
        }
    }
    return Status::Ok;
}

Status MapText::End(SparseMap &map) {
    if (!bad && (fields > 0 || field.digits))
        if (const Status s = TakeField(map); s != Status::Ok) return s;
    return bad || fields % 2 != 0 ? Status::BadHeader : Status::Ok;
}

Status TakeOldPairs(SparseMap &map, const uint8_t *pairs, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *offsetField = pairs + i * TarSparsePair::Size + TarSparsePair::Offset.offset;
        const uint8_t *lengthField = pairs + i * TarSparsePair::Size + TarSparsePair::NumBytes.offset;
        if (lengthField[0] == 0) break;
        uint64_t offset = 0, length = 0;
        if (ParseOctalField64(offsetField, &offset) != Status::Ok ||
            ParseOctalField64(lengthField, &length) != Status::Ok)
            return Status::BadHeader;
        if (const Status s = map.Append(offset, length); s != Status::Ok) return s;
    }
    return Status::Ok;
}

Status ReadDataMap(FilterProc *p, SparseMap &map, uint64_t *stored) {
    Decimal d;
    uint64_t numbers = 0, wanted = 1, textBytes = 0, blocks = 0, offset = 0;
    map.Truncate(0);
    while (numbers < wanted) {
        if (const Status s = ReadHeaderBlock(p); s != Status::Ok) return s;
        ++blocks;
        for (uint32_t i = 0; i < BlockSize && numbers < wanted; ++i) {
            if (++textBytes > MaxKeptValue) return Status::BadHeader;
            const uint8_t c = p->work[i];
            if (c != '\n') {
                d.take(c);
                if (d.bad) return Status::BadHeader;
                continue;
            }
            if (!d.ok(UINT64_MAX)) return Status::BadHeader;
            const uint64_t v = d.value;
            d = Decimal{};
            if (numbers == 0) {
                if (v > MaxSparseRegions) return Status::BadHeader;
                wanted = 1 + 2 * v;
            } else if (numbers % 2 == 1) {
                offset = v;
            } else if (const Status s = map.Append(offset, v); s != Status::Ok) {
                return s;
            }
            ++numbers;
        }
    }
    if (blocks * BlockSize > *stored) return Status::BadHeader;
    *stored -= blocks * BlockSize;
    return Status::Ok;
}

Status ReadOldSparseMap(FilterProc *p) {
    SparseMap map(p);
    return Finished(p, OldMap(p, map));
}

Status FinishPaxSparse(FilterProc *p, ExtendedValues *x) {
    SparseMap map(p);
    return Finished(p, PaxMap(p, x, map));
}

} // namespace roroz
