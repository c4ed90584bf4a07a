/*
 * A complete, minimal host for roroz_edo.so in C: loads the module, lists an
 * archive a few records at a time (saving and restoring the reading
 * position between calls, as a host with a window of records does), then
 * extracts one entry to standard output.
 *
 *   host_example MODULE ARCHIVE [RECORD]
 *
 * Build against an installed roroz:
 *   cc host_example.c $(pkg-config --cflags --libs roroz) -o host_example
 * (docs/host-integration.md also builds it in the source tree and with CMake).
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "roroz/host_abi.h"

/* ---- the input stream: a FILE behind the operation table ---- */
typedef struct {
    HostStream ops; /* first: the module sees only this */
    FILE *file;
    const char *name;
} FileStream;

static int32_t FileRead(HostStream *s, void *buf, uint32_t count, uint32_t *countOut) {
    *countOut = (uint32_t)fread(buf, 1, count, ((FileStream *)s)->file);
    return 0;
}
static int32_t FileSeek(HostStream *s, uint16_t origin, uint32_t distance) {
    return fseeko(((FileStream *)s)->file, (off_t)distance, origin == 1 ? SEEK_CUR : SEEK_SET);
}
static int32_t FileTell(HostStream *s, uint32_t *positionOut) {
    off_t p = ftello(((FileStream *)s)->file);
    if (p < 0 || p > (off_t)UINT32_MAX) return -1;
    *positionOut = (uint32_t)p;
    return 0;
}
static int32_t FileSeek64(HostStream *s, uint16_t origin, int64_t distance) {
    return fseeko(((FileStream *)s)->file, (off_t)distance, origin == 1 ? SEEK_CUR : SEEK_SET);
}
static int32_t FileTell64(HostStream *s, int64_t *positionOut) {
    *positionOut = ftello(((FileStream *)s)->file);
    return *positionOut < 0 ? -1 : 0;
}
static int32_t FileInfo(HostStream *s, uint32_t item, void *data) {
    const FileStream *f = (const FileStream *)s;
    if (item == StreamInfoName) { /* the module keeps 512 bytes */
        const char *base = strrchr(f->name, '/');
        snprintf((char *)data, 512, "%s", base ? base + 1 : f->name);
        return 0;
    }
    if (item == StreamInfoNameKind) { *(uint32_t *)data = 0; return 0; } /* narrow name */
    if (item == StreamInfo64Bit) return 0; /* 0: use seek64/tell64 */
    return -1;
}

/* ---- the output routines: build one record at a time ---- */
typedef struct {
    int field;               /* index of the next field of the record */
    int fields;              /* 6 for a tar archive, 2 for a single compressed file */
    char name[4096];         /* field 0, as UTF-8 */
    size_t nameLength;
    uint64_t size;
    uint32_t listed, pageSize, inPage;
    int ended;
} Listing;

static Listing *L(uintptr_t user1) { return (Listing *)user1; }

static int32_t BeginText(uintptr_t u1, uintptr_t u2) {
    (void)u2;
    if (L(u1)->field == 0) L(u1)->nameLength = 0;
    return 0;
}
static int32_t OutChar(uint32_t code, uintptr_t u1, uintptr_t u2) {
    Listing *l = L(u1);
    (void)u2;
    if (l->field != 0 || l->nameLength + 4 >= sizeof l->name) return 0;
    /* The codes of UTF-8 names arrive as 16-bit characters: write them back as UTF-8. */
    if (code < 0x80) {
        l->name[l->nameLength++] = (char)code;
    } else if (code < 0x800) {
        l->name[l->nameLength++] = (char)(0xC0 | (code >> 6));
        l->name[l->nameLength++] = (char)(0x80 | (code & 0x3F));
    } else {
        l->name[l->nameLength++] = (char)(0xE0 | (code >> 12));
        l->name[l->nameLength++] = (char)(0x80 | ((code >> 6) & 0x3F));
        l->name[l->nameLength++] = (char)(0x80 | (code & 0x3F));
    }
    return 0;
}
static int32_t OutTextEnd(uint32_t code13, uintptr_t u1, uintptr_t u2) {
    (void)code13, (void)u2;
    L(u1)->field++;
    return 0;
}
static int32_t OutFieldData(const void *value, uintptr_t u1, uintptr_t u2) {
    Listing *l = L(u1);
    (void)u2;
    if (l->field == 1 && l->fields == 6) memcpy(&l->size, value, sizeof l->size);
    l->field++;
    return 0;
}
static int32_t DefineField(uint32_t width, uint32_t label, uint32_t five, uintptr_t u1, uintptr_t u2) {
    (void)width, (void)label, (void)five, (void)u2;
    L(u1)->fields++;
    return 0;
}
static int32_t OutBreak(uint32_t kind, uint32_t zero, uintptr_t u1, uintptr_t u2) {
    Listing *l = L(u1);
    (void)zero, (void)u2;
    if (kind == BreakEndOfData) l->ended = 1;
    if (kind != BreakRecord) return 0;
    l->name[l->nameLength] = '\0';
    if (l->fields == 6) printf("record %u: %s (%llu bytes)\n", l->listed, l->name, (unsigned long long)l->size);
    else printf("record %u: %s\n", l->listed, l->name);
    l->listed++;
    l->field = 0;
    return ++l->inPage == l->pageSize; /* nonzero: stop this call here */
}

