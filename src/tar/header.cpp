// The tar header block: typed field access, the numeric field parsers and
// the header test (header_check.h).

#include <string.h>

#include "tar/tar.h"

namespace roroz {

static_assert(tarcheck::ChecksumAt == TarHeader::Checksum.offset &&
                  tarcheck::ChecksumWidth == TarHeader::Checksum.length && tarcheck::BlockBytes == BlockSize,
              "the header test reads the block as the typed view does");

// A field without a NUL gives its full length, so a copy needs its own terminator.
uint32_t TarHeader::textLength(TarField f) const {
    const void *nul = memchr(at(f), 0, f.length);
    return nul ? static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - at(f)) : f.length;
}

// Six bytes take in the literal's NUL, so "ustar" followed by a space does not match.
bool TarHeader::isUstar() const { return memcmp(at(Magic), "ustar", 6) == 0; }

bool TarHeader::allZero() const {
    for (uint32_t i = 0; i < BlockSize; ++i)
        if (block[i] != 0) return false;
    return true;
}

// *value is written digit by digit: "12x" fails but leaves 10 there, while a blank field is Ok and
// leaves it untouched.
Status ParseOctalField(const uint8_t *field, uint32_t width, uint32_t *value) {
    return tarcheck::ParseNumeric<uint32_t>(field, width, value);
}

// Twelve octal digits hold 36 bits, more than the 32-bit parser keeps.
Status ParseOctalField64(const uint8_t *field, uint64_t *value) {
    return tarcheck::ParseNumeric<uint64_t>(field, TarHeader::Size.length, value);
}

} // namespace roroz
