// LZW code reader and decoder for UNIX compress (.Z) streams.
//
// All state lives in the FilterProc, so decoding stops after any string and
// goes on in a later entry-point call. Codes arrive in groups of codeBits
// bytes (one stream read per group); a string is walked from its last byte
// to its first straight onto the output stack, where it then lies in reading
// order for one copy.

#include "data/data.h"
#include "frame/frame.h"

namespace roroz {

namespace {

void Push(FilterProc *p, uint8_t byte) { p->stack[--p->stackTop] = byte; }

int64_t BytesTakenFromGroup(const FilterProc *p) {
    return p->inCursor != nullptr ? p->inCursor - p->inBuf : 0;
}

// Leaves the code input at the start of the next input group: the rest of
// the current group and the pending bits are padding. Codes never cross a
// group boundary, but the two-byte fetch of ReadCode can already have taken
// the first byte of the next group when the group length is odd; that group
// is then read again from its start. Returns the stream position at which
// the next group starts.
int64_t GoToGroupBoundary(FilterProc *p) {
    int64_t pos = StreamTellPos(p->stream);
    if (BytesTakenFromGroup(p) == 1 && p->bitCount >= 8 && pos >= 0) {
        pos -= 1 + p->inCount;
        StreamSeekTo(p->stream, pos, 0);
    }
    p->inCount = 0;
    p->bitBuf = 0;
    p->bitCount = 0;
    return pos;
}

void GrowWidth(FilterProc *p) {
    ++p->codeBits;
    p->codeLimit = p->codeBits == p->maxBits ? p->codeCeiling : (1 << p->codeBits) - 1;
    // Block mode: each width's run fills whole groups, so nothing is dropped.
    // Without block mode, writers pad the last group of each width.
    if (p->blockMode == 0) GoToGroupBoundary(p);
}

// Reads the first code of a run and pushes it as a single byte; the code is
// not checked against anything.
void StartRun(FilterProc *p) {
    p->prevCode = ReadCode(p);
    if (p->atEnd) return;
    Push(p, static_cast<uint8_t>(p->prevCode));
    p->firstChar = p->prevCode;
}

void ClearCodeReached(FilterProc *p) {
    p->dataPos = GoToGroupBoundary(p);
    p->dataOffset = 0;
    for (int32_t c = p->firstFree; c < p->nextCode; ++c) Prefix(p, static_cast<uint32_t>(c)) = Undefined;
    p->codeLimit = 511;
    p->nextCode = p->firstFree;
    p->codeBits = 9;
    StartRun(p);
}

// The result of walking a code's string.
struct Walk {
    uint32_t length;   // bytes in the string
    uint8_t firstByte; // its first byte
    bool ok;           // false: the chain is invalid (failed is set)
};

// Walks the string of `code` from its last byte to its first, counting every
// byte and pushing those whose distance from the end lies in [skip,
// skip + room). The walk reads the tables, prevCode and firstChar as they are;
// it changes nothing but the stack.
Walk WalkString(FilterProc *p, uint32_t code, uint32_t skip, uint32_t room) {
    const uint32_t firstFree = p->firstFree;
    const uint32_t maxSteps = static_cast<uint32_t>(p->codeCeiling) - firstFree;
    const uint8_t first = static_cast<uint8_t>(p->firstChar);
    const uint32_t end = skip + room;
    uint32_t k = 0;
    auto visit = [&](uint8_t byte) {
        if (k >= skip && k < end) Push(p, byte);
        ++k;
    };
    uint32_t s = code;
    // A code not yet defined is the one this very string defines: the
    // previous string followed by its own first byte.
    if (Prefix(p, s) == Undefined) {
        visit(first);
        s = p->prevCode;
    }
    uint32_t steps = 0;
    while (s >= firstFree) {
        // Every code of a valid chain is met once at most; more steps than
        // there are dictionary codes can only be a cycle.
        if (++steps > maxSteps) return {k, 0, false};
        uint32_t t;
        if (Prefix(p, s) == Undefined) {
            visit(first);
            t = p->prevCode;
        } else {
            visit(Suffix(p, s));
            t = Prefix(p, s);
        }
        if (t == s) return {k, 0, false};
        s = t;
    }
    // Only byte codes end a chain; block mode's code 256 has no byte.
    if (s > 0xFF) return {k, 0, false};
    uint8_t byte = Suffix(p, s);
    visit(byte);
    return {k, byte, true};
}

// Pushes the next piece of a string too long for the stack: at most a
// stack's worth, from the first byte not yet delivered. Returns false on an
// invalid chain.
bool PushPiece(FilterProc *p, uint32_t code, uint32_t length) {
    uint32_t from = length - p->pendingCount;
    uint32_t end = length - from > StackSize ? from + StackSize : length;
    p->stackTop = StackEmpty;
    Walk w = WalkString(p, code, length - end, end - from);
    if (!w.ok) return false;
    p->pendingCount = static_cast<uint16_t>(length - end);
    return true;
}

// The state changes that follow a whole string: its first byte, the new
// dictionary code, the width growth and the previous code.
void FinishString(FilterProc *p, uint16_t code, uint8_t firstByte) {
    p->firstChar = firstByte;
    if (p->nextCode < p->codeCeiling) {
        Prefix(p, static_cast<uint32_t>(p->nextCode)) = p->prevCode;
        Suffix(p, static_cast<uint32_t>(p->nextCode)) = static_cast<uint8_t>(p->firstChar);
        ++p->nextCode;
        if (p->nextCode > p->codeLimit) GrowWidth(p);
    }
    p->prevCode = code;
}

// Delivers a string longer than the stack in pieces; the first piece is
// pushed here, the others by ContinueLongString as the stack empties.
void StartLongString(FilterProc *p, uint16_t code) {
    Walk w = WalkString(p, code, 0, 0); // learn the length
    if (!w.ok) {
        p->failed = 1;
        return;
    }
    p->pendingCode = code;
    p->pendingCount = static_cast<uint16_t>(w.length);
    if (!PushPiece(p, code, w.length)) p->failed = 1;
}

void ContinueLongString(FilterProc *p) {
    uint16_t code = p->pendingCode;
    uint16_t remaining = p->pendingCount;
    Walk w = WalkString(p, code, 0, 0);
    if (!w.ok) {
        p->failed = 1;
        return;
    }
    p->pendingCount = remaining;
    if (!PushPiece(p, code, w.length)) {
        p->failed = 1;
        return;
    }
    if (p->pendingCount == 0) FinishString(p, code, w.firstByte);
}

} // namespace

uint8_t NextCodeByte(FilterProc *p, int *bits) {
    if (p->inCount == 0) {
        uint32_t count = 0;
        p->stream->read(p->stream, p->inBuf, p->codeBits, &count);
        uint16_t got = static_cast<uint16_t>(count);
        // A stream that claims more than it was asked for delivered the request.
        p->inCount = got > p->codeBits ? p->codeBits : got;
        p->inCursor = p->inBuf;
        if (p->inCount == 0) {
            *bits = 0;
            return 0;
        }
    }
    --p->inCount;
    *bits = 8;
    return *p->inCursor++;
}

uint16_t ReadCode(FilterProc *p) {
    const int width = p->codeBits;
    if (p->bitCount >= width) {
        uint16_t code = static_cast<uint16_t>(p->bitBuf & ZInit.masks[width]);
        p->bitBuf = static_cast<uint16_t>(p->bitBuf >> width);
        p->bitCount = static_cast<int16_t>(p->bitCount - width);
        return code;
    }
    // A negative count means the input ended inside the previous code, whose
    // missing bits were taken as zero; nothing of it is pending any more.
    if (p->bitCount < 0) {
        p->bitCount = 0;
        p->bitBuf = 0;
    }
    int lowBits = 0, highBits = 0;
    uint32_t value = NextCodeByte(p, &lowBits);
    value |= static_cast<uint32_t>(NextCodeByte(p, &highBits)) << 8;
    const int got = lowBits + highBits;
    const int need = width - p->bitCount;
    uint16_t code = static_cast<uint16_t>(p->bitBuf | ((value & ZInit.masks[need]) << p->bitCount));
    p->bitBuf = static_cast<uint16_t>(value >> need);
    p->bitCount = static_cast<int16_t>(p->bitCount + got - width);
    if (got == 0) p->atEnd = 1;
    return code;
}

void RestartDecoder(FilterProc *p) {
    p->nextCode = p->firstFree;
    p->codeLimit = 511;
    p->codeCeiling = 1 << p->maxBits;
    p->inCount = 0;
    p->bitBuf = 0;
    p->bitCount = 0;
    p->codeBits = 9;
    p->pendingCount = 0;
    for (int32_t c = p->codeCeiling - 1; c >= 256; --c) Prefix(p, static_cast<uint32_t>(c)) = Undefined;
    for (uint32_t c = 0; c < 256; ++c) {
        Prefix(p, c) = 0;
        Suffix(p, c) = static_cast<uint8_t>(c);
    }
    p->stackTop = StackEmpty;
    StartRun(p);
}

void DecodeNextString(FilterProc *p) {
    if (p->pendingCount != 0) {
        ContinueLongString(p);
        return;
    }
    const uint16_t code = ReadCode(p);
    if (p->atEnd) return;
    // Codes up to nextCode + 1 pass; none at or above the dictionary's size
    // has table entries to act on.
    if (code > p->nextCode + 1 || code >= p->codeCeiling) {
        p->failed = 1;
        return;
    }
    if (code == ClearCode && p->blockMode != 0) {
        ClearCodeReached(p);
        return;
    }
    Walk w = WalkString(p, code, 0, StackSize);
    if (!w.ok) {
        p->failed = 1;
        return;
    }
    if (w.length > StackSize) {
        p->stackTop = StackEmpty;
        StartLongString(p, code);
        return;
    }
    FinishString(p, code, w.firstByte);
}

} // namespace roroz
