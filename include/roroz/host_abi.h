/*
 * The types that roroz_edo.so and every host share: stream and sink objects,
 * the open, extraction and position records, output routine signatures and
 * the entry points the module exports. Usable from C and C++.
 */
#ifndef ROROZ_HOST_ABI_H
#define ROROZ_HOST_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t HostHandle; /* 0 means no block */

/* File kinds the module reads (VwZOverlayId, VwStreamOpen). */
enum { RorozKindCompress = 1806, RorozKindTar = 1807 };

/* What VwStreamOpen and VwDoSpecial answer; VwStreamRead answers 0 or 1. */
enum { RorozResultOk = 0, RorozResultBadInput = 9, RorozResultNoMemory = 13, RorozResultBadKind = 14 };
/* The codes ReportError receives. */
enum { RorozErrorRead = 9, RorozErrorOption = 270, RorozErrorRequest = 461 };
/* OpenInfo.kindClass after an open. */
enum { RorozKindClass = 5 };
/* What the first block of data makes of an archive: no tar (a compressed
   single file), an old-style tar, a ustar archive. */
enum { RorozTarNone = 0, RorozTarOld = 1, RorozTarUstar = 2 };

/* ---- host utility library (libhostutil.so), imported by the module ---- */
HostHandle SYSNativeAlloc(uint32_t size);
HostHandle SYSNativeReAlloc(HostHandle handle, uint32_t newSize);
void *SYSNativeLock(HostHandle handle);
void SYSNativeUnlock(HostHandle handle);
void SYSNativeFree(HostHandle handle);
int32_t UTGetGlobalOption(uint32_t optionId, void *valueOut, uint32_t *sizeInOut);
int32_t UTIsLeadByte(uint32_t charSet, uint32_t byte);
void UTswstrcpy(char *dst, const uint16_t *src);

/* ---- stream and sink objects ---- */
typedef struct HostStream HostStream;
struct HostStream {
    void *op0; /* not used */
    int32_t (*read)(HostStream *s, void *buf, uint32_t count, uint32_t *countOut);
    void *op2; /* not used */
    int32_t (*seek)(HostStream *s, uint16_t origin, uint32_t distance);
    int32_t (*tell)(HostStream *s, uint32_t *positionOut);
    int32_t (*info)(HostStream *s, uint32_t item, void *data);
    void *op6; /* not used */
    int32_t (*seek64)(HostStream *s, uint16_t origin, int64_t distance); /* may be null */
    int32_t (*tell64)(HostStream *s, int64_t *positionOut);              /* may be null */
};

/* Stream information items the module asks. */
enum { StreamInfoName = 3, StreamInfoNameKind = 14, StreamInfo64Bit = 24 };
enum { StreamNameWide = 4 };

typedef struct ExtractSink ExtractSink;
struct ExtractSink {
    void *op0;
    void *op1;
    int32_t (*write)(ExtractSink *s, const void *data, uint32_t count, uint32_t *writtenOut);
};

typedef int32_t (*ProgressFn)(uintptr_t userValue, uint32_t percent, uint64_t done,
                              uint64_t total);

/* ---- records ---- */
typedef struct OpenInfo {
    uint32_t kindClass;       /* out: 5 */
    uint32_t defaultCharSet;  /* in */
    uint32_t overrideCharSet; /* in */
    uint8_t reserved[12];
    char typeName[40]; /* out; the host gives at least 14 bytes */
} OpenInfo;

typedef struct ExtractRequest {
    ExtractSink *sink;    /* 0 */
    uint8_t unused1[12];  /* 8 */
    uint32_t flags;       /* 20: bit 0 = locate by pos/offset */
    uint32_t recordNumber; /* 24 */
    uint8_t unused2[12];  /* 28 */
    uint32_t pos;         /* 40 */
    uint32_t offset;      /* 44 */
} ExtractRequest;

enum { ExtractByPosition = 1 };

