// The stand-in host platform: movable handles, failure injection, options,
// lead bytes and the wide-to-byte copy, also from several threads at once.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "roroz/hostutil.h"

namespace {

// The handle functions share counters across the whole process, so the test resets them at both
// ends and measures live blocks against a starting count. In between, one block goes through
// allocate, lock, resize and free, and dead handles are used on purpose.
TEST(HostUtil, HandlesAreCheckedNotTrusted) {
    HostUtilResetCounters();
    const uint32_t blocks = HostUtilLiveBlocks();
    HostHandle h = SYSNativeAlloc(100);
    ASSERT_NE(h, 0u);
    auto *p = static_cast<uint8_t *>(SYSNativeLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(reinterpret_cast<HostHandle>(p), h) << "a handle is not the block's address";
    EXPECT_EQ(p[0], 0xA5) << "fresh memory is not zeroed";
    // All 100 bytes are set so that q[99] can show the last of them came across the resize.
    std::memset(p, 7, 100);
    SYSNativeUnlock(h);
    HostHandle grown = SYSNativeReAlloc(h, 200);
    ASSERT_NE(grown, 0u);
    EXPECT_EQ(SYSNativeLock(h), nullptr) << "the handle before the resize is dead";
    auto *q = static_cast<uint8_t *>(SYSNativeLock(grown));
    EXPECT_EQ(q[99], 7);
    SYSNativeUnlock(grown);
    SYSNativeFree(grown);
    EXPECT_EQ(SYSNativeLock(grown), nullptr) << "a freed handle is caught";
    SYSNativeUnlock(grown);
    // Three uses of a dead handle: the lock of h after the resize, then the lock and the unlock of
    // grown after its free.
    EXPECT_EQ(HostUtilViolations(), 3u);
    EXPECT_EQ(HostUtilLiveBlocks(), blocks);
    // Without this the three violations would still be counted when SafeFromManyThreads, which
    // does no reset of its own, expects zero.
    HostUtilResetCounters();
}

TEST(HostUtil, NthAllocationFailsAndAFailedResizeKeepsTheBlock) {
    HostUtilResetCounters();
    HostHandle h = SYSNativeAlloc(16);
    auto *p = static_cast<char *>(SYSNativeLock(h));
    std::strcpy(p, "kept");
    SYSNativeUnlock(h);
    HostUtilFailAllocAt(2);
    HostHandle other = SYSNativeAlloc(8); // the first call from now succeeds
    EXPECT_NE(other, 0u);
    EXPECT_EQ(SYSNativeReAlloc(h, 64), 0u); // the second fails
    EXPECT_EQ(HostUtilBlockSize(h), 16u);
    EXPECT_STREQ(static_cast<char *>(SYSNativeLock(h)), "kept");
    SYSNativeUnlock(h);
    HostHandle third = SYSNativeAlloc(8);
    EXPECT_NE(third, 0u) << "only the n-th call fails";
    // Counted since the reset, the failure included: h, other, the refused resize and third.
    EXPECT_EQ(HostUtilAllocCalls(), 4u);
    SYSNativeFree(third);
    SYSNativeFree(h);
    SYSNativeFree(other);
    EXPECT_EQ(HostUtilViolations(), 0u);
    HostUtilResetCounters();
}

TEST(HostUtil, OptionsLeadBytesAndWideNames) {
    uint32_t value = 0, size = 4;
    HostUtilClearOption(42);
    EXPECT_NE(UTGetGlobalOption(42, &value, &size), 0);
    const uint32_t seven = 7;
    HostUtilSetOption(42, &seven, 4);
    EXPECT_EQ(UTGetGlobalOption(42, &value, &size), 0);
    EXPECT_EQ(value, 7u);
    HostUtilClearOption(42);

    EXPECT_TRUE(UTIsLeadByte(HostCharSetDbcsJis, 0x81));
    EXPECT_TRUE(UTIsLeadByte(HostCharSetDbcsJis, 0xE0));
    EXPECT_FALSE(UTIsLeadByte(HostCharSetDbcsJis, 0xA0));
    EXPECT_TRUE(UTIsLeadByte(HostCharSetDbcsGbk, 0xFE));
    // 0x10041 is reduced to 0x41, below the first GBK lead byte, 0x81.
    EXPECT_FALSE(UTIsLeadByte(HostCharSetDbcsGbk, 0x10041)) << "only the low 16 bits are tested";
    EXPECT_FALSE(UTIsLeadByte(HostCharSetLatin1, 0x81));

    alignas(2) char buf[16];
    const char16_t wide[] = u"ab\u00e9\u4e2d";
    std::memcpy(buf, wide, sizeof wide);
    // Source and destination are the same buffer. Two bytes are read for each one written, so
    // writing stays behind reading. 0xE9 fits in a byte and is kept; 0x4E2D does not and becomes a
    // question mark.
    UTswstrcpy(buf, reinterpret_cast<const uint16_t *>(buf));
    EXPECT_STREQ(buf, "ab\xe9?");
}

TEST(HostUtil, SafeFromManyThreads) {
    const uint32_t blocks = HostUtilLiveBlocks();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                HostHandle h = SYSNativeAlloc(static_cast<uint32_t>(32 + t));
                auto *p = static_cast<uint8_t *>(SYSNativeLock(h));
                p[0] = static_cast<uint8_t>(t);
                SYSNativeUnlock(h);
                h = SYSNativeReAlloc(h, 64);
                SYSNativeFree(h);
            }
        });
    }
    // The counters are read after the threads have ended, since a block still in use would raise
    // the live count.
    for (auto &th : threads) th.join();
    EXPECT_EQ(HostUtilLiveBlocks(), blocks);
    EXPECT_EQ(HostUtilViolations(), 0u);
}

} // namespace
