// The tar header block: typed field access, the numeric field parsers and
// the header test.

#include <string.h>

#include "tar/tar.h"

namespace roroz {

uint32_t TarHeader::textLength(TarField f) const {
    const void *nul = memchr(at(f), 0, f.length);
    return nul ? static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - at(f)) : f.length;
}

bool TarHeader::isUstar() const { return memcmp(at(Magic), "ustar", 6) == 0; }

bool TarHeader::allZero() const {
    for (uint32_t i = 0; i < BlockSize; ++i)
        if (block[i] != 0) return false;
    return true;
}

namespace {

// Both widths follow one rule; Acc is the accumulator's width, and the
// destination is written whenever a digit (or a base-256 byte) is taken in.
template <typename Acc> int ParseNumeric(const uint8_t *field, uint32_t width, Acc *value) {
    Acc acc = 0;
    if (field[0] >= 0x80) {
        for (uint32_t i = 1; i < width; ++i) {
            acc = static_cast<Acc>(acc << 8) | field[i];
            *value = acc;
        }
        return 0;
    }
    for (uint32_t i = 0; i < width; ++i) {
        const uint8_t b = field[i];
        if (b >= '0' && b <= '7') {
            acc = static_cast<Acc>(acc * 8 + (b - '0'));
            *value = acc;
        } else if (b != 0 && b != ' ') {
            return 1;
        }
    }
    return 0;
}

} // namespace

int ParseOctalField(const uint8_t *field, uint32_t width, uint32_t *value) {
    return ParseNumeric<uint32_t>(field, width, value);
}

int ParseOctalField64(const uint8_t *field, uint64_t *value) {
    return ParseNumeric<uint64_t>(field, TarHeader::Size.length, value);
}

int CheckTarHeader(const uint8_t *block) {
    const TarHeader h{block};
    static constexpr TarField Numeric[] = {TarHeader::Mode, TarHeader::Uid, TarHeader::Gid, TarHeader::Size,
                                           TarHeader::Mtime};
    uint32_t scratch = 0;
    for (TarField f : Numeric)
        if (ParseOctalField(h.at(f), f.length, &scratch) != 0) return 1;
    uint32_t stored = 0;
    if (ParseOctalField(h.at(TarHeader::Checksum), TarHeader::Checksum.length, &stored) == 0) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < BlockSize; ++i) sum += block[i];
        for (uint32_t i = 0; i < TarHeader::Checksum.length; ++i)
            sum = sum - block[TarHeader::Checksum.offset + i] + ' ';
        if (stored == sum) return 0;
    }
    // A block whose big-endian 16-bit words sum to zero passes whatever its checksum holds.
    uint16_t words = 0;
    for (uint32_t i = 0; i < BlockSize; i += 2)
        words = static_cast<uint16_t>(words + ((block[i] << 8) | block[i + 1]));
    return words == 0 ? 0 : 1;
}

} // namespace roroz