typedef struct SaveData {
    int64_t resumePos;
    int64_t resumeOffset;
    uint32_t recordIndex;
    uint32_t recordCapacity;
    uint32_t recordCount;
    uint8_t unused[4];
} SaveData;

typedef struct RecordLocator {
    uint64_t length; /* 16 */
    uint32_t pos;
    uint32_t offset;
} RecordLocator;

/* Character sets the module tells apart when it emits text. */
enum {
    CharSetUtf8 = 0x000B000Bu,
    CharSetWide16 = 0x14B00000u, /* two bytes per character, high byte first */
    CharSetSingleByteBit = 0x100u
};

/* ---- output routines: ids and signatures (user1, user2 come last) ---- */
enum {
    RtnOutChar = 1,
    RtnOutTextEnd = 2,
    RtnOutBreak = 5,
    RtnOutFieldData = 9,
    RtnBeginFields = 13,
    RtnEndFields = 17,
    RtnSetSectionType = 18,
    RtnSetSectionName = 19,
    RtnReportError = 20,
    RtnSetCharSet = 90,
    RtnSetSectionAttr = 99,
    RtnDefineField = 100,
    RtnSetFieldFormat = 101,
    RtnBeginText = 103
};

/* Break kinds sent through OutBreak. */
enum { BreakEndOfData = 2, BreakRecord = 5, BreakPause = 9 };

/* OutTextEnd's argument: every text ends with a carriage return. */
enum { TextEndChar = 13 };
/* DefineField's last argument, the same for every field; what it selects is
   the host's business. */
enum { FieldStyle = 5 };

/* Label ids (DefineField) and type codes (SetFieldFormat) of the archive
   section's fields. The host keeps the label texts; an old-style tar has no
   names for owner and group, only numbers, and gets labels of their own. */
enum {
    LabelName = 0x10113,
    LabelSize = 0x10114,
    LabelDate = 0x10115,
    LabelOwnerName = 0x10120,
    LabelGroupName = 0x10121,
    LabelOwnerId = 0x10122,
    LabelGroupId = 0x10123
};
enum {
    TypeText = 0x1000C,
    TypeSize = 0x20010,    /* a 64-bit byte count */
    TypeDate = 0x10001,    /* a DOS date-time */
    TypeLocator = 0x10013  /* a RecordLocator */
};
/* The display widths (DefineField) and the two format words (SetFieldFormat)
   of those fields. What the words select is the host's business; the module
   sends them as they stand, word1 0 and word2 0 where no value is named. */
enum {
    WidthName = 25,
    WidthSize = 10,
    WidthDate = 18,
    WidthOwner = 10,              /* and the group */
    FormatWord1Detail = 0x94688,  /* the date, owner and group */
    FormatWord2Name = 0x08000000,
    FormatWord2Size = 0x10000008,
    FormatWord2Date = 0x142B4100
};

typedef int32_t (*OutCharFn)(uint32_t code, uintptr_t u1, uintptr_t u2);
typedef int32_t (*OutTextEndFn)(uint32_t endChar, uintptr_t u1, uintptr_t u2);
/* detail is always 0. */
typedef int32_t (*OutBreakFn)(uint32_t kind, uint32_t detail, uintptr_t u1, uintptr_t u2);
typedef int32_t (*OutFieldDataFn)(const void *value, uintptr_t u1, uintptr_t u2);
typedef int32_t (*BeginFieldsFn)(uintptr_t u1, uintptr_t u2);
typedef int32_t (*EndFieldsFn)(uintptr_t u1, uintptr_t u2);
typedef int32_t (*SetSectionTypeFn)(uint32_t type, uint32_t a, uint32_t b, uintptr_t u1,
                                    uintptr_t u2);
typedef int32_t (*SetSectionNameFn)(const char *name, uintptr_t u1, uintptr_t u2);
typedef int32_t (*ReportErrorFn)(uint32_t code, uintptr_t u1, uintptr_t u2);
typedef int32_t (*SetCharSetFn)(uint32_t charSet, uintptr_t u1, uintptr_t u2);
typedef int32_t (*SetSectionAttrFn)(uint32_t attr, uint32_t value, uint32_t a, uint32_t b,
                                    uintptr_t u1, uintptr_t u2);
