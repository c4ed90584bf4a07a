// Field text output: an entry's name, owner and group (or the archive's own
// name) go to the host as characters in the archive's character set.

#include "archive/archive.h"
#include "frame/frame.h"

namespace roroz {

namespace {

constexpr uint32_t Replacement = 0xFFFD;

void EmitUtf8(const uint8_t *t, uint32_t length, FilterProc *p) {
    for (uint32_t i = 0; i < length;) {
        const uint8_t b = t[i];
        if (b < 0x80) {
            OutChar(p, b);
            ++i;
            continue;
        }
        const uint32_t n = ZInit.utf8Length[b - 0x80];
        if (n == 0) {
            OutChar(p, b & ZInit.utf8LeadMask[0]);
            ++i;
        } else if (n <= 3) {
            // Only the low six bits of the following bytes count; bytes past
            // the end of the text count as 0.
            uint32_t code = b & ZInit.utf8LeadMask[n];
            for (uint32_t k = 1; k < n; ++k) code = code * 64 + (i + k < length ? (t[i + k] & 0x3Fu) : 0);
            OutChar(p, code);
            i += n;
        } else {
            OutChar(p, Replacement);
            i += n;
        }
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
