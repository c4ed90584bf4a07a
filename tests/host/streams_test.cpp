// The reference host's streams, without the module: positioning rules,
// the information items, file buffering, and streams made on demand.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "roroz/host_abi.h"
#include "roroz/roroz_host.h"
#include "test_util.h"

using namespace roroz::host;

namespace {

std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

uint32_t Read(HostStream *s, void *buf, uint32_t count) {
    uint32_t got = 0xDEAD;
    s->read(s, buf, count, &got);
    return got;
}

int64_t Tell64(HostStream *s) {
    int64_t p = -7;
    return s->tell64(s, &p) == 0 ? p : -1;
}

TEST(MemoryStream, PositionsAndReads) {
    auto m = MemoryStream(Bytes(1000), "a.tar");
    HostStream *s = m->get();
    uint8_t buf[64];
    EXPECT_EQ(Read(s, buf, 10), 10u);
    EXPECT_EQ(buf[3], Bytes(1000)[3]);
    // A 32-bit distance is unsigned: 0xFFFFFFFF from the current position moves
    // forward, past the end, never back.
    EXPECT_EQ(s->seek(s, 1, 0xFFFFFFFFu), 0);
    EXPECT_EQ(Tell64(s), 10 + 0xFFFFFFFFll);
    EXPECT_EQ(Read(s, buf, 10), 0u);
    uint32_t p32 = 0;
    EXPECT_NE(s->tell(s, &p32), 0) << "a position above 4 GiB has no 32-bit form";
    // The 64-bit seek refuses a position before the start and leaves the position alone.
    EXPECT_EQ(s->seek64(s, 0, 995), 0);
    EXPECT_NE(s->seek64(s, 1, -1000), 0);
    EXPECT_EQ(Tell64(s), 995);
    EXPECT_EQ(Read(s, buf, 64), 5u) << "a read at the end delivers what is left";
    EXPECT_EQ(s->seek64(s, 2, -1), 0);
    EXPECT_EQ(Tell64(s), 999);
    EXPECT_NE(s->seek(s, 2, 0), 0) << "the 32-bit seek cannot count from the end";
    EXPECT_EQ(s->seek(s, 0, 7), 0);
    EXPECT_EQ(s->tell(s, &p32), 0);
    EXPECT_EQ(p32, 7u);
}

TEST(MemoryStream, InformationItems) {
    auto m = MemoryStream({}, std::string(600, 'n'));
    HostStream *s = m->get();
    char name[600];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(s->info(s, StreamInfoName, name), 0);
    EXPECT_EQ(std::strlen(name), 511u) << "the name fits the module's 512 bytes with its NUL";
    uint32_t kind = 99;
    EXPECT_EQ(s->info(s, StreamInfoNameKind, &kind), 0);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(s->info(s, StreamInfo64Bit, nullptr), 0);
    EXPECT_NE(s->info(s, 99, name), 0);
    EXPECT_EQ(m->stats.infos, 4u);
}

TEST(FileStream, SmallReadsAreServedFromTheBuffer) {
    roroz_test::ScratchDir dir;
    const std::vector<uint8_t> data = Bytes(200000);
    roroz_test::WriteFile(dir / "data.Z", std::string(data.begin(), data.end()));
    auto f = FileStream(dir / "data.Z");
    ASSERT_TRUE(f);
    HostStream *s = f->get();
    std::vector<uint8_t> back;
    uint8_t buf[16];
    for (uint32_t n; (n = Read(s, buf, 13)) > 0;) back.insert(back.end(), buf, buf + n);
    EXPECT_EQ(back, data);
    // 200000 bytes in four 64 KiB fills, plus the two reads that find the end.
    EXPECT_LE(f->stats.systemReads, 6u);

    // Seeking back inside the buffer costs no system read; far away it does.
    const uint32_t before = f->stats.systemReads;
    ASSERT_EQ(s->seek64(s, 0, 199000), 0);
    EXPECT_EQ(Read(s, buf, 16), 16u);
    EXPECT_EQ(f->stats.systemReads, before);
    ASSERT_EQ(s->seek(s, 0, 1000), 0);
    EXPECT_EQ(Read(s, buf, 16), 16u);
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 1000, 16));
    EXPECT_EQ(f->stats.systemReads, before + 1);

    char name[512];
    EXPECT_EQ(s->info(s, StreamInfoName, name), 0);
    EXPECT_STREQ(name, "data.Z");
}

TEST(FileStream, CannotOpen) {
    roroz_test::ScratchDir dir;
    errno = 0;
    EXPECT_FALSE(FileStream(dir / "missing"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(FileStream(dir.path()));
    EXPECT_EQ(errno, EISDIR);
}

// Made on demand: the callback is asked only for bytes inside the size, and
// the positions past 4 GiB behave as for any stream.
TEST(CallbackStream, FillsOnlyWhatLiesInside) {
    const uint64_t size = (uint64_t{1} << 32) + 100;
    uint64_t asked = 0;
    auto c = CallbackStream(size, [&](uint64_t pos, uint8_t *out, size_t n) {
        EXPECT_LE(pos + n, size);
        asked += n;
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(pos + i);
    }, "huge.tar");
    HostStream *s = c->get();
    uint8_t buf[64];
    ASSERT_EQ(s->seek64(s, 0, static_cast<int64_t>(size) - 10), 0);
    EXPECT_EQ(Read(s, buf, 64), 10u);
    EXPECT_EQ(buf[0], static_cast<uint8_t>(size - 10));
    EXPECT_EQ(Read(s, buf, 64), 0u);
    EXPECT_EQ(asked, 10u);
    uint32_t p32 = 0;
    EXPECT_NE(s->tell(s, &p32), 0);
    EXPECT_EQ(Tell64(s), static_cast<int64_t>(size));
}

} // namespace
