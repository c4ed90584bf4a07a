// The stream adapter and the positioned reader: which stream operations are
// used, plain and decoded chunks, and SeekData's three cases.

#include <gtest/gtest.h>

#include "lzw_encoder.h"
#include "unit_support.h"

using namespace roroz;
using unit::Reader;
using roroz_test::FakeStream;
using roroz_test::StreamFaults;

namespace {

TEST(StreamAdapter, ChoosesOperationsPerCall) {
    struct Case {
        int32_t info24;
        bool with64;
        int64_t seekTo, expectPos;
    };
    const Case cases[] = {
        {0, true, (int64_t{1} << 32) + 5, (int64_t{1} << 32) + 5},
        {1, true, (int64_t{1} << 32) + 5, 5}, // info 24 refuses: low 32 bits only
        {0, false, (int64_t{1} << 32) + 5, 5},
    };
    for (const Case &c : cases) {
        StreamFaults f;
        f.info24 = c.info24;
        f.no64 = !c.with64;
        FakeStream s(std::vector<uint8_t>(16), "archive.tar", f);
        EXPECT_EQ(StreamSeekTo(s.get(), c.seekTo, 0), 0);
        EXPECT_EQ(s.Position(), c.expectPos);
    }
    FakeStream s(std::vector<uint8_t>(16));
    HostStream *h = s.get();
    const auto tell64 = h->tell64;
    h->tell64 = nullptr; // seek64 stays; tell falls back alone
    s.Place(0xFFFFFFFFu);
    EXPECT_EQ(StreamTellPos(h), 4294967295);
    s.faults.tellAnswer = 0x10000; // host results count by their low 16 bits
    EXPECT_EQ(StreamTellPos(h), 4294967295);
    s.faults.tellAnswer = 0;
    s.faults.failTellsFrom = 1;
    EXPECT_EQ(StreamTellPos(h), -1);
    h->tell64 = tell64;
    EXPECT_EQ(StreamTellPos(h), -1);
}

TEST(PlainReader, ChunkResults) {
    {
        Reader r(unit::TextBytes(100), false);
        const ReadResult got = ReadChunk(r.p, 512);
        EXPECT_EQ(got.count, 100);
        EXPECT_EQ(got.status, Status::ReadFailed) << "a short read of some bytes is a failure";
        EXPECT_TRUE(r.p->failed);
        EXPECT_EQ(r.p->dataPos, 100);
    }
    {
        Reader r({}, false);
        const ReadResult got = ReadChunk(r.p, 512);
        EXPECT_EQ(got.count, 0);
        EXPECT_EQ(got.status, Status::End);
        EXPECT_TRUE(r.p->atEnd);
        EXPECT_FALSE(r.p->failed);
    }
    {
        Reader r(unit::TextBytes(600), false);
        r.stream.faults.overclaim = 70000; // low 16 bits: 4464 more than asked
        const ReadResult got = ReadChunk(r.p, 512);
        EXPECT_EQ(got.count, 512);
        EXPECT_EQ(got.status, Status::ReadFailed);
        EXPECT_TRUE(r.p->failed);
    }
}

TEST(PlainReader, SeekCases) {
    auto bytes = unit::TextBytes(5000);
    Reader r(bytes, false);
    // The open leaves the stream at 0 with (0, 0) named: nothing to do.
    EXPECT_EQ(SeekData(r.p, 0, 0, 512), Status::Ok);
    EXPECT_EQ(r.stream.Seeks(), 0u);
    EXPECT_EQ(r.stream.stats.reads, 0u);
    EXPECT_EQ(r.p->chunkSize, 512);
    // Forward at the same position skips by reading.
    EXPECT_EQ(SeekData(r.p, 0, 1000, 512), Status::Ok);
    EXPECT_EQ(r.stream.Seeks(), 0u);
    EXPECT_EQ(r.p->dataPos, 1000);
    EXPECT_EQ(r.p->dataOffset, 0);
    ASSERT_EQ(ReadChunk(r.p, 10).count, 10);
    EXPECT_TRUE(std::equal(r.p->work, r.p->work + 10, bytes.begin() + 1000));
    // Elsewhere: one seek.
    EXPECT_EQ(SeekData(r.p, 4000, 0, 8192), Status::Ok);
    EXPECT_EQ(r.stream.Seeks(), 1u);
    // Past the end: fails.
    EXPECT_EQ(SeekData(r.p, 4000, 2000, 512), Status::ReadFailed);
    EXPECT_TRUE(r.p->failed);
}

TEST(DecodedReader, SeekCases) {
    auto input = unit::TextBytes(40000);
    auto z = roroz_test::EncodeZ(input);
    Reader r(z, true);
    ASSERT_EQ(SeekData(r.p, 3, 0, 512), Status::Ok);
    EXPECT_EQ(r.stream.Seeks(), 1u);
    EXPECT_EQ(StackEmpty - r.p->stackTop, 1) << "the first byte of the run waits on the stack";
    ASSERT_EQ(ReadChunk(r.p, 700).count, 700);
    // Forward in the run: no seek, no restart.
    ASSERT_EQ(SeekData(r.p, 3, 5000, 512), Status::Ok);
    EXPECT_EQ(r.stream.Seeks(), 1u);
    ASSERT_EQ(ReadChunk(r.p, 100).count, 100);
    EXPECT_TRUE(std::equal(r.p->work, r.p->work + 100, input.begin() + 5000));
    // Already there: nothing happens but the chunk size.
    const uint32_t reads = r.stream.stats.reads;
    ASSERT_EQ(SeekData(r.p, 3, 5100, 8192), Status::Ok);
    EXPECT_EQ(r.stream.stats.reads, reads);
    EXPECT_EQ(r.p->chunkSize, 8192);
    // Back to an earlier offset: seek, restart and skip again.
    ASSERT_EQ(SeekData(r.p, 3, 10, 512), Status::Ok);
    EXPECT_EQ(r.stream.Seeks(), 2u);
    ASSERT_EQ(ReadChunk(r.p, 50).count, 50);
    EXPECT_TRUE(std::equal(r.p->work, r.p->work + 50, input.begin() + 10));
    // An offset beyond the data fails; ReadChunk(0) decodes nothing.
    EXPECT_EQ(SeekData(r.p, 3, 50000, 8192), Status::ReadFailed);
    EXPECT_TRUE(r.p->failed);
    EXPECT_EQ(ReadChunk(r.p, 0).count, 0);
    // Once failed, every chunk answers 1.
    const ReadResult failed = ReadChunk(r.p, 100);
    EXPECT_EQ(failed.count, 1);
    EXPECT_EQ(failed.status, Status::ReadFailed);
}

TEST(DecodedReader, EndInsideAChunkIsNotAFailure) {
    Reader r({0x1F, 0x9D, 0x90, 0x41, 0x84, 0x04, 0x1C, 0x08}, true);
    ASSERT_EQ(SeekData(r.p, 3, 0, 512), Status::Ok);
    const ReadResult got = ReadChunk(r.p, 512);
    EXPECT_EQ(got.count, 7);
    EXPECT_EQ(got.status, Status::End);
    EXPECT_TRUE(r.p->atEnd);
    EXPECT_FALSE(r.p->failed);
    // A restart point with no code at all: success without skipping.
    Reader empty({0x1F, 0x9D, 0x90}, true);
    EXPECT_EQ(SeekData(empty.p, 3, 100, 512), Status::Ok);
    EXPECT_TRUE(empty.p->atEnd);
}

TEST(Buffers, SizesOrderAndRelease) {
    const uint32_t before = HostUtilLiveBlocks();
    {
        Reader plain({}, false);
        EXPECT_EQ(HostUtilLiveBlocks(), before + 1 + 2); // the instance and two buffers
        EXPECT_EQ(HostUtilBlockSize(plain.p->recordTableHandle), 512u);
        EXPECT_EQ(HostUtilBlockSize(plain.p->workHandle), 8192u);
        EXPECT_EQ(plain.p->stackHandle, 0u);
        UnlockBuffers(plain.p);
        EXPECT_EQ(plain.p->work, nullptr);
        LockBuffers(plain.p);
    }
    EXPECT_EQ(HostUtilLiveBlocks(), before);
    {
        Reader z({0x1F, 0x9D, 0x90}, true);
        EXPECT_EQ(HostUtilLiveBlocks(), before + 1 + 9);
        for (HostHandle h : z.p->prefixHandle) EXPECT_EQ(HostUtilBlockSize(h), 32768u);
        UnlockBuffers(z.p);
        for (auto *piece : z.p->prefixPiece) EXPECT_EQ(piece, nullptr);
        EXPECT_EQ(z.p->stack, nullptr);
        LockBuffers(z.p);
    }
    EXPECT_EQ(HostUtilLiveBlocks(), before);
    // Any one block missing: all of them go back, and a close frees nothing twice.
    for (uint32_t n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        auto *p = static_cast<FilterProc *>(VwAllocProc());
        p->compressed = 1;
        HostUtilFailAllocAt(n);
        EXPECT_EQ(AllocBuffers(p), Status::NoMemory);
        HostUtilFailAllocAt(0);
        EXPECT_EQ(HostUtilLiveBlocks(), before + 1);
        EXPECT_EQ(p->workHandle, 0u);
        EXPECT_EQ(p->stackHandle, 0u);
        VwStreamClose(nullptr, p);
        VwStreamClose(nullptr, p);
        VwFreeProc(p);
    }
    HostUtilResetCounters();
    EXPECT_EQ(HostUtilViolations(), 0u);
}

} // namespace