/* ---- the sink and the progress callback of an extraction ---- */
static int32_t SinkWrite(ExtractSink *s, const void *data, uint32_t count, uint32_t *writtenOut) {
    (void)s;
    *writtenOut = (uint32_t)fwrite(data, 1, count, stdout);
    return 0;
}
static int32_t Progress(uintptr_t user, uint32_t percent, uint64_t done, uint64_t total) {
    (void)user, (void)done, (void)total;
    fprintf(stderr, "\rextracting: %3u%%", percent);
    if (percent == 100) fputc('\n', stderr);
    return 0; /* nonzero would cancel */
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s MODULE ARCHIVE [RECORD]\n", argv[0]);
        return 2;
    }
    void *dl = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!dl) { fprintf(stderr, "%s\n", dlerror()); return 2; }
    VwGetRtnsFn getRtns;
    *(void **)&getRtns = dlsym(dl, "VwGetRtns");
    if (!getRtns) { fprintf(stderr, "not a filter module\n"); return 2; }
    void *rtn[FilterRoutineSlots] = {0};
    getRtns(rtn, 30); /* table version 30: every slot, VwDoSpecial included */
    VwStreamOpenFn open = (VwStreamOpenFn)rtn[SlotStreamOpen];
    VwStreamSectionFn section = (VwStreamSectionFn)rtn[SlotStreamSection];
    VwStreamReadFn read = (VwStreamReadFn)rtn[SlotStreamRead];
    VwGetDataFn getData = (VwGetDataFn)rtn[SlotGetData];
    VwSetDataFn setData = (VwSetDataFn)rtn[SlotSetData];
    VwLocalUpFn localUp = (VwLocalUpFn)rtn[SlotLocalUp];
    VwAllocProcFn allocProc = (VwAllocProcFn)rtn[SlotAllocProc];
    VwFreeProcFn freeProc = (VwFreeProcFn)rtn[SlotFreeProc];
    VwSetUserFn setUser = (VwSetUserFn)rtn[SlotSetUser];
    VwSetSoRtnFn setSoRtn = (VwSetSoRtnFn)rtn[SlotSetSoRtn];
    VwStreamCloseFn close = (VwStreamCloseFn)rtn[SlotStreamClose];
    VwDoSpecialFn doSpecial = (VwDoSpecialFn)rtn[SlotDoSpecial];

    FileStream in = {{0}, fopen(argv[2], "rb"), argv[2]};
    if (!in.file) { perror(argv[2]); return 2; }
    in.ops.read = FileRead;
    in.ops.seek = FileSeek;
    in.ops.tell = FileTell;
    in.ops.info = FileInfo;
    in.ops.seek64 = FileSeek64;
    in.ops.tell64 = FileTell64;

    /* The host names the kind: compress files start with 1F 9D. */
    unsigned char magic[2] = {0, 0};
    size_t got = fread(magic, 1, 2, in.file);
    uint32_t kind = got == 2 && magic[0] == 0x1F && magic[1] == 0x9D ? RorozKindCompress : RorozKindTar;

    /* One instance: user values, then every routine slot harmless, then ours. */
    Listing listing = {0};
    listing.pageSize = 2;
    void *proc = allocProc();
    if (!proc) return 1;
    setUser((uintptr_t)&listing, 0, proc);
    uintptr_t unused;
    localUp(0, &unused, proc);
    setSoRtn(RtnBeginText, (void (*)(void))BeginText, proc);
    setSoRtn(RtnOutChar, (void (*)(void))OutChar, proc);
    setSoRtn(RtnOutTextEnd, (void (*)(void))OutTextEnd, proc);
    setSoRtn(RtnOutFieldData, (void (*)(void))OutFieldData, proc);
    setSoRtn(RtnDefineField, (void (*)(void))DefineField, proc);
    setSoRtn(RtnOutBreak, (void (*)(void))OutBreak, proc);

    OpenInfo info = {0};
    info.defaultCharSet = CharSetUtf8;
    int32_t r = open(&in.ops, kind, 0, &info, proc);
    if (r != 0) {
        fprintf(stderr, "%s: cannot open (%d)\n", argv[2], r);
        close(&in.ops, proc);
        freeProc(proc);
        return 1;
    }
    printf("type: %s\n", info.typeName);
    section(&in.ops, proc);

    /* Page through the listing: each call stops after pageSize records; the
     * position saved in between is all the module needs to go on. */
    SaveData save;
    do {
        listing.inPage = 0;
        r = read(&in.ops, proc);
        getData(&save, proc);
        setData(&save, proc);
    } while (r == 0 && !listing.ended);
    if (r != 0) fprintf(stderr, "%s: damaged archive\n", argv[2]);

    /* Extract one record: the request goes in a host memory block. */
    uint32_t record = argc > 3 ? (uint32_t)strtoul(argv[3], NULL, 10) : 0;
    ExtractSink sink = {0, 0, SinkWrite};
    HostHandle h = SYSNativeAlloc(sizeof(ExtractRequest));
    ExtractRequest *req = (ExtractRequest *)SYSNativeLock(h);
    memset(req, 0, sizeof *req);
    req->sink = &sink;
    req->recordNumber = record;
    SYSNativeUnlock(h);
    uint16_t failed = 0;
    int32_t x = doSpecial(&in.ops, h, Progress, 0, &failed, 0, proc);
    SYSNativeFree(h);
    if (x != 0 || failed) fprintf(stderr, "record %u: extraction failed (%d)\n", record, x);

    close(&in.ops, proc);
    freeProc(proc);
    fclose(in.file);
    dlclose(dl);
    return r != 0 || x != 0 || failed ? 1 : 0;
}
