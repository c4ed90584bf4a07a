// What the host decides on its own: the kind of an input, the UTF-8 form of
// text field codes, and DOS date-times.

#include <gtest/gtest.h>

#include <ctime>

#include "roroz/hostutil.h"
#include "roroz/roroz_host.h"
#include "tar_writer.h"

using namespace roroz::host;

namespace {

// A ustar header block with a correct checksum, summed as unsigned or signed bytes.
std::vector<uint8_t> TarBlock(const char *name, bool signedSum = false) {
    using namespace roroz_test::tarfield;
    roroz_test::TarHeader h;
    h.SetName(name).SetOctal(kMode, kNumLen8, 0644).SetSize(0).SetMagic(roroz_test::TarMagic::kUstar);
    // Finish comes after the other fields because the checksum covers the whole header. The two
    // ways of summing differ only where the block holds bytes above 0x7F, each of which counts 256
    // less when read as signed.
    h.Finish(signedSum ? roroz_test::ChecksumKind::kSigned : roroz_test::ChecksumKind::kUnsigned);
    return h.Bytes();
}

TEST(DetectKind, ByMagicAndTarChecksum) {
    const std::vector<uint8_t> tar = TarBlock("file.txt");
    std::vector<uint8_t> badSum = tar;
    // Turning 'f' into 'g' raises the byte sum by one while the stored checksum stays as it was.
    badSum[0] = 'g';
    // 0xC3 and 0xA9 are both above 0x7F, so the signed sum is 512 below the unsigned one. With a
    // plain ASCII name the two sums would agree and the case would test nothing new.
    const std::vector<uint8_t> signedTar = TarBlock("caf\xc3\xa9", true);
    const std::vector<uint8_t> zeros(512, 0);
    const uint8_t z[] = {0x1F, 0x9D}, gz[] = {0x1F, 0x8B, 0x08};
    struct Case {
        const char *what;
        const uint8_t *data;
        size_t size;
        uint32_t kind;
    } cases[] = {
        {"compress magic alone", z, 2, RorozKindCompress},
        {"gzip", gz, 3, 0},
        {"tar header", tar.data(), tar.size(), RorozKindTar},
        {"tar header, one byte short", tar.data(), 511, 0},
        {"checksum does not match", badSum.data(), badSum.size(), 0},
        {"checksum summed as signed bytes", signedTar.data(), signedTar.size(), RorozKindTar},
        {"all-zero block", zeros.data(), zeros.size(), 0},
        {"empty", z, 0, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(DetectKind(c.data, c.size), c.kind) << c.what;
}

TEST(CodesToUtf8, EachCharacterSet) {
    // The pair 0xD83D, 0xDE00 joins into U+1F600, four bytes in UTF-8. The JIS code 0x8140 goes
    // through no character table: its bits 1000 000101 000000 become E8 85 80.
    struct Case {
        std::u16string codes;
        uint32_t charSet;
        std::string utf8;
    } cases[] = {
        {u"ab", CharSetWide16, "ab"},
        {{0xE9, 0x20AC}, CharSetWide16, "\xc3\xa9\xe2\x82\xac"},
        {{0xD83D, 0xDE00}, CharSetWide16, "\xf0\x9f\x98\x80"}, // a surrogate pair
        {{0xD83D, 0x41}, CharSetWide16, "\xef\xbf\xbd" "A"},   // a lone surrogate
        {{0xE9, 0x80}, HostCharSetLatin1, "\xc3\xa9\xc2\x80"},
        {{0x8140, 0x41}, HostCharSetDbcsJis, "\xe8\x85\x80" "A"}, // kept as a code point
        {{}, CharSetUtf8, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(CodesToUtf8(c.codes, c.charSet), c.utf8);
}

TEST(DosDateTime, ToUnixAndIso8601) {
    // The high half holds the date as year since 1980, month and day from bits 25, 21 and 16; the
    // low half holds hour, minute and half seconds from bits 11, 5 and 0. So 0xBF7D is 23, 59 and
    // 29, which reads 23:59:58.
    struct Case {
        uint32_t dos;
        int64_t seconds;
        const char *iso;
    } cases[] = {
        {0x00210000, 315532800, "1980-01-01T00:00:00Z"},
        {0x285D0000, 951782400, "2000-02-29T00:00:00Z"},
        {0x00210000 | 0xBF7D, 315532800 + 86398, "1980-01-01T23:59:58Z"},
        {(44u << 25 | 5u << 21 | 1u << 16) | (12u << 11 | 34u << 5 | 28u), 1714566896,
         "2024-05-01T12:34:56Z"},
        {0xF0610000, 4107542400, "2100-03-01T00:00:00Z"},
        {0x00000000, 315532800, "1980-01-01T00:00:00Z"}, // month and day 0 are clamped
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DosToUnix(c.dos), c.seconds) << std::hex << c.dos;
        EXPECT_EQ(DosToIso8601(c.dos), c.iso) << std::hex << c.dos;
    }
}

} // namespace

namespace {

// The direct formatting agrees with the calendar for every field value.
TEST(DosDates, IsoTextAgreesWithTheCalendarEverywhere) {
    for (uint32_t year = 0; year < 128; year += 7) {
        for (uint32_t month = 0; month <= 15; ++month) {
            for (uint32_t day = 0; day <= 31; day += 3) {
                // Months 0 and 13 to 15, day 0 and days such as 30 February are included on
                // purpose, and 0xFFFF stands for hour 31, minute 63, second 62. Both conversions
                // must treat such values alike.
                for (uint32_t t : {0u, 0x5BA9u, 0xBF7Du, 0xFFFFu}) {
                    const uint32_t dos = (year << 25) | (month << 21) | (day << 16) | t;
                    // Year 126 is 2106, so the seconds outgrow 32 bits and time_t has to be wider.
                    const time_t unix = static_cast<time_t>(roroz::host::DosToUnix(dos));
                    struct tm tm {};
                    // gmtime_r works in UTC, so the time zone of the machine has no effect.
                    gmtime_r(&unix, &tm);
                    char text[32];
                    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
                    ASSERT_EQ(roroz::host::DosToIso8601(dos), text) << std::hex << dos;
                }
            }
        }
    }
}

} // namespace
