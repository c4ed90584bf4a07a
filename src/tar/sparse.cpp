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

// The 'S' header's map: four (offset, numbytes) pairs, a flag telling that
// extension blocks follow, the file's real size. Each extension block holds
// 21 pairs and its own flag.
constexpr uint32_t OldPairsAt = 386;
constexpr uint32_t OldPairs = 4;
constexpr uint32_t OldExtendedAt = 482;
constexpr uint32_t OldRealSizeAt = 483;
constexpr uint32_t ExtensionPairs = 21;
constexpr uint32_t ExtensionExtendedAt = 504;
constexpr uint32_t PairSize = 24;

// Regions in order, none overlapping the one before, none past the real
// size, and no more data than is stored. Fewer is fine: the rest of the
// stored data is passed over with the entry.
int CheckMap(SparseHead *h, uint64_t realSize) {
    uint64_t end = 0, needed = 0;
    const SparseRegion *r = Regions(h);
    for (uint32_t i = 0; i < h->count; ++i) {
        if (r[i].offset < end) return HeaderFailed;
        if (r[i].length > realSize || r[i].offset > realSize - r[i].length) return HeaderFailed;
        end = r[i].offset + r[i].length;
        needed += r[i].length;
    }
    return needed > h->stored ? HeaderFailed : HeaderOk;
}

// Pairs of 12-byte numeric fields; a numbytes field that starts with NUL
// ends the block's pairs.
int TakeOldPairs(FilterProc *p, SparseHead **head, uint32_t *count, const uint8_t *pairs, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *offsetField = pairs + i * PairSize;
        const uint8_t *lengthField = offsetField + 12;
        if (lengthField[0] == 0) break;
        uint64_t offset = 0, length = 0;
        if (ParseOctalField64(offsetField, &offset) != 0 || ParseOctalField64(lengthField, &length) != 0)
            return HeaderFailed;
        if (AppendRegion(p, head, count, offset, length) != HeaderOk) return HeaderFailed;
    }
    return HeaderOk;
}

int OldMap(FilterProc *p, SparseHead **head) {
    EntryInfo *e = &p->entry;
    const uint8_t *b = p->work;
    uint64_t realSize = UINT64_MAX; // stays so when the field is blank
    if (ParseOctalField64(b + OldRealSizeAt, &realSize) != 0 || realSize > MaxEntrySize) return HeaderFailed;
    bool extended = b[OldExtendedAt] != 0;
    uint8_t pairs[OldPairs * PairSize];
    memcpy(pairs, b + OldPairsAt, sizeof pairs);
    if (!ReserveSparse(p, head, FirstRegions)) return HeaderFailed;
    uint32_t count = 0;
    if (TakeOldPairs(p, head, &count, pairs, OldPairs) != HeaderOk) return HeaderFailed;
    while (extended) {
        ReadChunk(p, BlockSize);
        if (p->failed || p->atEnd) return HeaderFailed;
        if (TakeOldPairs(p, head, &count, p->work, ExtensionPairs) != HeaderOk) return HeaderFailed;
        extended = p->work[ExtensionExtendedAt] != 0;
    }
    (*head)->count = count;
    (*head)->stored = e->size;
    if (CheckMap(*head, realSize) != HeaderOk) return HeaderFailed;
    e->size = realSize;
    e->sparse = 1;
    return HeaderOk;
}

// Format 1.0: the count, then offset and size of each region, as decimal
// lines at the start of the data, padded to whole blocks.
int DataMap(FilterProc *p, SparseHead **head, uint64_t *stored) {
    Decimal d;
    uint64_t numbers = 0, wanted = 1, textBytes = 0, blocks = 0, offset = 0;
    uint32_t count = 0;
    while (numbers < wanted) {
        ReadChunk(p, BlockSize);
        if (p->failed || p->atEnd) return HeaderFailed;
        ++blocks;
        for (uint32_t i = 0; i < BlockSize && numbers < wanted; ++i) {
            if (++textBytes > MaxKeptValue) return HeaderFailed;
            const uint8_t c = p->work[i];
            if (c != '\n') {
                d.take(c);
                if (d.bad) return HeaderFailed;
                continue;
            }
            if (!d.ok(UINT64_MAX)) return HeaderFailed;
            const uint64_t v = d.value;
            d = Decimal{};
            if (numbers == 0) {
                if (v > MaxSparseRegions) return HeaderFailed;
                wanted = 1 + 2 * v;
            } else if (numbers % 2 == 1) {
                offset = v;
            } else if (AppendRegion(p, head, &count, offset, v) != HeaderOk) {
                return HeaderFailed;
            }
            ++numbers;
        }
    }
    if (blocks * BlockSize > *stored) return HeaderFailed;
    *stored -= blocks * BlockSize;
    (*head)->count = count;
    return HeaderOk;
}

