// What the host itself knows about the data it receives: the file kind of
// an input, the characters of text fields, and DOS date-times.

#include <cstring>
#include <ctime>

#include "roroz/roroz_host.h"
#include "tar/header_check.h"

namespace roroz::host {

namespace {

constexpr size_t TarBlock = 512;
// The module's own header test: a file the host calls tar is one the module
// reads as tar. A block of zeros passes it but says nothing of the file.
bool ValidTarBlock(const uint8_t *block) {
    bool zeros = true;
    for (size_t i = 0; i < TarBlock && zeros; ++i) zeros = block[i] == 0;
    return !zeros && roroz::CheckTarHeader(block) == roroz::Status::Ok;
}

void AppendUtf8(std::string *out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr uint32_t Replacement = 0xFFFD;
bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }


// Days since 1970-01-01 of a Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

uint32_t DetectKind(const uint8_t *head, size_t size) {
    if (size >= 2 && head[0] == 0x1F && head[1] == 0x9D) return RorozKindCompress;
    if (size >= TarBlock && ValidTarBlock(head)) return RorozKindTar;
    return 0;
}

bool DetectStreamKind(HostStream *stream, uint32_t *kind) {
    *kind = 0;
    uint8_t head[TarBlock];
    size_t got = 0;
    // A stream may deliver less than asked before its end.
    while (got < sizeof head) {
        uint32_t n = 0;
        if (stream->read(stream, head + got, static_cast<uint32_t>(sizeof head - got), &n) != 0) return false;
        if (n == 0) break;
        got += n;
    }
    if (stream->seek(stream, 0, 0) != 0) return false;
    *kind = DetectKind(head, got);
    return true;
}

std::string CodesToUtf8(const std::u16string &codes, uint32_t charSet) {
    std::string out;
    out.reserve(codes.size());
    const bool singleByte = charSet != CharSetUtf8 && charSet != CharSetWide16 &&
                            (charSet & CharSetSingleByteBit) != 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        uint32_t c = codes[i];
        if (singleByte) c &= 0xFF; // Latin-1: the byte is the code point
        if (charSet == CharSetWide16 && IsHighSurrogate(c) && i + 1 < codes.size() &&
            IsLowSurrogate(codes[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (codes[++i] - 0xDC00u);
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            c = Replacement;
        }
        AppendUtf8(&out, c);
    }
    return out;
}

int64_t DosToUnix(uint32_t dos) {
    const int64_t year = 1980 + (dos >> 25);
    // A month or day of 0 (or a month above 12) is clamped rather than rolled
    // into the neighbouring month; the time fields add up as they stand.
    int64_t month = (dos >> 21) & 0x0F, day = (dos >> 16) & 0x1F;
    month = month < 1 ? 1 : month > 12 ? 12 : month;
    day = day < 1 ? 1 : day;
    const int64_t seconds = ((dos >> 11) & 0x1F) * 3600 + ((dos >> 5) & 0x3F) * 60 + (dos & 0x1F) * 2;
    return DaysFromCivil(year, month, day) * 86400 + seconds;
}

std::string DosToIso8601(uint32_t dos) {
    const uint32_t month = (dos >> 21) & 0x0F, day = (dos >> 16) & 0x1F;
    const uint32_t hour = (dos >> 11) & 0x1F, minute = (dos >> 5) & 0x3F, second = (dos & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || day > 28 || hour > 23 || minute > 59 || second > 59) {
        // Out-of-range fields roll over as the calendar makes them.
        const time_t t = static_cast<time_t>(DosToUnix(dos));
        struct tm tm {};
        gmtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
        return text;
    }
    // Every listed record passes here: the packed fields are the calendar's.
    char text[21] = "0000-00-00T00:00:00Z";
    auto put = [&](int at, uint32_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i, v /= 10) text[at + i] = static_cast<char>('0' + v % 10);
    };
    put(0, 1980 + (dos >> 25), 4);
    put(5, month, 2);
    put(8, day, 2);
    put(11, hour, 2);
    put(14, minute, 2);
    put(17, second, 2);
    return text;
}

} // namespace roroz::host
