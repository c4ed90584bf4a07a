// The test that decides whether 512 bytes are a usable tar header, with the
// numeric field rule it rests on. Header-only and free of the module's
// state, so that a host's kind detection applies exactly the module's rule.
#ifndef ROROZ_TAR_HEADER_CHECK_H
#define ROROZ_TAR_HEADER_CHECK_H

#include <stdint.h>
#include <string.h>

#include "../status.h"

namespace roroz {

namespace tarcheck {

constexpr uint32_t BlockBytes = 512;
constexpr uint32_t ChecksumAt = 148, ChecksumWidth = 8;

// Octal text (NUL and space passed over, digits after a blank go on with
// the same number) or, with the first byte 0x80 or above, base-256. Acc is
// the accumulator's width; the destination is written whenever a digit (or
// a base-256 byte) is taken in.
template <typename Acc> inline Status ParseNumeric(const uint8_t *field, uint32_t width, Acc *value) {
    Acc acc = 0;
    if (field[0] >= 0x80) {
        for (uint32_t i = 1; i < width; ++i) {
            acc = static_cast<Acc>(acc << 8) | field[i];
            *value = acc;
        }
        return Status::Ok;
    }
    for (uint32_t i = 0; i < width; ++i) {
        const uint8_t b = field[i];
        if (b >= '0' && b <= '7') {
            acc = static_cast<Acc>(acc * 8 + (b - '0'));
            *value = acc;
        } else if (b != 0 && b != ' ') {
            return Status::BadHeader;
        }
    }
    return Status::Ok;
}

// The sum of a block's bytes and how many of them are 0x80 or above, eight
// bytes at a time: every listed entry passes through here.
inline void SumBytes(const uint8_t *block, uint32_t *sum, uint32_t *high) {
    constexpr uint64_t Low = 0x00FF00FF00FF00FFull, Ones = 0x0101010101010101ull;
    uint64_t pairs = 0, tops = 0; // 16-bit lanes up to 64 * 510; byte lanes up to 64
    for (uint32_t i = 0; i < BlockBytes; i += 8) {
        uint64_t x;
        memcpy(&x, block + i, sizeof x);
        pairs += (x & Low) + ((x >> 8) & Low);
        tops += (x >> 7) & Ones;
    }
    *sum = static_cast<uint32_t>((pairs & 0xFFFF) + ((pairs >> 16) & 0xFFFF) +
                                 ((pairs >> 32) & 0xFFFF) + (pairs >> 48));
    tops = (tops & Low) + ((tops >> 8) & Low); // 16-bit lanes up to 128
    *high = static_cast<uint32_t>((tops * 0x0001000100010001ull) >> 48);
}

} // namespace tarcheck

// Ok when the block is a usable header (or a block of zeros), else BadHeader.
// The numeric fields must parse; the checksum must equal the sum of the
// block's bytes, its own eight counting as spaces, taken as unsigned bytes
// or, as old writers summed them, as signed ones. A block whose big-endian
// 16-bit words sum to zero passes whatever its checksum holds.
inline Status CheckTarHeader(const uint8_t *block) {
    using namespace tarcheck;
    static constexpr uint16_t Numeric[][2] = {{100, 8}, {108, 8}, {116, 8}, {124, 12}, {136, 12}};
    uint32_t scratch = 0;
    for (const auto &f : Numeric)
        if (ParseNumeric<uint32_t>(block + f[0], f[1], &scratch) != Status::Ok) return Status::BadHeader;
    uint32_t stored = 0;
    if (ParseNumeric<uint32_t>(block + ChecksumAt, ChecksumWidth, &stored) == Status::Ok) {
        uint32_t sum = 0, high = 0;
        SumBytes(block, &sum, &high);
        for (uint32_t i = ChecksumAt; i < ChecksumAt + ChecksumWidth; ++i) {
            sum -= block[i];
            high -= block[i] >> 7;
        }
        sum += ChecksumWidth * ' ';
        // A byte at 0x80 or above counts 256 less when taken as signed.
        const int32_t signedSum = static_cast<int32_t>(sum) - static_cast<int32_t>(256 * high);
        if (stored == sum) return Status::Ok;
        if (signedSum >= 0 && stored == static_cast<uint32_t>(signedSum)) return Status::Ok;
    }
    uint16_t words = 0;
    for (uint32_t i = 0; i < BlockBytes; i += 2)
        words = static_cast<uint16_t>(words + ((block[i] << 8) | block[i + 1]));
    return words == 0 ? Status::Ok : Status::BadHeader;
}

} // namespace roroz

#endif // ROROZ_TAR_HEADER_CHECK_H