typedef int32_t (*DefineFieldFn)(uint32_t width, uint32_t labelId, uint32_t style,
                                 uintptr_t u1, uintptr_t u2);
typedef int32_t (*SetFieldFormatFn)(uint32_t word1, uint32_t word2, uint32_t typeCode,
                                    uintptr_t u1, uintptr_t u2);
typedef int32_t (*BeginTextFn)(uintptr_t u1, uintptr_t u2);

/* ---- entry points exported by roroz_edo.so ---- */
enum { FilterRoutineSlots = 36 };

/* Slots of the FilterRoutines table that VwGetRtns fills. */
enum {
    SlotStreamOpen = 0,
    SlotStreamSection = 1,
    SlotStreamRead = 2,
    SlotStreamTell = 3,
    SlotStreamSeek = 4,
    SlotGetInfo = 5,
    SlotGetData = 6,
    SlotSetData = 7,
    SlotLocalUp = 8,
    SlotLocalDown = 9,
    SlotAllocProc = 10,
    SlotFreeProc = 11,
    SlotSetUser = 12,
    SlotSetSoRtn = 13,
    SlotStreamClose = 14,
    SlotStreamReadRecord = 17,
    SlotDoSpecial = 18
};

/* VwGetInfo items, taken on their low 16 bits. Items 4, 5 and 10 to 13
   answer fixed values that a host may expect; the module has no use of its
   own for them. */
enum {
    InfoSaveDataSize = 1, /* uint16: sizeof(SaveData) */
    InfoDataAreaSize = 2, /* uint16: the bytes of the instance an open clears */
    InfoZInitSize = 3,    /* uint16: the size of ZInit */
    InfoFixed4 = 4,       /* uint16: InfoValue4 */
    InfoFixed5 = 5,       /* uint16: InfoValue5 */
    InfoKindCount = 6,    /* uint16: how many ids InfoKindIds gives */
    InfoKindIds = 7,      /* uint16 each: the file kinds of VwZOverlayId, in order */
    InfoBuildDate = 8,    /* 12 bytes: "Mmm dd yyyy" and NUL */
    InfoBuildTime = 9,    /* 9 bytes: "hh:mm:ss" and NUL */
    InfoFixed10 = 10,     /* uint16: 0 */
    InfoFixed11 = 11,     /* uint16: 0 */
    InfoFixed12 = 12,     /* uint32: InfoValue12 */
    InfoFixed13 = 13      /* uint32: 0 */
};
/* The pattern at item 12 also shows a host the module's byte order. */
enum { InfoValue4 = 400, InfoValue5 = 440, InfoValue12 = 0x12345678 };

/* One VwZOverlayId record: a file kind the module reads. The module exports
   two, compress first, then tar. */
typedef struct OverlayRecord {
    uint16_t fileKind;
    uint8_t kindClass; /* as OpenInfo.kindClass */
    char typeName[33]; /* NUL-padded */
} OverlayRecord;
enum { OverlayRecordCount = 2 };

typedef void (*VwGetRtnsFn)(void **routines, uint32_t tableVersion);
typedef void *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(void *proc);
typedef void (*VwSetUserFn)(uintptr_t user1, uintptr_t user2, void *proc);
typedef uint16_t (*VwGetInfoFn)(void *out, uint32_t item);
typedef void (*VwGetDataFn)(void *saveOut, void *proc);
typedef void (*VwSetDataFn)(const void *saveIn, void *proc);
typedef void (*VwLocalDownFn)(uintptr_t value, uintptr_t *target);
typedef void (*VwLocalUpFn)(uintptr_t value, uintptr_t *target, void *proc);
typedef void (*VwSetSoRtnFn)(uint32_t id, void (*routine)(void), void *proc);
typedef int32_t (*VwStreamOpenFn)(HostStream *stream, uint32_t fileKind, uintptr_t reserved,
                                  OpenInfo *info, void *proc);
