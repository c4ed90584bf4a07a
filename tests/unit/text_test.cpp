// Field text in each character-set mode, and the DOS date-time of records.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "abi/entry_points.h"
#include "frame/frame.h"
#include "roroz/hostutil.h"

using namespace roroz;

namespace {

// Each field-text test runs EmitFieldText through Emit, with callbacks that append one short
// string per event to this shared list, and compares the whole sequence with the expected one. The
// order of events is therefore checked along with their values. Emit clears the list before each
// run, so cases don't see each other's events. The date tests need no callbacks: they compare
// DosDateTime with worked values and then with gmtime_r over a long sweep.
std::vector<std::string> calls;

// Characters are recorded in uppercase hex without padding, so U+0800 appears as "800". OnEnd
// writes its argument in decimal instead, hence "end13".
int32_t OnChar(uint32_t c, uintptr_t, uintptr_t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", c);
    calls.push_back(buf);
    return 0;
}
int32_t OnBegin(uintptr_t, uintptr_t) {
    calls.push_back("begin");
    return 0;
}
int32_t OnEnd(uint32_t c, uintptr_t, uintptr_t) {
    calls.push_back("end" + std::to_string(c));
    return 0;
}
int32_t OnCharSet(uint32_t c, uintptr_t, uintptr_t) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "set%X", c);
    calls.push_back(buf);
    return 0;
}

std::vector<std::string> Emit(uint32_t charSet, const std::string &text) {
    auto *p = static_cast<FilterProc *>(VwAllocProc());
    uintptr_t unused = 0;
    VwLocalUp(0, &unused, p);
    VwSetSoRtn(RtnOutChar, reinterpret_cast<void (*)(void)>(&OnChar), p);
    VwSetSoRtn(RtnBeginText, reinterpret_cast<void (*)(void)>(&OnBegin), p);
    VwSetSoRtn(RtnOutTextEnd, reinterpret_cast<void (*)(void)>(&OnEnd), p);
    VwSetSoRtn(RtnSetCharSet, reinterpret_cast<void (*)(void)>(&OnCharSet), p);
    p->charSet = charSet;
    // Cleared only after setup, so that the result holds nothing but what EmitFieldText itself
    // triggers.
    calls.clear();
    EmitFieldText(text.c_str(), static_cast<uint32_t>(text.size()), p);
    VwFreeProc(p);
    return calls;
}

using V = std::vector<std::string>;

// Well-formed UTF-8 is decoded, a character past U+FFFF as a surrogate
// pair; any other byte is the character of its own value.
TEST(FieldText, Utf8) {
    struct Case {
        std::string text;
        V chars;
    };
    // F0 9F 98 80 is 0x1F600; less 0x10000 that leaves 0xF600, whose upper ten bits 0x3D give D83D
    // and lower ten bits 0x200 give DE00. A complete sequence of four or more bytes with a bad
    // value yields a single FFFD, while truncated sequences and bad shorter ones come out byte by
    // byte. The "cd" literal stands apart because a hex escape would otherwise swallow both
    // letters.
    const Case cases[] = {
        {"", {}},
        {"a\xC3\xA9", {"61", "E9"}},
        {"\xE2\x82\xAC", {"20AC"}},
        {"\xEF\xBF\xBF", {"FFFF"}},
        {"\xF0\x9F\x98\x80z", {"D83D", "DE00", "7A"}},
        {"\xF0\x90\x80\x80", {"D800", "DC00"}}, // U+10000
        {"\xF4\x8F\xBF\xBF", {"DBFF", "DFFF"}}, // U+10FFFF
        {"\xF4\x90\x80\x80", {"FFFD"}},         // past U+10FFFF
        {"\xF0\x80\x80\x80", {"FFFD"}},         // an overlong 4-byte form
        {"\xF8\x88\x80\x80\x80", {"FFFD"}},     // the 5- and 6-byte forms
        {"\xFC\x84\x80\x80\x80\x80", {"FFFD"}},
        {"\xC3\x41", {"C3", "41"}},
        {std::string("\xC0\x80", 2), {"C0", "80"}},
        {"\x80", {"80"}},
        {"\xFE", {"FE"}},
        {"\xFF", {"FF"}},
        {"x\xC3", {"78", "C3"}},
        {"\xE2\x82", {"E2", "82"}},
        {"\xF0\x9F", {"F0", "9F"}},
        {"\xF0\x9F\x98", {"F0", "9F", "98"}},
        {"\xED\xA0\x80", {"ED", "A0", "80"}}, // a surrogate
        {"\xED\x9F\xBF", {"D7FF"}},
        {"\xE0\x80\xAF", {"E0", "80", "AF"}}, // overlong
        {"\xC1\xBF", {"C1", "BF"}},           // overlong
        {"\xC2\x80", {"80"}},
        {"\xE0\xA0\x80", {"800"}},
        {"caf\xE9.txt", {"63", "61", "66", "E9", "2E", "74", "78", "74"}},
        {"ab\xFF\xFE"
         "cd",
         {"61", "62", "FF", "FE", "63", "64"}},
        {"\xE9\xC3\xA9", {"E9", "E9"}}, // a stray byte before a character
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // In this mode the set event follows "begin" even for empty text.
        V expected = {"begin", "set14B00000"};
        expected.insert(expected.end(), c.chars.begin(), c.chars.end());
        expected.push_back("end13");
        EXPECT_EQ(Emit(CharSetUtf8, c.text), expected);
    }
}

