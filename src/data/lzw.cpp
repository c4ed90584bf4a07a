// LZW code reader and decoder for UNIX compress (.Z) streams.
//
// All state lives in the FilterProc, so decoding stops after any string and
// goes on in a later entry-point call. Codes arrive in groups of codeBits
// bytes (one stream read per group); a string is walked from its last byte
// to its first straight onto the output stack, where it then lies in reading
// order for one copy.
//
// ReadDecodedChunk is the driver: it delivers what waits on the stack and
// hands the common case to DecodeFast, everything else to the general
// functions (DecodeNextString, DecodeCode), which make the same state changes
// one code at a time.

#include <string.h>

#include "data/data.h"
#include "frame/frame.h"

namespace roroz {

namespace {

constexpr uint32_t Mask(uint32_t bits) { return (1u << bits) - 1; } // ZInit's code masks

// ---- the dictionary's pieces ----

// The prefix table is four pieces of 1 << PrefixShift two-byte entries, the
// suffix table two pieces of 1 << SuffixShift bytes; a code's piece is its
// high bits.
constexpr uint32_t PrefixShift = 14;
constexpr uint32_t SuffixShift = 15;
constexpr uint32_t PrefixPieces = 4;
constexpr uint32_t SuffixPieces = 2;
static_assert((1u << PrefixShift) * sizeof(uint16_t) == PieceSize, "a prefix piece fills its block");
static_assert((1u << SuffixShift) == PieceSize, "a suffix piece fills its block");
static_assert((PrefixPieces << PrefixShift) == 65536 && (SuffixPieces << SuffixShift) == 65536,
              "the pieces hold every 16-bit code");

// The entries of one prefix piece's codes, which also share a suffix piece:
// a walk that stays among them takes each entry without choosing its piece.
struct PieceRun {
    uintptr_t prefix, suffix; // biased by the first code of its piece
    uint32_t start, span;     // the codes from start up to start + span
    uint32_t Prefix(uint32_t c) const { return *reinterpret_cast<const uint16_t *>(prefix + c * sizeof(uint16_t)); }
    uint8_t Suffix(uint32_t c) const { return *reinterpret_cast<const uint8_t *>(suffix + c); }
};

// The one view of the pieces. Each pointer is biased by the first code of
// its piece, so the entry of code c is base[c >> shift] + c: no mask on the
// walk's dependent chain. A copy in locals also keeps the table pointers in
// registers, where byte stores onto the stack could otherwise alias them.
struct HostPieces {
    uintptr_t prefix[PrefixPieces];
    uintptr_t suffix[SuffixPieces];

    explicit HostPieces(const FilterProc *p) {
        for (uint32_t i = 0; i < PrefixPieces; ++i)
            prefix[i] = reinterpret_cast<uintptr_t>(p->prefixPiece[i]) - (i << PrefixShift) * sizeof(uint16_t);
        for (uint32_t i = 0; i < SuffixPieces; ++i)
            suffix[i] = reinterpret_cast<uintptr_t>(p->suffixPiece[i]) - (i << SuffixShift);
    }
    uint16_t &Prefix(uint32_t c) const {
        return *reinterpret_cast<uint16_t *>(prefix[c >> PrefixShift] + c * sizeof(uint16_t));
    }
    uint8_t &Suffix(uint32_t c) const { return *reinterpret_cast<uint8_t *>(suffix[c >> SuffixShift] + c); }
    PieceRun Run(uint32_t c) const {
        const uint32_t start = (c >> PrefixShift) << PrefixShift;
        return {prefix[c >> PrefixShift], suffix[c >> SuffixShift], start, 1u << PrefixShift};
    }
};

#ifdef ROROZ_CONTIGUOUS_TABLES
// The bench-only build (ROROZ_BENCH_CONTIGUOUS_TABLES): the same decoder on
// two contiguous arrays, one instance at a time; the host's pieces go unused.
uint16_t contiguousPrefix[65536];
uint8_t contiguousSuffix[65536];
struct ContiguousPieces {
    explicit ContiguousPieces(const FilterProc *) {}
    uint16_t &Prefix(uint32_t c) const { return contiguousPrefix[c]; }
    uint8_t &Suffix(uint32_t c) const { return contiguousSuffix[c]; }
    PieceRun Run(uint32_t) const {
        return {reinterpret_cast<uintptr_t>(contiguousPrefix), reinterpret_cast<uintptr_t>(contiguousSuffix), 0, 65536};
    }
};
using Pieces = ContiguousPieces;
#else
using Pieces = HostPieces;
#endif

// Marks the codes from `from` up to `to` (exclusive) undefined, a piece at a
// time: 0xFFFF is two 0xFF bytes.
void MarkUndefined(const Pieces &t, uint32_t from, uint32_t to) {
    while (from < to) {
        const uint32_t pieceEnd = ((from >> PrefixShift) + 1) << PrefixShift;
        const uint32_t end = to < pieceEnd ? to : pieceEnd;
        memset(&t.Prefix(from), 0xFF, (end - from) * sizeof(uint16_t));
        from = end;
    }
}

// ---- the code reader ----

// The code reader's place, in registers while a loop runs: the rest of the
// current group and the pending bits.
struct CodeBits {
    uint8_t *cursor;
    uint8_t *end;
    uint32_t buf;
    int32_t count;

