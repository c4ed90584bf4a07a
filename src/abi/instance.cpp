// Entry-point table, instance block, information queries, the saved reading
// position and the do-nothing entry points.

#include <string.h>

#include "abi/entry_points.h"
#include "frame/frame.h"

using namespace roroz;

namespace {

constexpr char BuildDate[12] = "Dec 24 2025";
constexpr char BuildTime[9] = "01:36:34";

FilterProc *Proc(void *p) { return static_cast<FilterProc *>(p); }

template <typename T> void Put(void *out, T value) { memcpy(out, &value, sizeof value); }

} // namespace

ROROZ_EXPORT void VwGetRtns(void **routines, uint32_t tableVersion) {
    routines[34] = nullptr;
    routines[35] = nullptr;
    uint16_t v = static_cast<uint16_t>(tableVersion);
    if (v == 0) return;
    void *const table[18] = {
        reinterpret_cast<void *>(&VwStreamOpen),   reinterpret_cast<void *>(&VwStreamSection),
        reinterpret_cast<void *>(&VwStreamRead),   reinterpret_cast<void *>(&VwStreamTell),
        reinterpret_cast<void *>(&VwStreamSeek),   reinterpret_cast<void *>(&VwGetInfo),
        reinterpret_cast<void *>(&VwGetData),      reinterpret_cast<void *>(&VwSetData),
        reinterpret_cast<void *>(&VwLocalUp),      reinterpret_cast<void *>(&VwLocalDown),
        reinterpret_cast<void *>(&VwAllocProc),    reinterpret_cast<void *>(&VwFreeProc),
        reinterpret_cast<void *>(&VwSetUser),      reinterpret_cast<void *>(&VwSetSoRtn),
        reinterpret_cast<void *>(&VwStreamClose),  nullptr,
        nullptr,                                   reinterpret_cast<void *>(&VwStreamReadRecord),
    };
    for (int i = 0; i < 18; ++i) routines[i] = table[i];
    if (v > 18) routines[18] = reinterpret_cast<void *>(&VwDoSpecial);
    if (v > 22)
        for (int i = 19; i <= 22; ++i) routines[i] = nullptr;
    if (v >= 30)
        for (int i = 23; i <= 33; ++i) routines[i] = nullptr;
}

ROROZ_EXPORT void *VwAllocProc(void) {
    HostHandle h = SYSNativeAlloc(ProcBlockSize);
    if (h == 0) return nullptr;
    void *block = SYSNativeLock(h);
    if (block == nullptr) {
        // The host keeps no memory for us; give the block back rather than write through null.
        SYSNativeFree(h);
        return nullptr;
    }
    memset(block, 0, ProcBlockSize);
    Proc(block)->selfHandle = h;
    return block;
}

ROROZ_EXPORT void VwFreeProc(void *proc) {
    if (proc == nullptr) return;
    HostHandle h = Proc(proc)->selfHandle;
    if (h == 0) return;
    SYSNativeUnlock(h);
    SYSNativeFree(h);
}

ROROZ_EXPORT void VwSetUser(uintptr_t user1, uintptr_t user2, void *proc) {
    Proc(proc)->user1 = user1;
    Proc(proc)->user2 = user2;
}

ROROZ_EXPORT uint16_t VwGetInfo(void *out, uint32_t item) {
    switch (static_cast<uint16_t>(item)) {
    case InfoSaveDataSize: Put<uint16_t>(out, sizeof(SaveData)); return 1;
    case InfoDataAreaSize: Put<uint16_t>(out, DataAreaSize); return 1;
    case InfoZInitSize: Put<uint16_t>(out, sizeof(ZInitTables)); return 1;
    case InfoFixed4: Put<uint16_t>(out, InfoValue4); return 1;
    case InfoFixed5: Put<uint16_t>(out, InfoValue5); return 1;
    case InfoKindCount: Put<uint16_t>(out, OverlayRecordCount); return 1;
    case InfoKindIds: {
        const uint16_t kinds[OverlayRecordCount] = {VwZOverlayId[0].fileKind, VwZOverlayId[1].fileKind};
        memcpy(out, kinds, sizeof kinds);
        return 1;
    }
    case InfoBuildDate: memcpy(out, BuildDate, sizeof BuildDate); return 1;
    case InfoBuildTime: memcpy(out, BuildTime, sizeof BuildTime); return 1;
    case InfoFixed10: Put<uint16_t>(out, 0); return 1;
    case InfoFixed11: Put<uint16_t>(out, 0); return 1;
    case InfoFixed12: Put<uint32_t>(out, InfoValue12); return 1;
    case InfoFixed13: Put<uint32_t>(out, 0); return 1;
    default: return 0;
    }
}

ROROZ_EXPORT void VwGetData(void *saveOut, void *proc) {
    memcpy(saveOut, &Proc(proc)->save, sizeof(SaveData));
}

ROROZ_EXPORT void VwSetData(const void *saveIn, void *proc) {
    memcpy(&Proc(proc)->save, saveIn, sizeof(SaveData));
}

ROROZ_EXPORT void VwLocalDown(uintptr_t value, uintptr_t *target) { *target = value; }

ROROZ_EXPORT int32_t VwStreamTell(void) { return 0; }
ROROZ_EXPORT int32_t VwStreamSeek(void) { return 0; }
ROROZ_EXPORT void VwStreamReadRecord(void) {}
ROROZ_EXPORT void VwGetSectionDataFunc(void) {}
ROROZ_EXPORT void VwSetSectionDataFunc(void) {}