int PaxMap(FilterProc *p, ExtendedValues *x, SparseHead **head) {
    EntryInfo *e = &p->entry;
    // An offset without its size: the map does not add up.
    if (x->haveOffset) return HeaderFailed;
    bool dataMap = false;
    if (x->haveMajor || x->haveMinor) {
        if (x->haveMajor && x->haveMinor && x->major == 1 && x->minor == 0)
            dataMap = true;
        else if (!(x->haveMajor && x->haveMinor && x->major == 0 && x->minor <= 1))
            return HeaderOk; // a version we do not know: the entry is read as it is stored
    }
    uint64_t realSize;
    if (x->haveSparseSize)
        realSize = x->sparseSize;
    else if (x->haveRealSize)
        realSize = x->realSize;
    else
        return HeaderFailed;
    if (!ReserveSparse(p, head, FirstRegions)) return HeaderFailed;
    uint64_t stored = e->size;
    if (dataMap) {
        if (DataMap(p, head, &stored) != HeaderOk) return HeaderFailed;
    } else {
        (*head)->count = x->mapCount;
    }
    (*head)->stored = stored;
    if (CheckMap(*head, realSize) != HeaderOk) return HeaderFailed;
    e->size = realSize;
    e->sparse = 1;
    return HeaderOk;
}

// Reads a map with the map block locked around it; a sparse file is then a
// regular file.
template <typename ReadMap> int WithMapBlock(FilterProc *p, ReadMap readMap) {
    SparseHead *head = LockSparse(p);
    const int r = readMap(&head);
    if (head != nullptr) UnlockSparse(p);
    if (r == HeaderOk && p->entry.sparse && p->entry.typeFlag == 'S') p->entry.typeFlag = '0';
    return r;
}

} // namespace

SparseHead *LockSparse(FilterProc *p) {
    return p->sparseHandle != 0 ? static_cast<SparseHead *>(SYSNativeLock(p->sparseHandle)) : nullptr;
}

void UnlockSparse(FilterProc *p) {
    if (p->sparseHandle != 0) SYSNativeUnlock(p->sparseHandle);
}

int AppendRegion(FilterProc *p, SparseHead **head, uint32_t *count, uint64_t offset, uint64_t length) {
    if (*count >= MaxSparseRegions) return HeaderFailed;
    if (!ReserveSparse(p, head, *count + 1)) return HeaderFailed;
    Regions(*head)[(*count)++] = SparseRegion{offset, length};
    return HeaderOk;
}

bool ReserveSparse(FilterProc *p, SparseHead **head, uint32_t regions) {
    if (*head == nullptr) *head = LockSparse(p);
    if (*head != nullptr && regions <= (*head)->capacity) return true;
    uint32_t capacity = *head != nullptr ? (*head)->capacity * 2 : FirstRegions;
    if (capacity < regions) capacity = regions;
    if (capacity > MaxSparseRegions) capacity = MaxSparseRegions;
    const uint32_t bytes = static_cast<uint32_t>(sizeof(SparseHead) + capacity * sizeof(SparseRegion));
    HostHandle h;
    if (p->sparseHandle != 0) {
        SYSNativeUnlock(p->sparseHandle);
        h = SYSNativeReAlloc(p->sparseHandle, bytes);
        if (h == 0) {
            *head = static_cast<SparseHead *>(SYSNativeLock(p->sparseHandle));
            p->failed = 1;
            return false;
        }
    } else {
        h = SYSNativeAlloc(bytes);
        if (h == 0) {
            p->failed = 1;
            return false;
        }
    }
    p->sparseHandle = h;
    *head = static_cast<SparseHead *>(SYSNativeLock(h));
    (*head)->capacity = capacity;
    return true;
}

int ReadOldSparseMap(FilterProc *p) {
    return WithMapBlock(p, [p](SparseHead **head) { return OldMap(p, head); });
}

int FinishPaxSparse(FilterProc *p, ExtendedValues *x) {
    return WithMapBlock(p, [p, x](SparseHead **head) { return PaxMap(p, x, head); });
}

} // namespace roroz