    explicit CodeBits(const FilterProc *p)
        : cursor(p->inCursor), end(p->inCursor + p->inCount), buf(p->bitBuf), count(p->bitCount) {}
    void Store(FilterProc *p) const {
        p->inCursor = cursor;
        p->inCount = static_cast<uint16_t>(end - cursor);
        p->bitBuf = static_cast<uint16_t>(buf);
        p->bitCount = static_cast<int16_t>(count);
    }
};

// The end of ReadCode's two-byte fetch: the code from the pending bits and
// `value` (got bits of it real: 16, 8 or 0), and what stays pending. The
// pending count is not negative here.
inline uint32_t Assemble(CodeBits &b, uint32_t width, uint32_t value, int got) {
    const uint32_t need = width - static_cast<uint32_t>(b.count);
    const uint32_t code = (b.buf | ((value & Mask(need)) << b.count)) & 0xFFFF;
    b.buf = value >> need;
    b.count += got - static_cast<int32_t>(width);
    return code;
}

// The code fetch without the stream: takes the next code when its bits are
// pending or two bytes of the group are left, which is what ReadCode then
// does without a read. False: the fetch needs the stream (FetchFromStream).
inline bool TakeAtHand(CodeBits &b, uint32_t width, uint32_t *code) {
    if (b.count >= static_cast<int32_t>(width)) {
        *code = b.buf & Mask(width);
        b.buf >>= width;
        b.count -= static_cast<int32_t>(width);
        return true;
    }
    if (b.count >= 0 && b.end - b.cursor >= 2) {
        const uint32_t value = b.cursor[0] | static_cast<uint32_t>(b.cursor[1]) << 8;
        b.cursor += 2;
        *code = Assemble(b, width, value, 16);
        return true;
    }
    return false;
}

// The rest of the code fetch, on the stored state: the two bytes through
// NextCodeByte, which reads a group whenever the current one is used up.
// *lateEnd tells whether an atEnd set before this fetch ends the reading:
// it does unless one group read brought both bytes after pending bits, the
// rule the delivery loop has always kept.
uint32_t FetchFromStream(FilterProc *p, bool *lateEnd) {
    // A negative count means the input ended inside the previous code, whose
    // missing bits were taken as zero; nothing of it is pending any more.
    const bool pending = p->bitCount >= 0;
    if (!pending) {
        p->bitCount = 0;
        p->bitBuf = 0;
    }
    const bool groupUsedUp = p->inCount == 0;
    int lowBits = 0, highBits = 0;
    uint32_t value = NextCodeByte(p, &lowBits);
    const bool twoReads = groupUsedUp && p->inCount == 0;
    value |= static_cast<uint32_t>(NextCodeByte(p, &highBits)) << 8;
    const int got = lowBits + highBits;
    CodeBits b(p);
    const uint32_t code = Assemble(b, p->codeBits, value, got);
    b.Store(p);
    // Bits short of a whole code: the input ends there, as compress pads
    // only its last byte. The code is not decoded.
    if (p->bitCount < 0) p->atEnd = 1;
    *lateEnd = !(pending && got == 16 && !twoReads);
    return code;
}

__attribute__((noinline, cold)) uint32_t FetchFromStreamCold(FilterProc *p, bool *lateEnd) {
    return FetchFromStream(p, lateEnd);
}

// ---- the dictionary's run ----

// The dictionary's side of the run, in registers while a loop runs: the code
// it defines next, and the previous string's code and first byte.
struct DictRun {
    int32_t nextCode;
    uint32_t prevCode;
    uint32_t firstChar;

