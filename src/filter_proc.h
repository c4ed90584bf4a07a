// The FilterProc record: every piece of an instance's state, in one place.
//
// The block is 2176 bytes of host memory. Its first 944 bytes, the data area,
// are cleared at every open; the frame area behind it (routine slots, user
// values, the block's own handle) lives from VwAllocProc to VwFreeProc.
#ifndef ROROZ_FILTER_PROC_H
#define ROROZ_FILTER_PROC_H

#include <stddef.h>
#include <stdint.h>

#include "roroz/host_abi.h"

#define ROROZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace roroz {

constexpr uint32_t ProcBlockSize = 2176;
constexpr uint32_t DataAreaSize = 944;
constexpr int RoutineSlotCount = 150;

constexpr uint32_t WorkSize = 8192;
constexpr uint32_t PieceSize = 32768;
constexpr uint32_t StackSize = 32768;
constexpr uint16_t StackEmpty = 0x8000;
constexpr uint32_t NameBufferSize = 256;
constexpr uint32_t RecordTableStart = 64;
constexpr uint32_t BlockSize = 512;

// Field lengths of the current entry's texts, terminator included.
constexpr int ModeTextSize = 9;
constexpr int ChecksumTextSize = 9;
constexpr int OwnerTextSize = 33;

struct EntryInfo {
    char *name;
    HostHandle nameHandle;
    uint32_t nameCapacity;
    int16_t baseOffset;
    char mode[ModeTextSize];
    // Our own, in the padding before `size`: the entry is a sparse file,
    // its map in the FilterProc's sparse block.
    uint8_t sparse;
    uint64_t size;
    uint32_t mtime;
    char checksum[ChecksumTextSize];
    char typeFlag;
    char owner[OwnerTextSize];
    char group[OwnerTextSize];
};

// One RecordTable entry: where a listed record's entry begins.
struct RecordEntry {
    uint32_t pos;
    uint32_t offset;
};
static_assert(sizeof(RecordEntry) == 8, "RecordTable entries are 8 bytes");

using OutputRoutine = void (*)(void);

struct FilterProc {
    // ---- data area ----
    int32_t firstChar;
    int32_t codeLimit;
    int32_t codeCeiling;
    int32_t nextCode;
    uint16_t *prefixPiece[4];
    uint8_t *suffixPiece[2];
    uint8_t *stack;
    uint8_t *inCursor;
    uint8_t *work;
    HostHandle prefixHandle[4];
    HostHandle suffixHandle[2];
    HostHandle stackHandle;
    HostHandle workHandle;
    HostHandle recordTableHandle;
    int64_t dataPos;
    int64_t dataOffset;
    uint32_t entryPos;
    uint32_t entryOffset;
    ExtractSink *sink;
    HostStream *stream;
    uint16_t haveEntry;
    uint16_t inCount;
    uint16_t chunkGot;
    uint16_t chunkSize;
    uint16_t bitBuf;
    int16_t bitCount;
    uint16_t atEnd;
    uint16_t compressed;
    int16_t tarKind;
    uint16_t codeBits;
    uint16_t firstFree;
    int16_t blockMode;
    int16_t maxBits;
    uint16_t stackTop;
    uint16_t prevCode;
    // Our own, in the padding before `entry`: the length of prevCode's string
    // when its bytes still lie at the end of the stack, else 0. Past the
    // stack's length: its pieces are the last thing pushed, the last one at
    // the end of the stack, the start of the first still below it.
    uint16_t heldLength;
    EntryInfo entry;
    uint8_t inBuf[16];
    char archiveName[512];
    SaveData save;
    ProgressFn progress;
    uintptr_t progressData;
    uint16_t failed;
    int16_t fileKind;
    uint32_t charSet;
    // Our own additions, inside the data area so that an open clears them.
    // A decoded string longer than the stack is delivered in pieces: the code
    // whose string is being delivered and how many of its bytes still wait.
    uint16_t pendingCode;
    uint16_t pendingCount;
    // RecordTable entries really written; SaveData may be restored with any
    // values, this count is what the block is known to hold.
    uint32_t recordsWritten;

    // ---- frame area ----
    OutputRoutine routines[RoutineSlotCount]; // slot i holds routine id i + 1
    uintptr_t user1;
    uintptr_t user2;
    HostHandle selfHandle;
    // Our own, behind the frame area's fields: the sparse map block. Taken
    // only when a sparse entry is read, freed at close. The data area has no
    // room left, and an open does not clear this word: a handle left here by
    // an archive that was never closed is still freed by the next close.
    HostHandle sparseHandle;
};

static_assert(offsetof(FilterProc, recordsWritten) + sizeof(uint32_t) <= DataAreaSize,
              "the data area holds every field that an open clears");
static_assert(offsetof(FilterProc, routines) == DataAreaSize,
              "the frame area starts right after the data area");
static_assert(sizeof(FilterProc) <= ProcBlockSize, "the instance fits its host block");
static_assert(offsetof(FilterProc, heldLength) + sizeof(uint16_t) <= offsetof(FilterProc, entry),
              "heldLength sits in the padding before the entry record");
static_assert(sizeof(EntryInfo) == 120 && offsetof(EntryInfo, sparse) < offsetof(EntryInfo, size),
              "the sparse flag fills the entry record's padding");
static_assert(offsetof(FilterProc, save) % 8 == 0, "SaveData is copied as a whole");

} // namespace roroz

#endif // ROROZ_FILTER_PROC_H
