/*
 * Host-side controls of the stand-in host platform (libhostutil.so).
 *
 * The module imports only the eight functions of host_abi.h; these extra
 * entry points are for hosts and tests: set global options, watch the live
 * blocks and locks, and make chosen allocations fail. All of them, like the
 * imports, may be called from several threads at once.
 */
#ifndef ROROZ_HOSTUTIL_H
#define ROROZ_HOSTUTIL_H

#include <stdint.h>

#include "roroz/host_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Double-byte character sets known to UTIsLeadByte (our own numbering; bit
 * 0x100 is clear in each, so the module treats them as double-byte text). */
enum {
    HostCharSetDbcsJis = 0x00002001u, /* lead bytes 0x81-0x9F and 0xE0-0xFC */
    HostCharSetDbcsGbk = 0x00002002u, /* lead bytes 0x81-0xFE */
    HostCharSetDbcsBig5 = 0x00002003u /* lead bytes 0x81-0xFE */
};

/* A single-byte character set (Latin-1): bit 0x100 set. */
enum { HostCharSetLatin1 = 0x00000101u };

/* Stores (or replaces) a global option; UTGetGlobalOption answers it.
 * size is at most 64 bytes. Returns 0, or -1 when size is too large. */
int32_t HostUtilSetOption(uint32_t optionId, const void *value, uint32_t size);
/* Removes an option; UTGetGlobalOption then answers "not found". */
void HostUtilClearOption(uint32_t optionId);

/* Blocks allocated and not yet freed, and locks taken and not yet released,
 * over all threads. */
uint32_t HostUtilLiveBlocks(void);
uint32_t HostUtilLiveLocks(void);
/* Bytes held by the live blocks. */
uint64_t HostUtilLiveBytes(void);

/* Misuse seen since the last reset: an unknown or freed handle passed in,
 * an unlock without a lock, a resize or free of a locked block. */
uint32_t HostUtilViolations(void);

/* Counts of SYSNativeAlloc and SYSNativeReAlloc calls since the last reset
 * (successful or not), on the calling thread. */
uint32_t HostUtilAllocCalls(void);

/* Makes the n-th SYSNativeAlloc or SYSNativeReAlloc call made from now on by
 * the calling thread fail (n counts from 1); 0 turns failure off. Failure is
 * per thread, so parallel instances do not disturb each other. */
void HostUtilFailAllocAt(uint32_t n);

/* When on, every first lock of a block moves it to a fresh address and
 * releases the old one, so that a pointer kept across an unlock is caught
 * (by AddressSanitizer or valgrind). Off by default. Global. */
void HostUtilSetMoveOnLock(int on);

/* Size of a live block, or 0 for an unknown handle. */
uint32_t HostUtilBlockSize(HostHandle handle);

/* Resets the violation count and the calling thread's call count and
 * failure setting; live blocks are kept. */
void HostUtilResetCounters(void);

#ifdef __cplusplus
}
#endif

#endif /* ROROZ_HOSTUTIL_H */
