// The compress (.Z) header: two magic bytes and a flags byte, and the
// decoder's set-up from that byte. The open checks a header with these; the
// tests, the fuzzers and the bench set a decoder up the same way.
#ifndef ROROZ_COMPRESS_HEADER_H
#define ROROZ_COMPRESS_HEADER_H

#include "filter_proc.h"

namespace roroz {

constexpr uint8_t Magic0 = 0x1F, Magic1 = 0x9D;
constexpr uint8_t FlagBlockMode = 0x80, FlagReserved = 0x60, FlagMaxBits = 0x1F;
constexpr int16_t MinBits = 9, MaxBits = 16;

// Block mode, the largest width and the first free code from the flags byte;
// the code reader starts at 9 bits with nothing pending. False when the byte
// names a width outside 9 to 16 or sets a reserved bit (what it gives is
// stored all the same).
inline bool InitDecoder(FilterProc *p, uint8_t flags) {
    p->blockMode = static_cast<int16_t>(flags & FlagBlockMode);
    p->maxBits = static_cast<int16_t>(flags & FlagMaxBits);
    p->firstFree = p->blockMode != 0 ? 257 : 256;
    p->codeBits = 9;
    p->bitBuf = 0;
    p->bitCount = 0;
    return p->maxBits >= MinBits && p->maxBits <= MaxBits && (flags & FlagReserved) == 0;
}

} // namespace roroz

#endif // ROROZ_COMPRESS_HEADER_H