typedef int32_t (*VwStreamSectionFn)(HostStream *stream, void *proc);
typedef int32_t (*VwStreamReadFn)(HostStream *stream, void *proc);
typedef int32_t (*VwDoSpecialFn)(HostStream *stream, HostHandle request, ProgressFn progress,
                                 uintptr_t progressData, uint16_t *failedOut,
                                 uintptr_t reserved, void *proc);
typedef void (*VwStreamCloseFn)(HostStream *stream, void *proc);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- layout checks: these records cross the boundary byte for byte ---- */
#ifdef __cplusplus
#define RorozStaticAssert static_assert
#else
#define RorozStaticAssert _Static_assert
#endif

RorozStaticAssert(sizeof(OpenInfo) == 64, "OpenInfo");
RorozStaticAssert(offsetof(OpenInfo, kindClass) == 0, "OpenInfo.kindClass");
RorozStaticAssert(offsetof(OpenInfo, defaultCharSet) == 4, "OpenInfo.defaultCharSet");
RorozStaticAssert(offsetof(OpenInfo, overrideCharSet) == 8, "OpenInfo.overrideCharSet");
RorozStaticAssert(offsetof(OpenInfo, typeName) == 24, "OpenInfo.typeName");

RorozStaticAssert(sizeof(ExtractRequest) == 48, "ExtractRequest");
RorozStaticAssert(offsetof(ExtractRequest, sink) == 0, "ExtractRequest.sink");
RorozStaticAssert(offsetof(ExtractRequest, flags) == 20, "ExtractRequest.flags");
RorozStaticAssert(offsetof(ExtractRequest, recordNumber) == 24, "ExtractRequest.recordNumber");
RorozStaticAssert(offsetof(ExtractRequest, pos) == 40, "ExtractRequest.pos");
RorozStaticAssert(offsetof(ExtractRequest, offset) == 44, "ExtractRequest.offset");

RorozStaticAssert(sizeof(SaveData) == 32, "SaveData");
RorozStaticAssert(offsetof(SaveData, resumeOffset) == 8, "SaveData.resumeOffset");
RorozStaticAssert(offsetof(SaveData, recordIndex) == 16, "SaveData.recordIndex");
RorozStaticAssert(offsetof(SaveData, recordCapacity) == 20, "SaveData.recordCapacity");
RorozStaticAssert(offsetof(SaveData, recordCount) == 24, "SaveData.recordCount");

RorozStaticAssert(sizeof(RecordLocator) == 16, "RecordLocator");
RorozStaticAssert(offsetof(RecordLocator, pos) == 8, "RecordLocator.pos");
RorozStaticAssert(offsetof(RecordLocator, offset) == 12, "RecordLocator.offset");

RorozStaticAssert(sizeof(OverlayRecord) == 36, "OverlayRecord");
RorozStaticAssert(offsetof(OverlayRecord, kindClass) == 2, "OverlayRecord.kindClass");
RorozStaticAssert(offsetof(OverlayRecord, typeName) == 3, "OverlayRecord.typeName");

RorozStaticAssert(offsetof(HostStream, read) == 8, "HostStream.read");
RorozStaticAssert(offsetof(HostStream, seek) == 24, "HostStream.seek");
RorozStaticAssert(offsetof(HostStream, tell) == 32, "HostStream.tell");
RorozStaticAssert(offsetof(HostStream, info) == 40, "HostStream.info");
RorozStaticAssert(offsetof(HostStream, seek64) == 56, "HostStream.seek64");
RorozStaticAssert(offsetof(HostStream, tell64) == 64, "HostStream.tell64");
RorozStaticAssert(offsetof(ExtractSink, write) == 16, "ExtractSink.write");

#undef RorozStaticAssert

#endif /* ROROZ_HOST_ABI_H */
