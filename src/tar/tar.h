// Tar format: the 512-byte header block, its numeric fields, the header
// test, and the reading of one entry's header, long names included.
#ifndef ROROZ_TAR_H
#define ROROZ_TAR_H

#include "filter_proc.h"
#include "locked_block.h"
#include "status.h"
#include "tar/header_check.h"

namespace roroz {

// A field of the header block: where it starts and how long it is.
struct TarField {
    uint16_t offset;
    uint16_t length;
};

// The header block as a typed view over 512 bytes; offsets are written here once.
struct TarHeader {
    static constexpr TarField Name{0, 100};
    static constexpr TarField Mode{100, 8};
    static constexpr TarField Uid{108, 8};
    static constexpr TarField Gid{116, 8};
    static constexpr TarField Size{124, 12};
    static constexpr TarField Mtime{136, 12};
    static constexpr TarField Checksum{148, 8};
    static constexpr TarField TypeFlag{156, 1};
    static constexpr TarField Magic{257, 6};
    static constexpr TarField UserName{265, 32};
    static constexpr TarField GroupName{297, 32};
    static constexpr TarField Prefix{345, 155};
    // An old GNU sparse ('S') header keeps its map where ustar has the end
    // of the prefix: four (offset, numbytes) pairs, a flag telling that an
    // extension block follows, and the file's real size.
    static constexpr TarField SparsePairs{386, 96};
    static constexpr TarField SparseExtended{482, 1};
    static constexpr TarField SparseRealSize{483, 12};

    const uint8_t *block;

    const uint8_t *at(TarField f) const { return block + f.offset; }
    const char *text(TarField f) const { return reinterpret_cast<const char *>(at(f)); }
    // Length of a text field up to its first NUL, at most the field's length.
    uint32_t textLength(TarField f) const;
    uint8_t typeFlag() const { return block[TypeFlag.offset]; }
    bool isUstar() const; // "ustar" followed by NUL at the magic field
    bool allZero() const;
};

// One (offset, numbytes) pair of an old GNU sparse map: two numeric fields.
struct TarSparsePair {
    static constexpr TarField Offset{0, 12};
    static constexpr TarField NumBytes{12, 12};
    static constexpr uint32_t Size = 24;
};
// An extension block of an old GNU sparse map: 21 more pairs and a flag
// telling that another block follows.
struct TarSparseExtension {
    static constexpr TarField Pairs{0, 21 * TarSparsePair::Size};
    static constexpr TarField Extended{504, 1};
};
static_assert(TarHeader::SparsePairs.length == 4 * TarSparsePair::Size &&
                  TarHeader::SparsePairs.offset + TarHeader::SparsePairs.length == TarHeader::SparseExtended.offset,
              "the 'S' header's flag follows its four pairs");

// Numeric fields: octal text (NUL and space passed over) or base-256. Ok,
// or BadHeader for any other byte.
Status ParseOctalField(const uint8_t *field, uint32_t width, uint32_t *value);
Status ParseOctalField64(const uint8_t *field, uint64_t *value);

// The largest entry size whose length in whole blocks is a signed 64-bit count.
constexpr uint64_t MaxEntrySize = (uint64_t{1} << 63) - 512;
// Long names are read up to this length.
constexpr uint32_t MaxLongName = 1u << 20;

extern const char LongLinkName[]; // "././@LongLink"

// Values kept from an extended header (path, GNU.sparse.name, a sparse map)
// are read up to this length; so is the text of a sparse map in the data.
constexpr uint32_t MaxKeptValue = 1u << 20;
// A map of at most 1 MiB: 16 bytes a region.
constexpr uint32_t MaxSparseRegions = 65535;

// The next block of header data into the work buffer: Ok, ReadFailed, or
// BadHeader when the input ends where the block should be.
Status ReadHeaderBlock(FilterProc *p);

// Makes room in the name buffer for `needed` bytes and a terminator,
// growing it by 512 bytes at a time; NoMemory when the host has none.
Status GrowName(EntryInfo *entry, uint32_t needed);

// Header readings: Ok when `entry` holds the entry; End at a block of zeros
// (the end of the archive); BadHeader for a block that is no header or an
// input that ends where one should be; ReadFailed or NoMemory.
Status ReadEntryHeader(EntryInfo *entry, FilterProc *p);
Status ReadLongName(EntryInfo *entry, FilterProc *p);
// The next entry: its headers (extended headers and long names before the
// real one), with what they give applied, and a sparse file's map. The
// reader then stands at the entry's stored data, StoredSize bytes.
Status ReadEntry(FilterProc *p);

// Bytes of the current entry's data as stored after its headers: its size,
// or for a sparse file what the map's regions occupy, padding included.
uint64_t StoredSize(const FilterProc *p);

// ---- extended headers and sparse files (pax.cpp, sparse.cpp) ----

// What the extended headers before an entry give it; later values win.
struct ExtendedValues {
    bool haveName;        // the name at the start of the name buffer replaces the header's
    bool nameFromSparse;  // ... and came from GNU.sparse.name, which outranks path
    uint32_t nameLength;
    bool haveSize;
    uint64_t size;
    bool haveMtime;
    uint64_t mtime;       // kept modulo 2^32, as the header field is
    bool haveOwner, haveGroup;
    char owner[OwnerTextSize];
    char group[OwnerTextSize];
    // GNU sparse records
    bool haveMajor, haveMinor;
    uint64_t major, minor;
    bool haveSparseSize, haveRealSize;
    uint64_t sparseSize, realSize;
    bool haveMap;         // a map (0.1) or offset/numbytes pairs (0.0) were given
    bool haveOffset;      // a 0.0 offset waits for its numbytes
    uint64_t offset;
    bool mapBegun;        // the map block's regions are this entry's, not an earlier entry's
};

// Reads the data of the extended header just read ('x') and takes in its
// records. Ok; BadHeader for a kept value too long or a number that is not
// decimal; ReadFailed, NoMemory.
Status ReadExtendedHeader(FilterProc *p, ExtendedValues *x);

// A plain decimal number, taken a digit at a time.
struct Decimal {
    uint64_t value = 0;
    bool digits = false;
    bool bad = false;
    void take(uint8_t c) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
            bad = true;
            return;
        }
        value = value * 10 + (c - '0');
        digits = true;
    }
    bool ok(uint64_t limit) const { return digits && !bad && value <= limit; }
};

