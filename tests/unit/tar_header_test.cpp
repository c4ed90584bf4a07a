// Numeric fields and the header test of the 512-byte tar header block.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "roroz/roroz_host.h"
#include "tar/tar.h"
#include "tar_writer.h"

using namespace roroz;

namespace {

// Copies by the string's stored length, so NUL bytes inside a field reach the parser too.
std::vector<uint8_t> Field(const std::string &bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

TEST(OctalField, TextAndBase256Forms) {
    struct Case {
        std::string bytes;
        bool ok;
        uint32_t value; // with the destination preset to 0xDEAD
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"0000644" + nul, true, 420},
        {"  1750 " + nul, true, 1000},
        {"12 34" + std::string(3, '\0'), true, 668},
        {std::string(8, '\0'), true, 0xDEAD},
        {std::string(8, ' '), true, 0xDEAD},
        {"0000008" + nul, false, 0},
        {"0000009" + nul, false, 0},
        {"+000001" + nul, false, 0},
        {"00-0001" + nul, false, 0},
        {"0000\x80" "01" + nul, false, 0},
        {"\x80" + std::string(6, '\0') + "\x05", true, 5},
        {"\xff" "\x12\x34\x56\x78\x9a\xbc\xde", true, 0x789abcdeu}, // the last four bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        auto f = Field(c.bytes);
        uint32_t v = 0xDEAD;
        EXPECT_EQ(ParseOctalField(f.data(), 8, &v), c.ok ? Status::Ok : Status::BadHeader);
        if (c.ok) {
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
    const Case cases[] = {
        {std::string(11, '7') + std::string(1, '\0'), 4294967295u, 8589934591ull},
        {std::string("\x80\0\0\0\0\0\0\x01\0\0\0\0", 12), 0, 4294967296ull},
        {std::string("\xff\0\0\0\0\0\0\x01\0\0\0\0", 12), 0, 4294967296ull},
        {std::string("\x80\0\0\0\0\0\0\x02\0\0\0\x07", 12), 7, 8589934599ull},
    };
    for (const Case &c : cases) {
        auto f = Field(c.bytes);
        uint32_t v32 = 1;
        uint64_t v64 = 1;
        EXPECT_EQ(ParseOctalField(f.data(), 12, &v32), Status::Ok);
        EXPECT_EQ(ParseOctalField64(f.data(), &v64), Status::Ok);
        EXPECT_EQ(v32, c.value32);
        EXPECT_EQ(v64, c.value64);
    }
}

// Sum of the block with the checksum field counted as spaces, over unsigned
// or, as old writers summed it, signed bytes.
int32_t BlockSum(const std::vector<uint8_t> &b, bool signedBytes) {
    int32_t sum = 0;
    for (int i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? ' ' : signedBytes ? static_cast<int8_t>(b[i]) : b[i];
    return sum;
}

// A header as an ordinary writer makes it: checksum of six digits, NUL, space;
// `highByte` goes into the group name.
std::vector<uint8_t> Header(const char *name, uint8_t highByte = 0, bool signedSum = false) {
    using namespace roroz_test::tarfield;
    roroz_test::TarHeader h;
    h.SetName(name).SetOctal(kMode, kNumLen8, 0644).SetOctal(kUid, kNumLen8, 1000).SetOctal(kGid, kNumLen8, 1000);
    h.SetSize(10).SetMtime(014234567012).SetType('0').SetRaw(kMagic, "ustar", kMagicLen).SetByte(300, highByte);
    h.Finish(signedSum ? roroz_test::ChecksumKind::kSigned : roroz_test::ChecksumKind::kUnsigned);
    return h.Bytes();
}

// One table for the module's header test and the host's kind detection,
// which applies the same rule to a file's first block; only a block of zeros
// is a header to the module and no sign of a tar file to the host.
TEST(CheckHeader, ModuleAndHostDetectionAgree) {
    const std::vector<uint8_t> zeros(512, 0);
    const auto good = Header("file.txt");
    auto flipped = good;
    flipped[0] ^= 1;
    auto badField = good;
    badField[110] = '9';
    // A signed sum below zero cannot match, not even a base-256 field that
    // holds its 32-bit image.
    std::vector<uint8_t> negative(512, 0);
    std::memset(negative.data() + 200, 0xFF, 312);
    const uint32_t image = static_cast<uint32_t>(BlockSum(negative, true));
    ASSERT_GT(image, 0x80000000u);
    const uint8_t base256[8] = {0x80,          0, 0, 0, uint8_t(image >> 24), uint8_t(image >> 16), uint8_t(image >> 8),
                                uint8_t(image)};
    std::memcpy(negative.data() + 148, base256, 8);
    // A wrong checksum passes when the big-endian word sum is zero.
    std::vector<uint8_t> words(512, 0);
    std::memcpy(words.data() + 148, "0000001", 8); // parses, does not match
    uint32_t total = 0;
    for (int i = 0; i < 512; i += 2) total += (words[i] << 8) | words[i + 1];
    const uint16_t fix = static_cast<uint16_t>(0x10000 - (total & 0xFFFF));
    words[400] = static_cast<uint8_t>(fix >> 8);
    words[401] = static_cast<uint8_t>(fix);
    auto wordsOff = words;
    wordsOff[401] ^= 1;
    // Every byte after the numeric fields 0xFF: the sums at their largest.
    auto dense = [&](bool signedBytes) {
        auto b = good;
        std::memset(b.data() + 157, 0xFF, 512 - 157);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%06o", static_cast<unsigned>(BlockSum(b, signedBytes)));
        std::memcpy(b.data() + 148, digits, 7); // six digits and their NUL
        b[155] = ' ';
        return b;
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> block;
        bool usable;
    } cases[] = {
        {"a block of zeros", zeros, true},
        {"an ordinary header", good, true},
        {"a byte changed", flipped, false},
        {"a numeric field with a 9", badField, false},
        {"a byte of 0x80 or above, summed unsigned", Header("file.txt", 0xC8), true},
        {"a byte of 0x80 or above, summed signed", Header("file.txt", 0xC8, true), true},
        {"a Latin-1 name, summed signed", Header("caf\xe9.txt", 0, true), true},
        {"no high byte: both sums agree", Header("file.txt", 0, true), true},
        {"a negative signed sum", negative, false},
        {"0xFF everywhere after the numbers, summed unsigned", dense(false), true},
        {"0xFF everywhere after the numbers, summed signed", dense(true), true},
        {"a word sum of zero", words, true},
        {"a word sum one off", wordsOff, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckTarHeader(c.block.data()) == Status::Ok, c.usable);
        const bool tar = c.usable && c.block != zeros;
        EXPECT_EQ(host::DetectKind(c.block.data(), c.block.size()), tar ? uint32_t{RorozKindTar} : 0u);
    }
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