// None of these modes expects a set event. Wide text takes the high byte first, and an odd last
// byte gets a zero low byte: 'C' becomes 4300. In the JIS mode 81 leads a pair, and at the end of
// the text it is padded the same way.
TEST(FieldText, SingleAndDoubleByte) {
    EXPECT_EQ(Emit(HostCharSetLatin1, "\xE9\x80"), (V{"begin", "E9", "80", "end13"}));
    EXPECT_EQ(Emit(CharSetWide16, "AB"), (V{"begin", "4142", "end13"}));
    EXPECT_EQ(Emit(CharSetWide16, "ABC"), (V{"begin", "4142", "4300", "end13"}));
    EXPECT_EQ(Emit(HostCharSetDbcsJis, "\x81\x40\x41"), (V{"begin", "8140", "41", "end13"}));
    EXPECT_EQ(Emit(HostCharSetDbcsJis, "A\x81"), (V{"begin", "41", "8100", "end13"}));
    EXPECT_EQ(Emit(HostCharSetDbcsJis, ""), (V{"begin", "end13"}));
}

TEST(DosDate, Packing) {
    struct Case {
        uint32_t mtime;
        uint16_t high, low;
    };
    // For 2009-02-13 the high half is 29 * 512 + 2 * 32 + 13 = 0x3A4D, and for 23:31:30 the low
    // half is 23 * 2048 + 31 * 32 + 15 = 0xBBEF. Times before 1980 get the date 1980-01-01, which
    // is 0x0021.
    const Case cases[] = {
        {0, 0x0021, 0},
        {3600, 0x0021, 0x0800},
        {315532799, 0x0021, 0xBF7D}, // last second before 1980: the time of day stays
        {315532800, 0x0021, 0},
        {951782400, 0x285D, 0},      // 2000-02-29
        {4107542400u, 0xF061, 0},    // 2100-03-01: 2100 is not a leap year
        {4107456000u, 0xF05C, 0},    // 2100-02-28
        {1234567890, 0x3A4D, 0xBBEF}, // 2009-02-13 23:31:30
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mtime);
        const uint32_t v = DosDateTime(c.mtime);
        EXPECT_EQ(v >> 16, c.high);
        EXPECT_EQ(v & 0xFFFF, c.low);
    }
}

TEST(DosDate, AgreesWithTheCalendarFrom1980On) {
    // The counter has 64 bits because a 32-bit one would wrap and never end the loop. The odd 3607
    // seconds shift the time of day at each step.
    for (uint64_t t = 315532800; t <= 0xFFFFFFFFu; t += 86400 * 3 + 3607) {
        const time_t unix = static_cast<time_t>(t);
        struct tm tm {};
        gmtime_r(&unix, &tm);
        const uint32_t expected =
            (static_cast<uint32_t>(tm.tm_sec / 2 + tm.tm_min * 32 + tm.tm_hour * 2048)) |
            (static_cast<uint32_t>(tm.tm_mday + (tm.tm_mon + 1) * 32 + (tm.tm_year + 1900 - 1980) * 512) << 16);
        ASSERT_EQ(DosDateTime(static_cast<uint32_t>(t)), expected) << t;
    }
}

} // namespace
