// Damaged .Z files read by the module and by `compress -dc`, as a user
// would compare them: the .Z fixtures at several widths, cut short, with
// bits flipped in the code stream and with garbage appended, chosen by a
// fixed seed. Where compress reads a file without complaint, the module
// extracts the same bytes and reports success; where compress fails, the
// module fails too, and what it handed over is a prefix of what compress
// wrote before it stopped.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "peer_tools.h"
#include "random_bytes.h"
#include "roroz/roroz_host.h"
#include "test_module.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
    bool ok = false;
    Bytes out;
};

// `roroz cat FILE.Z 0` through the host: open, list, extract record 0.
Outcome ReadWithModule(const Bytes &z) {
    Outcome o;
    auto st = roroz::host::MemoryStream(z, "damaged.Z");
    roroz::host::Session s(roroz_test::TestModule());
    if (s.Open(st->get(), RorozKindCompress) != 0) return o;
    s.Section();
    const auto listed = s.ListAll();
    if (s.records().empty()) return o;
    const auto r = s.ExtractRecord(0, &o.out);
    o.ok = listed.result == 0 && r.result == 0 && r.failed == 0 && r.errors.empty();
    return o;
}

TEST(CompressDifferential, DamagedFixturesReadAsCompressReadsThem) {
    if (!roroz_test::HaveTool("compress")) GTEST_SKIP() << "compress (ncompress) is not installed";
    // Text and random data at every width from 9 to 16, and files with clear
    // codes in them.
    const char *const fixtures[] = {
        "z/text250.b9.Z",          "z/rand200.b9.Z",          "z/text60k.b10.Z", "z/rand6k.b10.Z",
        "z/text60k.b11.Z",         "z/text60k.b12.Z",         "z/rand6k.b12.Z",  "z/text60k.b13.Z",
        "z/text60k.b14.Z",         "z/text60k.b15.Z",         "z/text60k.b16.Z", "z/rand6k.b16.Z",
        "clear/rand_b11_20001.Z", "clear/rand_b13_45000.Z",
    };
    constexpr int PerKind = 40;
    roroz_test::Random rng(19);
    int cases = 0, peerFailed = 0;
    for (const char *name : fixtures) {
        const Bytes z = roroz_test::ReadFixture(name);
        ASSERT_GT(z.size(), 8u) << name;
        for (int kind = 0; kind < 3; ++kind) {
            for (int i = 0; i < PerKind; ++i) {
                Bytes d = z;
                std::string what;
                if (kind == 0) {
                    d.resize(3 + rng.Below(static_cast<uint32_t>(z.size() - 3)));
                    what = "cut to " + std::to_string(d.size());
                } else if (kind == 1) {
                    for (uint32_t n = 1 + rng.Below(3); n > 0; --n) {
                        const uint32_t at = 3 + rng.Below(static_cast<uint32_t>(z.size() - 3));
                        const uint32_t bit = rng.Below(8);
                        d[at] = static_cast<uint8_t>(d[at] ^ (1u << bit));
                        what += "flip " + std::to_string(at) + ":" + std::to_string(bit) + " ";
                    }
                } else {
                    for (uint32_t n = 1 + rng.Below(64); n > 0; --n) d.push_back(static_cast<uint8_t>(rng.Below(256)));
                    what = "garbage of " + std::to_string(d.size() - z.size());
                }
                SCOPED_TRACE(std::string(name) + ", " + what);
                int status = -1;
                const Bytes peer = roroz_test::RunFilter("compress -dc 2>/dev/null", d, &status);
                const Outcome ours = ReadWithModule(d);
                ++cases;
                if (status == 0) {
                    EXPECT_TRUE(ours.ok) << "compress reads it whole";
                    EXPECT_TRUE(ours.out == peer) << ours.out.size() << " bytes, compress " << peer.size();
                } else {
                    ++peerFailed;
                    EXPECT_FALSE(ours.ok) << "compress exits " << status;
                    EXPECT_TRUE(ours.out.size() <= peer.size() &&
                                std::equal(ours.out.begin(), ours.out.end(), peer.begin()))
                        << ours.out.size() << " bytes, compress wrote " << peer.size();
                }
            }
        }
    }
    // Both outcomes must be well represented for the run to mean anything.
    EXPECT_GT(peerFailed, cases / 10);
    EXPECT_LT(peerFailed, cases * 9 / 10);
}

} // namespace
