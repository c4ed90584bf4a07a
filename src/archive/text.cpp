// Field text output: an entry's name, owner and group (or the archive's own
// name) go to the host as characters in the archive's character set.

#include "archive/archive.h"
#include "frame/frame.h"

namespace roroz {

namespace {

constexpr uint32_t Replacement = 0xFFFD;

// Well-formed UTF-8 is decoded; any other byte is the character of its own
// value (the Latin-1 reading), so that names written in a single-byte set
// keep every byte and none becomes NUL. Characters past U+FFFF go out as a
// surrogate pair, which a host joins again.
void EmitUtf8(const uint8_t *t, uint32_t length, FilterProc *p) {
    for (uint32_t i = 0; i < length;) {
        const uint8_t b = t[i];
        if (b < 0x80) {
            OutChar(p, b);
            ++i;
            continue;
        }
        const uint32_t n = ZInit.utf8Length[b - 0x80];
        bool whole = n != 0 && n <= length - i;
        for (uint32_t k = 1; whole && k < n; ++k) whole = (t[i + k] & 0xC0) == 0x80;
        if (!whole) {
            OutChar(p, b);
            ++i;
            continue;
        }
        uint32_t code = b & ZInit.utf8LeadMask[n];
        for (uint32_t k = 1; k < n; ++k) code = code * 64 + (t[i + k] & 0x3Fu);
        if (n >= 4) {
            // Past U+FFFF: a surrogate pair. The 5- and 6-byte forms, an
            // overlong 4-byte form and codes past U+10FFFF name no character.
            if (n == 4 && code >= 0x10000 && code <= 0x10FFFF) {
                OutChar(p, 0xD800 + ((code - 0x10000) >> 10));
                OutChar(p, 0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                OutChar(p, Replacement);
            }
        } else if (code < (n == 2 ? 0x80u : 0x800u) || (code >= 0xD800 && code <= 0xDFFF)) {
            // Overlong, or a surrogate: no character of UTF-8, so the lead
            // byte stands for itself and the next ones are read afresh.
            OutChar(p, b);
            ++i;
            continue;
        } else {
            OutChar(p, code);
        }
        i += n;
    }
}

void EmitDoubleByte(const uint8_t *t, uint32_t length, FilterProc *p) {
    const bool wide = p->charSet == CharSetWide16;
    for (uint32_t i = 0; i < length;) {
        if (wide || static_cast<uint16_t>(UTIsLeadByte(p->charSet, t[i])) != 0) {
            // The second byte is taken whatever it is; a lead byte in the last
            // position pairs with the terminating NUL.
            OutChar(p, t[i] * 256u + t[i + 1]);
            i += 2;
        } else {
            OutChar(p, t[i]);
            ++i;
        }
    }
}

} // namespace

void EmitFieldText(const char *text, uint32_t length, FilterProc *p) {
    const uint8_t *t = reinterpret_cast<const uint8_t *>(text);
    BeginText(p);
    if (p->charSet == CharSetUtf8) {
        SetCharSet(p, CharSetWide16);
        EmitUtf8(t, length, p);
    } else if (p->charSet & CharSetSingleByteBit) {
        for (uint32_t i = 0; i < length; ++i) OutChar(p, t[i]);
    } else {
        EmitDoubleByte(t, length, p);
    }
    OutTextEnd(p);
}

} // namespace roroz
