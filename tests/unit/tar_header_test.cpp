// Numeric fields and the header test of the 512-byte tar header block.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tar/tar.h"

using namespace roroz;

namespace {

// Copies by the string's stored length, so NUL bytes inside a field reach the parser too.
std::vector<uint8_t> Field(const std::string &bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

TEST(OctalField, TextAndBase256Forms) {
    struct Case {
        std::string bytes;
        int result;
        uint32_t value; // with the destination preset to 0xDEAD
    };
    // Appended as a string because a NUL at the end of a plain literal would be lost: the
    // conversion to std::string stops there.
    const std::string nul(1, '\0');
    // Octal 644 is 6*64 + 4*8 + 4 = 420. In "12 34" the space is skipped, giving octal 1234 = 668.
    // Blank fields succeed but leave the destination alone, hence 0xDEAD. A first byte of 0x80 or
    // 0xFF selects big-endian binary; 0x80 in a later place is an error.
    const Case cases[] = {
        {"0000644" + nul, 0, 420},
        {"  1750 " + nul, 0, 1000},
        {"12 34" + std::string(3, '\0'), 0, 668},
        {std::string(8, '\0'), 0, 0xDEAD},
        {std::string(8, ' '), 0, 0xDEAD},
        {"0000008" + nul, 1, 0},
        {"0000009" + nul, 1, 0},
        {"+000001" + nul, 1, 0},
        {"00-0001" + nul, 1, 0},
        {"0000\x80" "01" + nul, 1, 0},
        {"\x80" + std::string(6, '\0') + "\x05", 0, 5},
        {"\xff" "\x12\x34\x56\x78\x9a\xbc\xde", 0, 0x789abcdeu}, // the last four bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        auto f = Field(c.bytes);
        uint32_t v = 0xDEAD;
        EXPECT_EQ(ParseOctalField(f.data(), 8, &v), c.result);
        if (c.result == 0) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(OctalField, TwelveByteFieldsIn32And64Bits) {
    struct Case {
        std::string bytes;
        uint32_t value32;
        uint64_t value64;
    };
    // Eleven sevens make 2^33 - 1, of which the 32-bit parser keeps the low half, 4294967295. In
    // the last row byte 7 counts 2^32 each, so 2 * 2^32 + 7 = 8589934599, and 32 bits keep the 7.
    const Case cases[] = {
        {std::string(11, '7') + std::string(1, '\0'), 4294967295u, 8589934591ull},
        {std::string("\x80\0\0\0\0\0\0\x01\0\0\0\0", 12), 0, 4294967296ull},
        {std::string("\xff\0\0\0\0\0\0\x01\0\0\0\0", 12), 0, 4294967296ull},
        {std::string("\x80\0\0\0\0\0\0\x02\0\0\0\x07", 12), 7, 8589934599ull},
    };
    for (const Case &c : cases) {
        auto f = Field(c.bytes);
        // Preset to 1 so that an expected 0 proves the parser wrote it.
        uint32_t v32 = 1;
        uint64_t v64 = 1;
        EXPECT_EQ(ParseOctalField(f.data(), 12, &v32), 0);
        EXPECT_EQ(ParseOctalField64(f.data(), &v64), 0);
        EXPECT_EQ(v32, c.value32);
        EXPECT_EQ(v64, c.value64);
    }
}

// A header as an ordinary writer makes it: checksum of six digits, NUL, space.
std::vector<uint8_t> Header(const char *name, uint8_t highByte = 0) {
    std::vector<uint8_t> b(512, 0);
    std::memcpy(b.data(), name, std::strlen(name));
    std::memcpy(b.data() + 100, "0000644", 8);
    std::memcpy(b.data() + 108, "0001750", 8);
    std::memcpy(b.data() + 116, "0001750", 8);
    std::memcpy(b.data() + 124, "00000000012", 12);
    std::memcpy(b.data() + 136, "14234567012", 12);
    b[156] = '0';
    std::memcpy(b.data() + 257, "ustar", 6);
    b[300] = highByte;
    uint32_t sum = 0;
    // The checksum is defined with its own eight bytes taken as spaces, so they are blanked before
    // the sum; they add 256.
    std::memset(b.data() + 148, ' ', 8);
    for (uint8_t x : b) sum += x;
    std::snprintf(reinterpret_cast<char *>(b.data()) + 148, 8, "%06o", sum);
    b[155] = ' ';
    return b;
}

TEST(CheckHeader, AcceptsAndRejects) {
    EXPECT_EQ(CheckTarHeader(std::vector<uint8_t>(512, 0).data()), 0) << "the zero block passes";
    auto good = Header("file.txt");
    EXPECT_EQ(CheckTarHeader(good.data()), 0);
    auto bad = good;
    bad[0] ^= 1;
    EXPECT_EQ(CheckTarHeader(bad.data()), 1);
    auto badField = Header("file.txt");
    badField[110] = '9';
    EXPECT_EQ(CheckTarHeader(badField.data()), 1);

    // A checksum over signed bytes matches only without bytes of 0x80 and above.
    auto high = Header("file.txt", 0xC8);
    EXPECT_EQ(CheckTarHeader(high.data()), 0);
    auto signedSum = high;
    int32_t sum = 0;
    // The 0xC8 at byte 300 counts as -56 here but as 200 in Header, so this stored sum is 256
    // lower.
    for (int i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? ' ' : static_cast<int8_t>(high[i]);
    std::snprintf(reinterpret_cast<char *>(signedSum.data()) + 148, 8, "%06o", static_cast<unsigned>(sum));
    EXPECT_EQ(CheckTarHeader(signedSum.data()), 1);
    auto signedPlain = Header("file.txt");
    EXPECT_EQ(CheckTarHeader(signedPlain.data()), 0) << "no high byte: both sums agree";

    // A wrong checksum passes when the big-endian word sum is zero.
    std::vector<uint8_t> words(512, 0);
    std::memcpy(words.data() + 148, "0000001", 8); // parses, does not match
    uint32_t total = 0;
    for (int i = 0; i < 512; i += 2) total += (words[i] << 8) | words[i + 1];
    // Brings the word sum to zero modulo 65536. The checksum text alone adds up to 0xC190, so fix
    // is 0x3E70; changing its last bit below leaves a sum of 1, which is rejected.
    const uint16_t fix = static_cast<uint16_t>(0x10000 - (total & 0xFFFF));
    words[400] = static_cast<uint8_t>(fix >> 8);
    words[401] = static_cast<uint8_t>(fix);
    EXPECT_EQ(CheckTarHeader(words.data()), 0);
    words[401] ^= 1;
    EXPECT_EQ(CheckTarHeader(words.data()), 1);
}

TEST(CheckHeader, MagicDecidesTheKind) {
    auto ustar = Header("a");
    EXPECT_TRUE(TarHeader{ustar.data()}.isUstar());
    auto gnu = Header("a");
    // Written after Header took its sum, so the stored checksum no longer matches; isUstar is
    // asked without CheckTarHeader.
    std::memcpy(gnu.data() + 257, "ustar  ", 8); // "ustar", two spaces, NUL
    EXPECT_FALSE(TarHeader{gnu.data()}.isUstar());
}

} // namespace
