// The module's exported entry points, under the names hosts look up. Each
// one takes the status of the operations under it and gives the host its
// result, its ReportError calls and the `failed` flag.
#ifndef ROROZ_ABI_ENTRY_POINTS_H
#define ROROZ_ABI_ENTRY_POINTS_H

#include "filter_proc.h"

ROROZ_EXPORT void VwGetRtns(void **routines, uint32_t tableVersion);
ROROZ_EXPORT void *VwAllocProc(void);
ROROZ_EXPORT void VwFreeProc(void *proc);
ROROZ_EXPORT void VwSetUser(uintptr_t user1, uintptr_t user2, void *proc);
ROROZ_EXPORT uint16_t VwGetInfo(void *out, uint32_t item);
ROROZ_EXPORT void VwGetData(void *saveOut, void *proc);
ROROZ_EXPORT void VwSetData(const void *saveIn, void *proc);
ROROZ_EXPORT void VwLocalDown(uintptr_t value, uintptr_t *target);
ROROZ_EXPORT void VwLocalUp(uintptr_t value, uintptr_t *target, void *proc);
ROROZ_EXPORT void VwSetSoRtn(uint32_t id, void (*routine)(void), void *proc);
ROROZ_EXPORT int32_t VwStreamTell(void);
ROROZ_EXPORT int32_t VwStreamSeek(void);
ROROZ_EXPORT void VwStreamReadRecord(void);
ROROZ_EXPORT void VwGetSectionDataFunc(void);
ROROZ_EXPORT void VwSetSectionDataFunc(void);
ROROZ_EXPORT int32_t VwStreamOpen(HostStream *stream, uint32_t fileKind, uintptr_t reserved,
                                  OpenInfo *info, void *proc);
ROROZ_EXPORT int32_t VwStreamSection(HostStream *stream, void *proc);
ROROZ_EXPORT int32_t VwStreamRead(HostStream *stream, void *proc);
ROROZ_EXPORT int32_t VwDoSpecial(HostStream *stream, HostHandle request, ProgressFn progress,
                                 uintptr_t progressData, uint16_t *failedOut,
                                 uintptr_t reserved, void *proc);
ROROZ_EXPORT void VwStreamClose(HostStream *stream, void *proc);

#endif // ROROZ_ABI_ENTRY_POINTS_H