    explicit DictRun(const FilterProc *p)
        : nextCode(p->nextCode), prevCode(p->prevCode), firstChar(static_cast<uint32_t>(p->firstChar)) {}
    void Store(FilterProc *p) const {
        p->nextCode = nextCode;
        p->prevCode = static_cast<uint16_t>(prevCode);
        p->firstChar = static_cast<int32_t>(firstChar);
    }
    // What follows every whole string, of `code` with first byte firstByte:
    // the next code becomes the previous string and that byte, unless the
    // dictionary is full, and `code` becomes the previous one. True when the
    // code width grows next.
    __attribute__((always_inline)) bool DefineNext(const Pieces &t, int32_t codeCeiling, int32_t codeLimit,
                                                   uint32_t code, uint8_t firstByte) {
        firstChar = firstByte;
        const uint32_t prefix = prevCode;
        prevCode = code;
        if (nextCode >= codeCeiling) return false;
        t.Prefix(static_cast<uint32_t>(nextCode)) = static_cast<uint16_t>(prefix);
        t.Suffix(static_cast<uint32_t>(nextCode)) = firstByte;
        ++nextCode;
        return nextCode > codeLimit;
    }
};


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

// What a clear code does before the next run's first code: the rest of its
// group is padding, the run starts at the next group, and the codes it
// defined are gone.
void ResetRun(FilterProc *p) {
    p->dataPos = GoToGroupBoundary(p, true);
    p->dataOffset = 0;
    if (p->nextCode > p->firstFree) MarkUndefined(Pieces(p), p->firstFree, static_cast<uint32_t>(p->nextCode));
    p->codeLimit = 511;
    p->nextCode = p->firstFree;
    p->codeBits = 9;
}

// Reads the first code of a run, which compress always writes as a byte
// code: it is its own string, pushed and held. Any other first code fails
// the reading (nothing before it defines a string for it), except that
// after a clear code another clear code starts the run again, as compress
// reads it. At the start of the data a clear code fails like any other.
void StartRun(FilterProc *p, bool afterClear) {
    for (;;) {
        p->heldLength = 0;
        p->prevCode = ReadCode(p);
        if (p->atEnd) return;
        if (p->prevCode <= 0xFF) {
            Push(p, static_cast<uint8_t>(p->prevCode));
            p->firstChar = p->prevCode;
            p->heldLength = 1;
            return;
        }
        if (!afterClear || p->blockMode == 0 || p->prevCode != ClearCode) {
            p->failed = 1;
            return;
        }
        ResetRun(p);
    }
}

void ClearCodeReached(FilterProc *p) {
    ResetRun(p);
    StartRun(p, true);
}

// ---- the chain walk ----

enum class Chain { Reached, Floor, SelfLoop };

// The chain walk: from code s down its chain of prefixes, each code's byte
// pushed below `top`, as long as top stays above `floor`. A code not yet
// defined stands for the string this very code defines, the previous string
// followed by its own first byte: it pushes `first` and goes on at `prev`.
// Reached: s is below firstFree, its byte not yet pushed. Floor: top came
// down to floor first. SelfLoop: a code led to itself (its byte pushed).
// `undefinedMet` counts the undefined codes passed.
__attribute__((always_inline)) inline Chain WalkChain(const Pieces &t, uint8_t *stack, uint32_t &s, uint32_t &top,
                                                      uint32_t floor, uint32_t firstFree, uint8_t first,
                                                      uint32_t prev, uint32_t &undefinedMet) {
    while (s >= firstFree) {
        if (top <= floor) return Chain::Floor;
        uint32_t next = t.Prefix(s);
        uint8_t byte;
        if (next == Undefined) {
            byte = first;
            next = prev;
            ++undefinedMet;
        } else {
            byte = t.Suffix(s);
        }
        stack[--top] = byte;
        if (next == s) return Chain::SelfLoop;
        s = next;
    }
    return Chain::Reached;
}

// The result of walking a code's string.
struct Walk {
    uint32_t length;   // bytes in the string
    uint8_t firstByte; // its first byte
    bool ok;           // false: the chain is invalid
};

constexpr uint32_t ScratchSize = 1024;

// Walks the string of `code` from its last byte to its first, counting every
// byte and pushing those whose distance from the end lies in [skip,
// skip + room) onto the stack; the others pass through a scratch buffer. A
// chain longer than there are dictionary codes can only be a cycle. The walk
// reads the tables, prevCode and firstChar as they are; it changes nothing
// but the stack.
Walk WalkString(FilterProc *p, uint32_t code, uint32_t skip, uint32_t room) {
    const Pieces t(p);
    const uint32_t firstFree = p->firstFree;
    const uint8_t first = static_cast<uint8_t>(p->firstChar);
    const uint32_t prev = p->prevCode;
    uint8_t scratch[ScratchSize];
    uint32_t k = 0; // bytes walked
    uint32_t undefinedMet = 0;
    auto pushOne = [&](uint8_t byte) {
        if (k >= skip && k - skip < room) Push(p, byte);
        ++k;
    };
    uint32_t s = code;
    // The codes from nextCode up are undefined; with maxBits 9 the code
    // nextCode can be the dictionary's size, which has no entry to read.
    if (s >= static_cast<uint32_t>(p->nextCode) || t.Prefix(s) == Undefined) {
        pushOne(first);
        s = prev;
        if (s >= static_cast<uint32_t>(p->codeCeiling)) return {k, 0, false};
    }
    uint32_t stepsLeft = static_cast<uint32_t>(p->codeCeiling) - firstFree;
    while (s >= firstFree) {
        if (stepsLeft == 0) return {k, 0, false};
        // The next stretch: up to the window's edge, within the step bound.
        const bool inWindow = k >= skip && k - skip < room;
        uint32_t n = inWindow ? room - (k - skip) : k < skip ? skip - k : ScratchSize;
        if (!inWindow && n > ScratchSize) n = ScratchSize;
        if (n > stepsLeft) n = stepsLeft;
        uint8_t *const base = inWindow ? p->stack : scratch;
        uint32_t top = inWindow ? p->stackTop : n;
        const uint32_t start = top;
        const Chain c = WalkChain(t, base, s, top, start - n, firstFree, first, prev, undefinedMet);
        k += start - top;
        stepsLeft -= start - top;
        if (inWindow) p->stackTop = static_cast<uint16_t>(top);
        if (c == Chain::SelfLoop) return {k, 0, false};
    }
    // Only byte codes end a chain; block mode's code 256 has no byte.
    if (s > 0xFF) return {k, 0, false};
    const uint8_t byte = t.Suffix(s);
    pushOne(byte);
    return {k, byte, true};
}

// The state changes that follow a whole string, and the width growth.
void FinishString(FilterProc *p, uint16_t code, uint8_t firstByte) {
    DictRun run(p);
    const bool grow = run.DefineNext(Pieces(p), p->codeCeiling, p->codeLimit, code, firstByte);
    run.Store(p);
    if (grow) GrowWidth(p);
}

// ---- strings longer than the stack ----
//
// Such a string goes out in pieces of StackSize bytes from its first byte.
// Its chain holds them the other way round: the first piece is the whole
// string of the code at depth length - StackSize, the last piece the walk's
// first length - StackSize steps from the code itself. A string has at most
// one byte more than there are dictionary codes, so there are two pieces:
// the first is pushed as soon as the string is known, the second by
// ContinueLongString once the first is delivered.
static_assert(65536 <= 2 * StackSize, "a string fits in two pieces");

// The long-string walks step along chains already known to be sound (every
// code defined, each prefix below its code, a byte code at the end). Their
// codes mostly fall by a constant step, as a run of one byte or of a short
// pattern defines them: the walk guesses the next code from the last step
// and checks the guess against the prefix entry, so that the next loads need
// not wait for this one. The empty asm hides that the guess, once checked,
// equals the entry: otherwise the compiler takes the entry, and the wait.
inline uint32_t Guessed(uint32_t s, uint32_t next, uint32_t &step) {
    if (__builtin_expect(next == s - step, 1)) {
        asm("" : "+r"(s));
        return s - step;
    }
    step = s - next;
    return next;
}

// The code n steps down the chain of the defined code s.
uint32_t Descend(const Pieces &t, uint32_t s, uint32_t n) {
    uint32_t step = 1;
    for (; n != 0; --n) s = Guessed(s, t.Prefix(s), step);
    return s;
}

// Pushes the last n bytes of the string of the defined code s below `top`.
// A byte code is its own suffix, so a walk that ends on one pushes it too.
void PushBytes(const Pieces &t, uint8_t *stack, uint32_t top, uint32_t s, uint32_t n) {
    uint32_t step = 1;
    for (; n != 0; --n) {
        stack[--top] = t.Suffix(s);
        s = Guessed(s, t.Prefix(s), step);
    }
}

// The chain of `code` one step down: the code the rest of its string is
// walked from, and the string's last byte. The code being defined is the
// previous string and its own first byte.
uint32_t StepDown(const FilterProc *p, const Pieces &t, uint32_t code, uint8_t *last) {
    if (code >= static_cast<uint32_t>(p->nextCode)) {
        *last = static_cast<uint8_t>(p->firstChar);
        return p->prevCode;
    }
    *last = t.Suffix(code);
    return t.Prefix(code);
}

// Pushes the first piece of the string of `code`, `length` bytes long, and
// leaves the rest pending. The first `kept` bytes of the piece already lie
// at the start of the stack (what a previous string of the same first
// piece left there); only the others are walked.
void StartLongString(FilterProc *p, uint16_t code, uint32_t length, uint32_t kept) {
    const uint32_t rest = length - StackSize;
    if (rest >= StackSize) { // no sound chain is that long
        p->failed = 1;
        return;
    }
    if (kept < StackSize) {
        const Pieces t(p);
        uint8_t last;
        const uint32_t first = Descend(t, StepDown(p, t, code, &last), rest - 1);
        PushBytes(t, p->stack, StackEmpty, first, StackSize - kept);
    }
    p->stackTop = 0;
    p->pendingCode = code;
    p->pendingCount = static_cast<uint16_t>(rest);
}

// The last piece: the walk's first pendingCount steps from the code. The
// string's first byte still lies at the start of the stack, where the first
// piece began; the second is shorter than the stack.
void ContinueLongString(FilterProc *p) {
    const Pieces t(p);
    const uint16_t code = p->pendingCode;
    const uint32_t n = p->pendingCount;
    uint8_t last;
    const uint32_t s = StepDown(p, t, code, &last);
    p->stack[StackEmpty - 1] = last;
    PushBytes(t, p->stack, StackEmpty - 1, s, n - 1);
    p->stackTop = static_cast<uint16_t>(StackEmpty - n);
    p->pendingCount = 0;
    FinishString(p, code, p->stack[0]);
    p->heldLength = static_cast<uint16_t>(StackSize + n);
}

// After a string of at least a stack's length, held (its first piece, or
// all of it, still on the stack as the pieces left it), the length of the
// string of `code` when it is that string again or that string and one byte,
// else 0. Such a string has the same first piece.
uint32_t HeldLongLength(const FilterProc *p, uint32_t held, uint16_t code) {
    if (held < StackSize) return 0;
    if (code == p->prevCode) return held > StackSize ? held : 0;
    if (code == p->nextCode || (code < p->nextCode && Pieces(p).Prefix(code) == p->prevCode)) return held + 1;
    return 0;
}

// ---- strings on the general path ----

// Decodes a code already read (steps 2 to 8 of a string), the stack empty.
void DecodeCode(FilterProc *p, uint16_t code) {
    // compress writes no code past nextCode, the one it is defining, and
    // finds nothing to decode in one.
    if (code > p->nextCode) {
        p->failed = 1;
        return;
    }
    const uint32_t held = p->heldLength;
    p->heldLength = 0; // the walk writes over the stack
    if (code == ClearCode && p->blockMode != 0) {
        ClearCodeReached(p);
        return;
    }
    if (const uint32_t length = HeldLongLength(p, held, code)) {
        // The held string's last piece lies over the end of its first.
        StartLongString(p, code, length, StackSize - (held - StackSize));
        return;
    }
    Walk w = WalkString(p, code, 0, StackSize);
    if (!w.ok) {
        p->failed = 1;
        return;
    }
    if (w.length > StackSize) {
        StartLongString(p, code, w.length, 0);
        return;
    }
    FinishString(p, code, w.firstByte);
}

// ---- the fast path ----

// Copies n bytes. Most strings are a handful of bytes: up to 16 take two
// overlapping loads and stores, and no call.
__attribute__((always_inline)) inline void CopyShort(uint8_t *to, const uint8_t *from, uint32_t n) {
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

// Copies a string of one to eight bytes that ends at `end`, at least eight
// bytes into its block, as one 8-byte move: the load ends where the string
// does, and the eight bytes written at `to` are the string and then zeros,
// for the caller to write over or leave undelivered.
__attribute__((always_inline)) inline void CopyTail8(uint8_t *to, const uint8_t *end, uint32_t n) {
    uint64_t v;
    memcpy(&v, end - 8, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v >>= (8 - n) * 8;
#else
    v <<= (8 - n) * 8;
#endif
    memcpy(to, &v, 8);
}

// The chunk being filled. Every byte that reaches it is counted in
// dataOffset by Advance, the one place that keeps it.
struct Chunk {
    uint8_t *const start;
    uint8_t *dst;
    uint8_t *const end;
};

inline void Advance(FilterProc *p, Chunk &out, uint8_t *to) {
    p->dataOffset += to - out.dst;
    out.dst = to;
}

enum class Fast {
    Full, // the chunk is full; the rest of the last string waits on the stack
    End,  // the input is exhausted: atEnd is set, nothing more was decoded
    Code, // *code was read and takes the general path (DecodeCode); the stack is empty
    Grow, // the last string waits on the stack, its code defined; the width grows next
};

// What stays fixed while DecodeFast runs.
struct FastTerms {
    uint8_t *const stack;
    uint8_t *const outEnd;
    const uint32_t firstFree;
    const bool blockMode;
    const int32_t codeCeiling;
    const int32_t codeLimit;
    const int32_t defineLimit; // codes below it are defined without a width change
    const uint32_t width;
    // The step bound of the general walk as a floor on the stack top, for a
    // walk that starts on the empty stack and for one that first pushed the
    // byte of an undefined code: step n finds top == start - (n - 1).
    const uint32_t floorDefined, floorUndefined;

    static uint32_t Floor(uint32_t start, int32_t maxSteps) {
        return static_cast<int32_t>(start) > maxSteps ? start - static_cast<uint32_t>(maxSteps) : 0;
    }
    FastTerms(const FilterProc *p, const Chunk &out)
        : stack(p->stack), outEnd(out.end), firstFree(p->firstFree), blockMode(p->blockMode != 0),
          codeCeiling(p->codeCeiling), codeLimit(p->codeLimit),
          defineLimit(p->codeLimit < p->codeCeiling ? p->codeLimit : p->codeCeiling), width(p->codeBits),
          floorDefined(Floor(StackEmpty, p->codeCeiling - static_cast<int32_t>(p->firstFree))),
          floorUndefined(Floor(StackEmpty - 1, p->codeCeiling - static_cast<int32_t>(p->firstFree))) {}
};

// What DecodeFast changes, in registers while it runs and stored at each exit.
struct FastState {
    CodeBits bits;
    DictRun run;
    // While the bytes of prevCode's string still lie at the end of the stack,
    // their count: a code whose string is that string plus one byte (the code
    // being defined, or one whose prefix is prevCode) is made from them
    // without a walk, which is what a run of one byte decodes to.
    uint32_t held;
    uint8_t *dst; // the chunk's end so far

    FastState(const FilterProc *p, const Chunk &out) : bits(p), run(p), held(p->heldLength), dst(out.dst) {}
    // Stores every field, `top` as the stack top; `how` is passed through.
    Fast Exit(FilterProc *p, Chunk &out, uint32_t top, Fast how) const {
        bits.Store(p);
        run.Store(p);
        p->heldLength = static_cast<uint16_t>(held);
        p->stackTop = static_cast<uint16_t>(top);
        Advance(p, out, dst);
        return how;
    }
};

// The next code, at hand or from the stream as ReadCode reads it. False: the
// input is exhausted (FetchFromStream's rule).
__attribute__((always_inline)) inline bool FetchCode(FilterProc *p, uint32_t width, CodeBits &bits, uint32_t *code) {
    if (TakeAtHand(bits, width, code)) return true;
    bits.Store(p);
    bool lateEnd = false;
    *code = FetchFromStreamCold(p, &lateEnd);
    bits = CodeBits(p);
    return !(p->atEnd && lateEnd);
}

// Copies the string of n bytes at `from` into the chunk when the chunk has
// room past it; false, and nothing copied, when the chunk fills inside it.
// With `wide` a string of up to 16 bytes goes as one 16-byte move, for a
// caller whose `from` has 16 bytes to read. What a move writes past the
// string, later strings write over or the chunk does not deliver.
__attribute__((always_inline)) inline bool DeliverWhole(const FastTerms &k, FastState &r, const uint8_t *from,
                                                        uint32_t n, bool wide) {
    const uint32_t room = static_cast<uint32_t>(k.outEnd - r.dst);
    if (n >= room) return false;
    if (wide && n <= 16 && room > 16)
        memcpy(r.dst, from, 16);
    else if (n <= 8 && room > 8)
        CopyTail8(r.dst, from + n, n);
    else
        CopyShort(r.dst, from, n);
    r.dst += n;
    return true;
}

// Fills the chunk from the string at stack[top], which ends the stack and is
// longer than the room left; returns the new stack top, the rest waiting.
__attribute__((always_inline)) inline uint32_t FillChunk(const FastTerms &k, FastState &r, uint32_t top) {
    const uint32_t room = static_cast<uint32_t>(k.outEnd - r.dst);
    CopyShort(r.dst, k.stack + top, room);
    r.dst += room;
    return top + room;
}

// ---- the fast path: four codes in lockstep ----

// The four-code batch walks its chains in lockstep, each lane in its own
// quarter of the stack, so that the lanes' dependent loads overlap.
constexpr uint32_t Lanes = 4;
constexpr uint32_t LaneSize = StackSize / Lanes;

// The lockstep steps at which lanes left walking by two or fewer go on
// alone.
constexpr uint32_t AloneAfter = 8;

// The four lanes' walks: each lane's code, then the code its walk stands on,
// and its top in its quarter of the stack.
struct LaneWalk {
    uint32_t s0, s1, s2, s3;
    uint32_t top0 = LaneSize, top1 = 2 * LaneSize, top2 = 3 * LaneSize, top3 = 4 * LaneSize;
    uint32_t spoiled = 0; // bit 16: an undefined prefix entry was met
};

// Walks the four chains, each down to its byte code (the byte code itself
// not pushed) or until it would leave its quarter. Every lane steps every
// time: one whose code is a byte code holds still by a mask, not a branch,
// rewriting its last byte in place. Block mode's 256 walks on, but its prefix
// entry is always undefined, which spoils the batch.
__attribute__((always_inline)) inline void WalkLanes(const Pieces &t, uint8_t *stack, LaneWalk &w) {
    auto lane = [&](uint32_t &s, uint32_t &top) __attribute__((always_inline)) {
        const uint32_t next = t.Prefix(s);
        stack[top - 1] = t.Suffix(s);
        const uint32_t step = static_cast<uint32_t>(s > 0xFF);
        const uint32_t keep = step - 1; // all ones when the lane holds still
        w.spoiled |= next + 1;
        s = (next & ~keep) | (s & keep);
        top -= step;
    };
    // The four step together while three or more still walk. With two or
    // fewer, past the first steps (where short strings end together, without
    // a branch on each), a step still costs the work of four while a lane
    // alone waits only on its own chain of loads: the lanes still walking go
    // on alone.
    uint32_t left = LaneSize - 1;
    for (; left != 0; --left) {
        const uint32_t walking = static_cast<uint32_t>(w.s0 > 0xFF) + static_cast<uint32_t>(w.s1 > 0xFF) +
                                 static_cast<uint32_t>(w.s2 > 0xFF) + static_cast<uint32_t>(w.s3 > 0xFF);
        if (walking == 0 || (walking < 3 && left < LaneSize - AloneAfter)) break;
        lane(w.s0, w.top0);
        lane(w.s1, w.top1);
        lane(w.s2, w.top2);
        lane(w.s3, w.top3);
    }
    // The rest of each lane alone, within the steps the lockstep has left:
    // inside one piece no step waits on the choice of its piece, only on the
    // entry before.
    auto alone = [&](uint32_t &s, uint32_t &top) __attribute__((always_inline)) {
        uint32_t steps = left;
        while (s > 0xFF && steps != 0) {
            const PieceRun run = t.Run(s);
            // A byte code ends the walk; a code outside the piece (one that
            // climbs is no sound chain) takes another.
            const uint32_t low = run.start > 0xFF ? run.start : 0x100;
            const uint32_t span = run.start + run.span - low;
            uint32_t met = 0;
            do {
                const uint32_t next = run.Prefix(s);
                stack[--top] = run.Suffix(s);
                met |= next + 1;
                s = next;
                --steps;
            } while (s - low < span && steps != 0);
            w.spoiled |= met;
        }
    };
    if (left != 0) {
        alone(w.s0, w.top0);
        alone(w.s1, w.top1);
        alone(w.s2, w.top2);
        alone(w.s3, w.top3);
    }
}

enum class Batch {
    Done,    // all four taken; the stack is empty again
    Full,    // the chunk filled inside one of them; every field is stored
    Spoiled, // not taken, the stack written over: the four go one at a time
    Skipped, // not tried
};

// Tries `code` and the three codes after it as one batch. It needs the three
// at hand without a read, all four below nextCode (so that no string needs a
// code the batch defines), none a clear code, and the dictionary neither
// widening nor filling within them. It commits only when every lane ended on
// a byte code within its quarter and met no undefined entry, and then only as
// far as the chunk takes it: the string in which the chunk fills waits on the
// stack, and the codes after it stay unread.
__attribute__((always_inline)) inline Batch TryBatch(FilterProc *p, Chunk &out, const Pieces &t,
                                                     const FastTerms &k, FastState &r, uint32_t code) {
    // A batch starts with the code just read, whether its fetch read the
    // stream or not (every way of decoding it makes that read); the pending
    // bits and the group's byte pairs cover the other three, a fetch of two
    // bytes following only when the pending bits run short.
    const uint32_t pairsLeft = static_cast<uint32_t>((r.bits.end - r.bits.cursor) / 2);
    const bool full = r.run.nextCode >= k.codeCeiling;
    if (!(full || r.run.nextCode + static_cast<int32_t>(Lanes) <= k.defineLimit) || r.bits.count < 0 ||
        (Lanes - 1) * k.width > static_cast<uint32_t>(r.bits.count) + 16 * pairsLeft)
        return Batch::Skipped;
    CodeBits ahead = r.bits;
    const uint32_t below = static_cast<uint32_t>(r.run.nextCode);
    uint32_t c1 = 0, c2 = 0, c3 = 0;
    TakeAtHand(ahead, k.width, &c1);
    TakeAtHand(ahead, k.width, &c2);
    TakeAtHand(ahead, k.width, &c3);
    if (!(code < below && c1 < below && c2 < below && c3 < below) ||
        (k.blockMode && (code == ClearCode || c1 == ClearCode || c2 == ClearCode || c3 == ClearCode)))
        return Batch::Skipped;

    LaneWalk w{code, c1, c2, c3};
    WalkLanes(t, k.stack, w);
    // Each lane's string is stack[top - 1] up to its quarter's end; the byte
    // code that ends it is its own suffix.
    k.stack[w.top0 - 1] = static_cast<uint8_t>(w.s0);
    k.stack[w.top1 - 1] = static_cast<uint8_t>(w.s1);
    k.stack[w.top2 - 1] = static_cast<uint8_t>(w.s2);
    k.stack[w.top3 - 1] = static_cast<uint8_t>(w.s3);
    if ((w.spoiled >> 16) != 0 || (w.s0 | w.s1 | w.s2 | w.s3) > 0xFF) {
        r.held = 0; // the lanes wrote over it
        return Batch::Spoiled;
    }
    // The four in order, as one code at a time takes them.
    const uint32_t codes[Lanes] = {code, c1, c2, c3};
    const uint32_t starts[Lanes] = {w.top0 - 1, w.top1 - 1, w.top2 - 1, w.top3 - 1};
    const uint32_t lengths[Lanes] = {LaneSize - w.top0 + 1, 2 * LaneSize - w.top1 + 1, 3 * LaneSize - w.top2 + 1,
                                     4 * LaneSize - w.top3 + 1};
#pragma GCC unroll 4
    for (uint32_t i = 0; i < Lanes; ++i) {
        const uint8_t *const from = k.stack + starts[i];
        const uint32_t n = lengths[i];
        r.run.DefineNext(t, k.codeCeiling, k.codeLimit, codes[i], *from);
        // The first three lanes' strings have the next quarter to read past.
        if (DeliverWhole(k, r, from, n, i + 1 < Lanes)) continue;
        // The chunk fills inside this string: the whole string moves to the
        // end of the stack, where it stays held. The reader's place after
        // this code: the same fetches again, as rarely as a chunk fills.
        memmove(k.stack + StackEmpty - n, from, n);
        for (uint32_t j = 0, again; j < i; ++j) TakeAtHand(r.bits, k.width, &again);
        r.held = n;
        r.Exit(p, out, FillChunk(k, r, StackEmpty - n), Fast::Full);
        return Batch::Full;
    }
    r.bits = ahead;
    r.held = lengths[Lanes - 1]; // the last lane's quarter ends the stack
    return Batch::Done;
}

// ---- the fast path: one code at a time ----

// A string that is the held one plus a byte is made by moving the held bytes
// down one place, once they are more than a walk would cost.
constexpr uint32_t ExtendFrom = 8;

// Whether the string of `code` is the held string and one byte: the walk
// would push that byte and then walk prevCode's chain to the same bytes. (A
// byte code's prefix entry is 0, but the string of prevCode 0 is one byte,
// too short to be extended.)
__attribute__((always_inline)) inline bool Extends(const Pieces &t, const FastState &r, uint32_t code) {
    return r.held >= ExtendFrom && r.held < StackSize &&
           (code == static_cast<uint32_t>(r.run.nextCode) ||
            (t.Prefix(code) == r.run.prevCode && r.run.prevCode != Undefined));
}

// Makes the string of `code` from the held string; returns its stack top.
__attribute__((always_inline)) inline uint32_t ExtendHeld(const Pieces &t, const FastTerms &k, FastState &r,
                                                          uint32_t code) {
    const uint32_t top = StackEmpty - r.held - 1;
    memmove(k.stack + top, k.stack + top + 1, r.held);
    k.stack[StackEmpty - 1] =
        code == static_cast<uint32_t>(r.run.nextCode) ? static_cast<uint8_t>(r.run.firstChar) : t.Suffix(code);
    ++r.held;
    return top;
}

// Walks the string of `code` onto the empty stack; *topOut is its start,
// *firstOut its first byte.
// False: the string is longer than the stack or the step bound, its chain is
// a cycle, leads a code to itself or ends on block mode's 256; the general
// walk decides.
__attribute__((always_inline)) inline bool WalkOne(const Pieces &t, const FastTerms &k, FastState &r, uint32_t code,
                                                   uint32_t *topOut, uint8_t *firstOut) {
    uint32_t top = StackEmpty;
    uint32_t s = code;
    uint32_t floor = k.floorDefined;
    const uint8_t firstChar = static_cast<uint8_t>(r.run.firstChar);
    // The codes from nextCode up are the undefined ones: a restart marks
    // every code from 256 up undefined, a clear code those it defined, and
    // codes are defined only at nextCode (the bound the caller checks keeps
    // 512 and 513 out with maxBits 9). The one code below nextCode whose
    // entry can read as undefined, one defined after the code 0xFFFF, walks
    // through the walk's own undefined case to the same bytes; only 16-bit
    // streams make it, where the stack fills long before the step bound.
    const bool defined = code < static_cast<uint32_t>(r.run.nextCode);
    if (!defined) {
        k.stack[--top] = firstChar;
        s = r.run.prevCode;
        floor = k.floorUndefined;
    }
    uint32_t undefinedMet = 0;
    if (WalkChain(t, k.stack, s, top, floor, k.firstFree, firstChar, r.run.prevCode, undefinedMet) !=
            Chain::Reached ||
        s > 0xFF || top == 0)
        return false;
    const uint8_t firstByte = static_cast<uint8_t>(s); // a byte code is its own suffix
    k.stack[--top] = firstByte;
    // The string stays held while a later walk of this code would find the
    // same bytes: it met no undefined entry, or only its own code, about to
    // be defined with this very first byte.
    r.held = undefinedMet == 0 && (defined || (code == static_cast<uint32_t>(r.run.nextCode) && firstChar == firstByte))
                 ? StackEmpty - top
                 : 0;
    *topOut = top;
    *firstOut = firstByte;
    return true;
}

// Hands `code` to the general path, the stack empty.
inline Fast HandOver(FilterProc *p, Chunk &out, const FastState &r, uint32_t code, uint32_t *codeOut) {
    *codeOut = code;
    return r.Exit(p, out, StackEmpty, Fast::Code);
}

// The decoder's common case: one code after another, each string copied
// straight into the chunk, until a code it does not take. It makes the state
// changes the general path would make for the same codes, and reads the input
// only as ReadCode does, when a code's bits are not at hand.
//
// On entry the stack is empty, no long string is pending, failed is clear and
// the chunk has room. On return every field is stored and dataOffset counts
// what was copied; the chunk's bytes past out.dst are not kept.
__attribute__((noinline)) Fast DecodeFast(FilterProc *p, Chunk &out, uint32_t *codeOut) {
    const Pieces t(p);
    const FastTerms k(p, out);
    FastState r(p, out);
    uint32_t singles = 0; // codes to take one at a time before the next batch
    for (;;) {
        // The stack is empty here and the chunk has room.
        uint32_t code;
        if (!FetchCode(p, k.width, r.bits, &code)) return r.Exit(p, out, StackEmpty, Fast::End);
        // A string of a stack's length or more is held: the next may be it
        // again or it and a byte, which the long-string walks make from what
        // the stack still holds.
        if (r.held >= StackSize) return HandOver(p, out, r, code, codeOut);
        if (singles == 0) {
            const Batch b = TryBatch(p, out, t, k, r, code);
            if (b == Batch::Done) continue;
            if (b == Batch::Full) return Fast::Full;
            if (b == Batch::Spoiled) singles = Lanes;
        }
        if (singles != 0) --singles;

        if (code > static_cast<uint32_t>(r.run.nextCode) || static_cast<int32_t>(code) >= k.codeCeiling ||
            (code == ClearCode && k.blockMode))
            return HandOver(p, out, r, code, codeOut);
        uint32_t top;
        uint8_t firstByte;
        if (Extends(t, r, code)) {
            top = ExtendHeld(t, k, r, code);
            firstByte = k.stack[top];
        } else if (!WalkOne(t, k, r, code, &top, &firstByte)) {
            r.held = 0;
            return HandOver(p, out, r, code, codeOut);
        }
        if (r.run.DefineNext(t, k.codeCeiling, k.codeLimit, code, firstByte))
            return r.Exit(p, out, top, Fast::Grow);
        if (!DeliverWhole(k, r, k.stack + top, StackEmpty - top, false))
            return r.Exit(p, out, FillChunk(k, r, top), Fast::Full);
    }
}

// Copies what waits on the stack, as much as the chunk takes.
void DeliverWaiting(FilterProc *p, Chunk &out) {
    uint32_t take = StackEmpty - p->stackTop;
    const uint32_t room = static_cast<uint32_t>(out.end - out.dst);
    if (take > room) take = room;
    memcpy(out.dst, p->stack + p->stackTop, take);
    p->stackTop = static_cast<uint16_t>(p->stackTop + take);
    Advance(p, out, out.dst + take);
}

} // namespace

// ReadChunk for compressed input: up to n bytes into the work buffer, "decode
// a string when the stack is empty, then copy what is wanted". DecodeFast
// takes the common codes; the pieces of a long string, clear codes, failures
// and the width growth take the general functions.
ReadResult ReadDecodedChunk(FilterProc *p, uint16_t n) {
    if (n == 0) return {0, ReaderStatus(p)};
    if (p->failed) { // an earlier failure: one string is still decoded if none waits, nothing delivered
        if (p->stackTop == StackEmpty) DecodeNextString(p);
        return {1, Status::ReadFailed};
    }
    Chunk out{p->work, p->work, p->work + n};
    for (;;) {
        if (p->stackTop != StackEmpty) {
            DeliverWaiting(p, out);
            if (out.dst == out.end) return {n, ReaderStatus(p)};
        }
        if (p->pendingCount != 0) {
            DecodeNextString(p); // a piece of a long string
        } else {
            uint32_t code = 0;
            switch (DecodeFast(p, out, &code)) {
            case Fast::Full: return {n, ReaderStatus(p)};
            case Fast::End: return {static_cast<uint16_t>(out.dst - out.start), ReaderStatus(p)};
            case Fast::Code: DecodeCode(p, static_cast<uint16_t>(code)); break;
            case Fast::Grow: GrowWidth(p); break;
            }
        }
        if (p->failed) return {1, Status::ReadFailed};
        if (p->stackTop == StackEmpty) return {static_cast<uint16_t>(out.dst - out.start), ReaderStatus(p)}; // the input is exhausted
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
    CodeBits b(p);
    uint32_t code;
    if (TakeAtHand(b, p->codeBits, &code)) {
        b.Store(p);
        return static_cast<uint16_t>(code);
    }
    bool lateEnd = false;
    return static_cast<uint16_t>(FetchFromStream(p, &lateEnd));
}

Status RestartDecoder(FilterProc *p) {
    p->nextCode = p->firstFree;
    p->codeLimit = 511;
    p->codeCeiling = 1 << p->maxBits;
    p->inCount = 0;
    p->bitBuf = 0;
    p->bitCount = 0;
    p->codeBits = 9;
    p->pendingCount = 0;
    const Pieces t(p);
    MarkUndefined(t, 256, static_cast<uint32_t>(p->codeCeiling));
    for (uint32_t c = 0; c < 256; ++c) {
        t.Prefix(c) = 0;
        t.Suffix(c) = static_cast<uint8_t>(c);
    }
    p->stackTop = StackEmpty;
    StartRun(p, false);
    return ReaderStatus(p);
}

Status DecodeNextString(FilterProc *p) {
    if (p->pendingCount != 0) {
        ContinueLongString(p);
        return ReaderStatus(p);
    }
    const uint16_t code = ReadCode(p);
    if (p->atEnd) return ReaderStatus(p);
    DecodeCode(p, code);
    return ReaderStatus(p);
}

} // namespace roroz
