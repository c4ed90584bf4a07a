// LZW code reader and decoder for UNIX compress (.Z) streams.
//
// All state lives in the FilterProc, so decoding stops after any string and
// goes on in a later entry-point call. Codes arrive in groups of codeBits
// bytes (one stream read per group); a string is walked from its last byte
// to its first straight onto the output stack, where it then lies in reading
// order for one copy.

#include <string.h>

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
// is then read again from its start. With `wantPos` (or when the group must be
// read again) returns the stream position at which the next group starts. A
// position the stream cannot tell, or a seek back it refuses, fails the
// reading: the codes that follow would be taken from the wrong bytes.
int64_t GoToGroupBoundary(FilterProc *p, bool wantPos) {
    const bool reread = BytesTakenFromGroup(p) == 1 && p->bitCount >= 8;
    int64_t pos = 0;
    if (wantPos || reread) {
        pos = StreamTellPos(p->stream);
        if (pos < 0) {
            p->failed = 1;
        } else if (reread) {
            pos -= 1 + p->inCount;
            if (StreamSeekTo(p->stream, pos, 0) != 0) p->failed = 1;
        }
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
    if (p->blockMode == 0) GoToGroupBoundary(p, false);
}

// Reads the first code of a run and pushes it as a single byte; the code is
// not checked against anything.
void StartRun(FilterProc *p) {
    p->prevCode = ReadCode(p);
    if (p->atEnd) return;
    Push(p, static_cast<uint8_t>(p->prevCode));
    p->firstChar = p->prevCode;
}

// Marks the codes from `from` up to `to` (exclusive) undefined, a piece at a
// time: 0xFFFF is two 0xFF bytes.
void MarkUndefined(FilterProc *p, uint32_t from, uint32_t to) {
    while (from < to) {
        const uint32_t pieceEnd = (from | 0x3FFF) + 1;
        const uint32_t end = to < pieceEnd ? to : pieceEnd;
        memset(&Prefix(p, from), 0xFF, (end - from) * sizeof(uint16_t));
        from = end;
    }
}

void ClearCodeReached(FilterProc *p) {
    p->dataPos = GoToGroupBoundary(p, true);
    p->dataOffset = 0;
    if (p->nextCode > p->firstFree) MarkUndefined(p, p->firstFree, static_cast<uint32_t>(p->nextCode));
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

// The table pieces and the stack, copied into locals for the hot loops: the
// byte stores onto the stack and into the suffix table may alias anything,
// so fields read through the FilterProc would be reloaded after each one.
struct Tables {
    uint16_t *prefix[4];
    uint8_t *suffix[2];
    uint8_t *stack;

    explicit Tables(const FilterProc *p)
        : prefix{p->prefixPiece[0], p->prefixPiece[1], p->prefixPiece[2], p->prefixPiece[3]},
          suffix{p->suffixPiece[0], p->suffixPiece[1]}, stack(p->stack) {}
    uint16_t &PrefixOf(uint32_t c) const { return prefix[c >> 14][c & 0x3FFF]; }
    uint8_t &SuffixOf(uint32_t c) const { return suffix[c >> 15][c & 0x7FFF]; }
};

enum class ShortWalk { Done, Failed, TooLong };

enum class Chain { Reached, Bound, SelfLoop };

// The steps of a string's chain from s down to its byte code, pushing each
// code's byte, as long as the stack top stays above `floor` (which stands for
// both the stack's end and the bound on steps). Reached: s is below
// firstFree. Bound: the floor was hit. SelfLoop: a code leads to itself.
// Shared by WalkShort and the delivery loop, for both table views.
template <typename T>
__attribute__((always_inline)) inline Chain WalkChain(const T &t, uint8_t *stack, uint32_t &s, uint32_t &top,
                                                      uint32_t floor, uint32_t firstFree, uint8_t first,
                                                      uint32_t prev) {
    while (s >= firstFree) {
        if (top <= floor) return Chain::Bound;
        uint32_t next = t.PrefixOf(s);
        uint8_t byte;
        if (next == Undefined) {
            byte = first;
            next = prev;
        } else {
            byte = t.SuffixOf(s);
        }
        stack[--top] = byte;
        if (next == s) return Chain::SelfLoop;
        s = next;
    }
    return Chain::Reached;
}

// The walk of nearly every string: onto an empty stack, and it fits. The
// same steps as WalkString with skip 0 and a whole stack's room, with one
// bound test per byte standing for both of its limits: step n of the loop
// finds top == top0 - (n - 1), so "more steps than dictionary codes" is
// top <= top0 - maxSteps, and "the stack is full" is top == 0.
// Done: the string lies at stack[*top..], *firstByte is its first byte.
// Failed: *top is where the pushes stopped (failed is for the caller to set).
// TooLong: the stack filled (or a cycle did, which the general walk tells
// apart); nothing is decided, the caller walks again with WalkString.
inline ShortWalk WalkShort(const Tables &t, uint32_t code, uint32_t firstFree, int32_t maxSteps,
                           uint8_t first, uint32_t prev, uint32_t *topOut, uint8_t *firstByte) {
    uint8_t *const stack = t.stack;
    uint32_t top = StackEmpty;
    uint32_t s = code;
    // A code not yet defined is the one this very string defines: the
    // previous string followed by its own first byte.
    if (t.PrefixOf(s) == Undefined) {
        stack[--top] = first;
        s = prev;
    }
    const int32_t stepFloor = static_cast<int32_t>(top) - maxSteps;
    const uint32_t floor = stepFloor > 0 ? static_cast<uint32_t>(stepFloor) : 0;
    const Chain c = WalkChain(t, stack, s, top, floor, firstFree, first, prev);
    *topOut = top;
    if (c == Chain::Bound) return top == 0 ? ShortWalk::TooLong : ShortWalk::Failed;
    if (c == Chain::SelfLoop) return ShortWalk::Failed; // a code that leads to itself
    if (s > 0xFF) return ShortWalk::Failed; // only byte codes end a chain: not block mode's 256
    if (top == 0) return ShortWalk::TooLong;
    *firstByte = t.SuffixOf(s);
    stack[--top] = *firstByte;
    *topOut = top;
    return ShortWalk::Done;
}

// Decodes a code already read (steps 2 to 8 of a string).
void DecodeCode(FilterProc *p, uint16_t code) {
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
    if (p->stackTop == StackEmpty) {
        uint32_t top = StackEmpty;
        uint8_t firstByte = 0;
        const ShortWalk r = WalkShort(Tables(p), code, p->firstFree, p->codeCeiling - p->firstFree,
                                      static_cast<uint8_t>(p->firstChar), p->prevCode, &top, &firstByte);
        if (r == ShortWalk::Failed) {
            p->stackTop = static_cast<uint16_t>(top);
            p->failed = 1;
            return;
        }
        if (r == ShortWalk::Done) {
            p->stackTop = static_cast<uint16_t>(top);
            FinishString(p, code, firstByte);
            return;
        }
    }
    // A string longer than the stack takes the general walk, which counts
    // what it cannot push.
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

// The table pieces as seen from the code: each pointer is biased by the
// first code of its piece, so the entry of code c is base[c >> k][c].
struct BiasedTables {
    uintptr_t prefix[4];
    uintptr_t suffix[2];

    explicit BiasedTables(const FilterProc *p) {
        for (uint32_t i = 0; i < 4; ++i)
            prefix[i] = reinterpret_cast<uintptr_t>(p->prefixPiece[i]) - i * 0x4000u * sizeof(uint16_t);
        for (uint32_t i = 0; i < 2; ++i) suffix[i] = reinterpret_cast<uintptr_t>(p->suffixPiece[i]) - i * 0x8000u;
    }
    uint16_t &PrefixOf(uint32_t c) const {
        return *reinterpret_cast<uint16_t *>(prefix[c >> 14] + c * sizeof(uint16_t));
    }
    uint8_t &SuffixOf(uint32_t c) const { return *reinterpret_cast<uint8_t *>(suffix[c >> 15] + c); }
};

constexpr uint32_t Mask(uint32_t bits) { return (1u << bits) - 1; } // ZInit's code masks

// Copies n bytes. Most strings are a handful of bytes: up to 16 take two
// overlapping loads and stores, and no call.
inline void CopyShort(uint8_t *to, const uint8_t *from, uint32_t n) {
    if (n <= 8) {
        if (n >= 4) {
            uint32_t a, b;
            memcpy(&a, from, 4);
            memcpy(&b, from + n - 4, 4);
            memcpy(to, &a, 4);
            memcpy(to + n - 4, &b, 4);
        } else if (n >= 2) {
            uint16_t a, b;
            memcpy(&a, from, 2);
            memcpy(&b, from + n - 2, 2);
            memcpy(to, &a, 2);
            memcpy(to + n - 2, &b, 2);
        } else if (n == 1) {
            to[0] = from[0];
        }
    } else if (n <= 16) {
        uint64_t a, b;
        memcpy(&a, from, 8);
        memcpy(&b, from + n - 8, 8);
        memcpy(to, &a, 8);
        memcpy(to + n - 8, &b, 8);
    } else {
        memcpy(to, from, n);
    }
}

// The end of ReadCode's two-byte fetch: the code from the pending bits and
// the fetched `value` (got bits of it real, 16, 8 or 0), and what stays pending.
inline uint16_t CodeFromFetch(FilterProc *p, uint32_t value, int got) {
    const int width = p->codeBits;
    const int need = width - p->bitCount;
    const uint16_t code = static_cast<uint16_t>(p->bitBuf | ((value & ZInit.masks[need]) << p->bitCount));
    p->bitBuf = static_cast<uint16_t>(value >> need);
    p->bitCount = static_cast<int16_t>(p->bitCount + got - width);
    if (got == 0) p->atEnd = 1;
    return code;
}

// The slow steps of the delivery loop, out of its way. Each runs on the
// stored state and leaves it stored.
// The rest of ReadCode's two-byte fetch after the first `taken` of its
// NextCodeByte calls were made (yielding value and got so far) and the stream
// ran short; bitCount is not negative.
__attribute__((noinline, cold)) uint32_t FinishFetch(FilterProc *p, uint32_t taken, uint32_t value, int got) {
    int bits = 0;
    if (taken == 0) {
        value = NextCodeByte(p, &bits);
        got = bits;
    }
    if (taken < 2) {
        value |= static_cast<uint32_t>(NextCodeByte(p, &bits)) << 8;
        got += bits;
    }
    return CodeFromFetch(p, value, got);
}

__attribute__((noinline, cold)) uint32_t ReadCodeSlow(FilterProc *p) { return ReadCode(p); }
__attribute__((noinline, cold)) void DecodeCodeSlow(FilterProc *p, uint16_t code) { DecodeCode(p, code); }
__attribute__((noinline, cold)) void DecodeNextSlow(FilterProc *p) { DecodeNextString(p); }
__attribute__((noinline, cold)) void GrowWidthSlow(FilterProc *p) { GrowWidth(p); }

} // namespace

// ReadChunk for compressed input: up to n bytes into the work buffer. It is
// the loop of "decode a string when the stack is empty, then copy what is
// wanted", with the common string decoded inline: a code whose bits are at
// hand without a stream read, that is no clear code and passes the bound,
// whose string fits the stack and defines a code without a width change (or
// none, the dictionary being full). Everything else stores the state and
// takes the general functions above, so every path makes exactly their
// state changes.
uint16_t ReadDecodedChunk(FilterProc *p, uint16_t n) {
    if (n == 0) return 0;
    if (p->failed) { // an earlier failure: one string is still decoded if none waits, nothing delivered
        if (p->stackTop == StackEmpty) DecodeNextString(p);
        return 1;
    }
    uint8_t *const out = p->work;
    uint8_t *const outEnd = out + n;
    uint8_t *const stack = p->stack;
    uint8_t *dst = out;
    // dataOffset is offsetBase + (dst - out) wherever the state is stored.
    int64_t offsetBase = p->dataOffset;
    auto deliverWaiting = [&]() {
        uint32_t take = StackEmpty - p->stackTop;
        const uint32_t room = static_cast<uint32_t>(outEnd - dst);
        if (take > room) take = room;
        memcpy(dst, stack + p->stackTop, take);
        p->stackTop = static_cast<uint16_t>(p->stackTop + take);
        p->dataOffset += take;
        dst += take;
    };
    if (p->stackTop != StackEmpty) {
        deliverWaiting();
        if (dst == outEnd) return n;
    }
    const BiasedTables t(p);
    const uint32_t firstFree = p->firstFree;
    const bool blockMode = p->blockMode != 0;
    const int32_t codeCeiling = p->codeCeiling;
    // WalkShort's bound on the stack top, for a walk that starts on the
    // empty stack and for one that first pushed the byte of an undefined code.
    const int32_t maxSteps = codeCeiling - static_cast<int32_t>(firstFree);
    const uint32_t floorDefined = static_cast<int32_t>(StackEmpty) > maxSteps ? StackEmpty - maxSteps : 0;
    const uint32_t floorUndefined = static_cast<int32_t>(StackEmpty) - 1 > maxSteps ? StackEmpty - 1 - maxSteps : 0;
    for (;;) {
        // The stack is empty here and bytes are still wanted.
        if (p->pendingCount != 0) {
            DecodeNextSlow(p); // a piece of a long string
            if (p->failed) return 1;
            if (p->stackTop == StackEmpty) return static_cast<uint16_t>(dst - out); // the input is exhausted
            deliverWaiting();
            if (dst == outEnd) return n;
            continue;
        }
        // The decoder state in registers, stored back before any slow step.
        uint8_t *inCursor = p->inCursor;
        uint8_t *inEnd = inCursor + p->inCount;
        uint32_t bitBuf = p->bitBuf;
        int32_t bitCount = p->bitCount;
        const uint32_t width = p->codeBits;
        int32_t nextCode = p->nextCode;
        const int32_t defineLimit = p->codeLimit < codeCeiling ? p->codeLimit : codeCeiling;
        uint32_t prevCode = p->prevCode;
        uint32_t firstChar = static_cast<uint32_t>(p->firstChar);
        offsetBase = p->dataOffset - (dst - out);
        auto store = [&]() {
            p->inCursor = inCursor;
            p->inCount = static_cast<uint16_t>(inEnd - inCursor);
            p->bitBuf = static_cast<uint16_t>(bitBuf);
            p->bitCount = static_cast<int16_t>(bitCount);
            p->nextCode = nextCode;
            p->prevCode = static_cast<uint16_t>(prevCode);
            p->firstChar = static_cast<int32_t>(firstChar);
            p->dataOffset = offsetBase + (dst - out);
        };
        uint32_t code;
        uint32_t top;
        for (;;) {
            // ReadCode while the code's bits are at hand without a stream read.
            if (bitCount >= static_cast<int32_t>(width)) {
                code = bitBuf & Mask(width);
                bitBuf >>= width;
                bitCount -= static_cast<int32_t>(width);
            } else if (inEnd - inCursor >= 2 && bitCount >= 0) {
                const uint32_t value = inCursor[0] | static_cast<uint32_t>(inCursor[1]) << 8;
                inCursor += 2;
                const uint32_t need = width - static_cast<uint32_t>(bitCount);
                code = (bitBuf | ((value & Mask(need)) << bitCount)) & 0xFFFF;
                bitBuf = value >> need;
                bitCount += 16 - static_cast<int32_t>(width);
            } else if (bitCount >= 0) {
                // The fetch reaches the end of the group: its stream reads
                // as NextCodeByte makes them, one group at the current width.
                uint32_t value = 0;
                uint32_t taken = 0; // NextCodeByte calls made
                int got = 0;
                if (inCursor != inEnd) {
                    value = *inCursor++;
                    taken = 1;
                    got = 8;
                }
                uint32_t count = 0;
                p->stream->read(p->stream, p->inBuf, width, &count);
                const uint16_t low = static_cast<uint16_t>(count);
                inCursor = p->inBuf;
                inEnd = inCursor + (low > width ? width : low);
                if (inEnd - inCursor < static_cast<int32_t>(2 - taken)) {
                    // Too little came: the rest of ReadCode's fetch on the stored state.
                    if (taken == 1) {
                        taken = 2; // the high byte's read found nothing
                    } else {
                        taken = 1; // the low byte's read found at most that byte
                        if (inCursor != inEnd) {
                            value = *inCursor++;
                            got = 8;
                        }
                    }
                    store();
                    code = FinishFetch(p, taken, value, got);
                    if (p->atEnd) return static_cast<uint16_t>(dst - out); // nothing more: the end
                    goto decodeStored;
                }
                if (taken == 0) value = *inCursor++;
                value |= static_cast<uint32_t>(*inCursor++) << 8;
                const uint32_t need = width - static_cast<uint32_t>(bitCount);
                code = (bitBuf | ((value & Mask(need)) << bitCount)) & 0xFFFF;
                bitBuf = value >> need;
                bitCount += 16 - static_cast<int32_t>(width);
            } else {
                goto readSlow;
            }
            if (code > static_cast<uint32_t>(nextCode) + 1 || static_cast<int32_t>(code) >= codeCeiling ||
                (code == ClearCode && blockMode))
                goto walkSlow;
            {
                // The walk of WalkShort, onto the empty stack.
                top = StackEmpty;
                uint32_t s = code;
                const uint32_t prev = prevCode;
                const uint8_t first = static_cast<uint8_t>(firstChar);
                uint32_t floor = floorDefined;
                // The codes from nextCode up are the undefined ones: a restart
                // marks every code from 256 up undefined, a clear code those
                // it defined, and codes are defined only at nextCode (the
                // bound above keeps 512 and 513 out with maxBits 9). The one
                // code below nextCode whose entry can read as undefined, one
                // defined after the code 0xFFFF, walks through the loop's own
                // undefined case to the same bytes; only 16-bit streams make
                // it, where the stack fills long before the step bound.
                if (code >= static_cast<uint32_t>(nextCode)) {
                    stack[--top] = first;
                    s = prev;
                    floor = floorUndefined;
                }
                // Full, a cycle or a code that leads to itself: the general walk decides.
                if (WalkChain(t, stack, s, top, floor, firstFree, first, prev) != Chain::Reached) goto walkSlow;
                if (s > 0xFF || top == 0) goto walkSlow; // not a byte code (block mode's 256), or full
                const uint8_t firstByte = t.SuffixOf(s);
                stack[--top] = firstByte;
                // FinishString.
                firstChar = firstByte;
                if (nextCode < defineLimit) {
                    t.PrefixOf(static_cast<uint32_t>(nextCode)) = static_cast<uint16_t>(prevCode);
                    t.SuffixOf(static_cast<uint32_t>(nextCode)) = firstByte;
                    ++nextCode;
                    prevCode = code;
                } else if (nextCode < codeCeiling) {
                    goto growSlow;
                } else {
                    prevCode = code;
                }
            }
            // Deliver it.
            {
                const uint32_t length = StackEmpty - top;
                const uint32_t room = static_cast<uint32_t>(outEnd - dst);
                if (length < room) {
                    CopyShort(dst, stack + top, length);
                    dst += length;
                    continue;
                }
                CopyShort(dst, stack + top, room);
                dst += room;
                store();
                p->stackTop = static_cast<uint16_t>(top + room);
                return n;
            }
        }
    readSlow:
        store();
        code = ReadCodeSlow(p);
        if (p->atEnd) return static_cast<uint16_t>(dst - out); // nothing more: the end
        DecodeCodeSlow(p, static_cast<uint16_t>(code));
        goto afterSlow;
    walkSlow:
        // Also for a code the hot path does not take. Undo nothing: the
        // general decode walks the same string again from the state before
        // it (the pushes only touched the stack).
        store();
    decodeStored:
        DecodeCodeSlow(p, static_cast<uint16_t>(code));
        goto afterSlow;
    growSlow:
        // The string is on the stack and the new code still to define, with
        // the width growth after it.
        t.PrefixOf(static_cast<uint32_t>(nextCode)) = static_cast<uint16_t>(prevCode);
        t.SuffixOf(static_cast<uint32_t>(nextCode)) = static_cast<uint8_t>(firstChar);
        ++nextCode;
        prevCode = code;
        store();
        p->stackTop = static_cast<uint16_t>(top);
        if (nextCode > p->codeLimit) GrowWidthSlow(p);
    afterSlow:
        if (p->failed) return 1;
        if (p->stackTop == StackEmpty) return static_cast<uint16_t>(dst - out); // the input is exhausted
        deliverWaiting();
        if (dst == outEnd) return n;
    }
}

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
    return CodeFromFetch(p, value, lowBits + highBits);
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
    MarkUndefined(p, 256, static_cast<uint32_t>(p->codeCeiling));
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
    DecodeCode(p, code);
}

} // namespace roroz
