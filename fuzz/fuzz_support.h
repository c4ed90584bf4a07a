// What every fuzz target shares: the check that keeps a failing input, the
// balance of host blocks and locks, and libFuzzer's start-up. The targets
// that drive the entry points do so through the reference host (host/),
// with the module's objects linked into the same program.
//
// Every check that fails calls Fail(), which aborts, so that libFuzzer keeps
// the input as a crash.
#ifndef ROROZ_FUZZ_SUPPORT_H
#define ROROZ_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "roroz/hostutil.h"

namespace fuzzsupport {

[[noreturn]] inline void Fail(const char *what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) ::fuzzsupport::Fail(#cond);                                                   \
    } while (0)

// Live blocks, locks and misuse before a run; the run must leave them so.
struct HostBalance {
    uint32_t blocks, locks, violations;
    HostBalance()
        : blocks(HostUtilLiveBlocks()), locks(HostUtilLiveLocks()), violations(HostUtilViolations()) {}
    // `held` locks are the ones an instance keeps on purpose between calls.
    void CheckLocks(uint32_t held) const {
        FUZZ_CHECK(HostUtilLiveLocks() == locks + held);
        FUZZ_CHECK(HostUtilViolations() == violations);
    }
    void CheckAll() const {
        FUZZ_CHECK(HostUtilLiveBlocks() == blocks);
        CheckLocks(0);
    }
};

} // namespace fuzzsupport

// Every target (one source file each) starts the same way: every first lock
// moves the block, so a pointer kept across an unlock is caught.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    HostUtilSetMoveOnLock(1);
    return 0;
}

#endif // ROROZ_FUZZ_SUPPORT_H
