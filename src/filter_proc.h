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
    int32_t firstChar;              // first byte of the string decoded last
    int32_t codeLimit;              // the code width grows once nextCode passes it
    int32_t codeCeiling;            // 1 << maxBits: every code lies below it
    int32_t nextCode;               // the next code the dictionary defines
    uint16_t *prefixPiece[4];       // the prefix table, in four locked blocks
    uint8_t *suffixPiece[2];        // the suffix table, in two locked blocks
    uint8_t *stack;                 // decoded bytes wait here, last byte at the top end
    uint8_t *inCursor;              // the next byte of inBuf to take
    uint8_t *work;                  // the 8192-byte buffer every chunk is read into
    HostHandle prefixHandle[4];     // the blocks behind prefixPiece
    HostHandle suffixHandle[2];     // the blocks behind suffixPiece
    HostHandle stackHandle;         // the block behind stack
    HostHandle workHandle;          // the block behind work
    HostHandle recordTableHandle;   // where each listed record's entry begins
    int64_t dataPos;                // stream position where the current run of data starts
    int64_t dataOffset;             // data bytes delivered since dataPos
    uint32_t entryPos;              // dataPos before the current entry's first header
    uint32_t entryOffset;           // dataOffset at the same moment
    ExtractSink *sink;              // where a running extraction writes
    HostStream *stream;             // the open archive's stream
    uint16_t haveEntry;             // entry holds the entry whose header is at entryPos
    uint16_t inCount;               // bytes of inBuf not yet taken
    uint16_t unused;                // free; keeps the fields behind it in place
    uint16_t chunkSize;             // chunk of the current reading: 512 listing, 8192 extracting
    uint16_t bitBuf;                // bits of inBuf read but not yet part of a code
    int16_t bitCount;               // how many bits bitBuf holds
    uint16_t atEnd;                 // the input is exhausted
    uint16_t compressed;            // the data are LZW-compressed
    int16_t tarKind;                // RorozTarNone, RorozTarOld or RorozTarUstar
    uint16_t codeBits;              // the current code width
    uint16_t firstFree;             // first code the dictionary defines: 256, 257 with clear codes
    int16_t blockMode;              // 0x80 when the input uses clear codes, else 0
    int16_t maxBits;                // the widest code the header allows, 9 to 16
    uint16_t stackTop;              // first waiting byte on the stack; StackEmpty when none
    uint16_t prevCode;              // the code read before the current one
    // Our own, in the padding before `entry`: the length of prevCode's string
    // when its bytes still lie at the end of the stack, else 0. Past the
    // stack's length: its pieces are the last thing pushed, the last one at
    // the end of the stack, the start of the first still below it.
    uint16_t heldLength;
    EntryInfo entry;                // the current tar entry
    uint8_t inBuf[16];              // one group of code bytes
    char archiveName[512];          // the archive's own file name; a file without tar is listed so
    SaveData save;                  // the reading position the host saves and restores
    ProgressFn progress;            // the extraction's progress callback, or null
    uintptr_t progressData;         // handed back to progress
    uint16_t failed;                // reading, decoding or extraction failed
    int16_t fileKind;               // RorozKindCompress or RorozKindTar, as the open was given
    uint32_t charSet;               // character set of the names in the archive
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
