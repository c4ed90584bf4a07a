// The committed fixtures made by real tools (and by our own encoder, for
// non-block streams): every .Z decodes to the bytes recorded beside it, and
// every restart point a clear code names gives the same bytes afresh.

#include <gtest/gtest.h>

#include "lzw_encoder.h"
#include "peer_tools.h"
#include "unit_support.h"

using namespace roroz;

namespace {

TEST(Fixtures, EveryCompressedFixtureDecodesToItsRecordedBytes) {
    const auto fixtures = roroz_test::ZFixtures();
    ASSERT_GT(fixtures.size(), 90u);
    for (const auto &f : fixtures) {
        SCOPED_TRACE(f.file);
        unit::Reader r(roroz_test::ReadFixture(f.file), true);
        bool ok = false;
        auto out = r.ReadAll(3, 0, 8192, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(out.size(), f.length);
        EXPECT_EQ(roroz_test::Sha256Hex(out), f.sha256);
    }
}

TEST(Fixtures, ClearCodesAtOddWidthsRestartExactly) {
    for (const char *name : {"clear/rand_b11_20001.Z", "clear/rand_b11_45000.Z", "clear/rand_b13_20001.Z",
                             "clear/rand_b13_45000.Z", "clear/tar_b11.Z", "clear/tar_b13.Z", "clear/tar_b15.Z"}) {
        SCOPED_TRACE(name);
        const auto z = roroz_test::ReadFixture(name);
        const auto reference = roroz_test::DecodeZ(z);
        ASSERT_TRUE(reference.ok);
        ASSERT_FALSE(reference.clears.empty());
        unit::Reader r(z, true);
        auto out = r.ReadAll(3, 0);
        ASSERT_TRUE(out == reference.data);
        for (const auto &c : reference.clears) {
            for (int64_t off : {int64_t{0}, int64_t{3}, int64_t{5000}}) {
                if (c.outputOffset + off > out.size()) continue;
                unit::Reader fresh(z, true);
                auto tail = fresh.ReadAll(static_cast<int64_t>(c.resumeOffset), off);
                ASSERT_EQ(tail.size(), out.size() - c.outputOffset - off) << c.resumeOffset << "+" << off;
                EXPECT_TRUE(std::equal(tail.begin(), tail.end(), out.begin() + static_cast<long>(c.outputOffset + off)));
            }
        }
    }
}

// A clear code at an odd width needs the stream's position, and sometimes a
// seek back into the group already read. A stream that refuses either must
// not leave the decoder reading codes from the wrong bytes: the reading
// fails rather than end early or differ.
TEST(Fixtures, ClearCodeWithoutTellOrSeekFailsTheReading) {
    for (const char *name : {"clear/rand_b11_20001.Z", "clear/rand_b13_20001.Z", "clear/tar_b13.Z"}) {
        const auto z = roroz_test::ReadFixture(name);
        const auto reference = roroz_test::DecodeZ(z);
        ASSERT_TRUE(reference.ok);
        for (bool tell : {false, true}) {
            SCOPED_TRACE(std::string(name) + (tell ? ": tell fails" : ": seek fails"));
            unit::Reader r(z, true);
            ASSERT_EQ(SeekData(r.p, 3, 0, 8192), Status::Ok);
            (tell ? r.stream.faults.failTellsFrom : r.stream.faults.failSeeksFrom) = 1;
            bool ok = false;
            auto out = r.ReadAll(3, 0, 8192, &ok);
            if (ok) {
                EXPECT_TRUE(out == reference.data) << out.size() << " of " << reference.data.size() << " bytes";
            }
            if (tell) {
                EXPECT_FALSE(ok);
            }
        }
    }
}

} // namespace
