// Tar format: the 512-byte header block, its numeric fields, the header
// test, and the reading of one entry's header, long names included.
#ifndef ROROZ_TAR_H
#define ROROZ_TAR_H

#include "filter_proc.h"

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

    const uint8_t *block;

    const uint8_t *at(TarField f) const { return block + f.offset; }
    const char *text(TarField f) const { return reinterpret_cast<const char *>(at(f)); }
    // Length of a text field up to its first NUL, at most the field's length.
    uint32_t textLength(TarField f) const;
    uint8_t typeFlag() const { return block[TypeFlag.offset]; }
    bool isUstar() const; // "ustar" followed by NUL at the magic field
    bool allZero() const;
};

// Numeric fields: octal text (NUL and space passed over) or base-256.
int ParseOctalField(const uint8_t *field, uint32_t width, uint32_t *value);
int ParseOctalField64(const uint8_t *field, uint64_t *value);
// 0 when the block is a usable header (or a block of zeros), 1 otherwise.
int CheckTarHeader(const uint8_t *block);

// Entry header statuses.
constexpr int HeaderOk = 0;
constexpr int HeaderFailed = 1;
constexpr int HeaderEnd = 2;

// The largest entry size whose length in whole blocks is a signed 64-bit count.
constexpr uint64_t MaxEntrySize = (uint64_t{1} << 63) - 512;
// Long names are read up to this length.
constexpr uint32_t MaxLongName = 1u << 20;

extern const char LongLinkName[]; // "././@LongLink"

int ReadEntryHeader(EntryInfo *entry, FilterProc *p);
int ReadLongName(EntryInfo *entry, FilterProc *p);
// ReadEntryHeader, followed by ReadLongName for a long-name header.
int ReadEntry(FilterProc *p);

} // namespace roroz

#endif // ROROZ_TAR_H