struct SparseRegion {
    uint64_t offset;
    uint64_t length;
};
struct SparseHead {
    uint32_t count;    // regions of the map
    uint32_t capacity; // regions the block holds
    uint64_t stored;   // StoredSize of the entry
};
static_assert(sizeof(SparseHead) == 16, "the map block's head is 16 bytes");

// The map of the sparse entry being read, in the instance's map block (a
// head, then the regions), locked while this object lives. The block is
// taken with the first sparse entry and kept until close; the region count
// lives in its head alone.
class SparseMap {
public:
    explicit SparseMap(FilterProc *p) : head_(p->sparseHandle) {}

    uint32_t count() const { return head_ ? head_->count : 0; }
    const SparseRegion *regions() const {
        return head_ ? reinterpret_cast<const SparseRegion *>(head_.get() + 1) : nullptr;
    }
    uint64_t stored() const { return head_->stored; }

    // Room for `regions` regions, taking the block when there is none.
    // NoMemory when the host has none; the map is then as it was.
    Status Reserve(uint32_t regions);
    // Adds a region at the end; BadHeader past the region limit, NoMemory.
    Status Append(uint64_t offset, uint64_t length);
    // Keeps the first `count` regions (a map is begun again with 0).
    void Truncate(uint32_t count) {
        if (head_) head_->count = count;
    }
    // Drops the first `n` regions: a map that replaces the one before it.
    void DropFront(uint32_t n);
    // Notes the entry's stored size; a reserved map only.
    void SetStored(uint64_t stored) { head_->stored = stored; }
    // Regions in order, none overlapping the one before, none past the real
    // size, and no more data than is stored. Ok or BadHeader.
    Status Check(uint64_t realSize) const;

private:
    SparseRegion *at(uint32_t i) { return reinterpret_cast<SparseRegion *>(head_.get() + 1) + i; }

    LockedBlock<SparseHead> head_;
};

// The text of a GNU.sparse.map value, "offset,size,...", taken as it
// arrives; each pair is appended to the map. A bad number, an odd count or
// too many regions make the value `bad`; only a host without memory fails
// at once (NoMemory).
struct MapText {
    Decimal field; // the number being read
    uint32_t fields = 0;
    uint64_t offset = 0;
    bool bad = false;
    Status Take(SparseMap &map, const uint8_t *b, uint32_t n);
    // The value is whole: Ok when it was a map, else BadHeader or NoMemory.
    Status End(SparseMap &map);

private:
    Status TakeField(SparseMap &map);
};

// The regions of an old GNU 'S' header or of one of its extension blocks:
// `n` pairs of 12-byte numeric fields, ended early by a numbytes field that
// starts with NUL. Ok, BadHeader or NoMemory.
Status TakeOldPairs(SparseMap &map, const uint8_t *pairs, uint32_t n);
// A format 1.0 map, read from the start of the data: the count, then the
// offset and size of each region, as decimal lines padded to whole blocks.
// `stored` is the entry's stored size and loses the blocks of the map text.
Status ReadDataMap(FilterProc *p, SparseMap &map, uint64_t *stored);

// After the real header of a sparse entry (the block still in the work
// buffer for an old GNU 'S' header): reads its map, checks it and makes
// `entry.size` the file's real size. Ok, BadHeader, ReadFailed or NoMemory.
Status ReadOldSparseMap(FilterProc *p);
Status FinishPaxSparse(FilterProc *p, ExtendedValues *x);

} // namespace roroz

#endif // ROROZ_TAR_H
