// The progress line.

#include "progress.h"

#include "options.h"

#include <cstdio>
#include <cstdlib>

#include <sys/ioctl.h>
#include <unistd.h>

namespace roroz::tool {

namespace {

std::string Bytes(double n) {
    const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    // Stops at the last unit, so larger values just show a bigger TiB number. 1536 becomes "1.5
    // KiB".
    while (n >= 1024 && u < 4) {
        n /= 1024;
        ++u;
    }
    char text[32];
    std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
    return text;
}

std::string Duration(double seconds) {
    // Rounds before splitting into fields, so 59.6 shows as 1:00 and never as 0:60.
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Characters of UTF-8 text, and its longest prefix of at most n characters.
size_t Columns(const std::string &s) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx; counting the others counts characters.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}
std::string Prefix(const std::string &s, size_t n) {
    size_t i = 0, cols = 0;
    for (; i < s.size(); ++i) {
        // Stops at the first byte of character n + 1, so the cut never splits a character.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && cols++ == n) break;
    }
    return s.substr(0, i);
}

std::string Suffix(const std::string &s, size_t n) {
    size_t i = s.size(), cols = 0;
    // Counts a character on reaching its lead byte, so the walk back ends on a character boundary.
    // With n = 0 the result is empty.
    while (i > 0 && cols < n) {
        --i;
        cols += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    }
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return s.substr(i);
}

size_t TerminalWidth() {
    struct winsize ws {};
    // Asks about stderr, where the line is drawn, so redirecting stdout doesn't matter. A reported
    // width of 0 falls through to COLUMNS, then 80.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char *c = std::getenv("COLUMNS")) {
        const long v = std::atol(c);
        if (v > 0) return static_cast<size_t>(v);
    }
    return 80;
}

} // namespace

std::string ProgressText(uint64_t done, uint64_t total, double seconds, const std::string &entry,
                         size_t width) {
    std::string line = Bytes(static_cast<double>(done));
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    if (total > 0) {
        char pct[16];
        // Division truncates, so 100% appears only once done reaches total.
        std::snprintf(pct, sizeof pct, " %3u%%", static_cast<unsigned>(done >= total ? 100 : done * 100 / total));
        line += " of " + Bytes(static_cast<double>(total)) + pct;
    }
    line += " " + Bytes(rate) + "/s";
    // A zero rate would divide by zero, and done above total would wrap the unsigned subtraction.
    if (total > 0 && rate > 0 && done <= total)
        line += " " + Duration(static_cast<double>(total - done) / rate) + " left";
    // Never the last column: some terminals wrap there.
    const size_t room = width > 1 ? width - 1 : 0;
    if (!entry.empty() && Columns(line) + 2 < room) {
        const size_t left = room - Columns(line) - 2;
        std::string shown = entry;
        // With 10 columns left, a longer name becomes "..." and its last 7 characters; with 3 or
        // fewer it is dropped.
        if (Columns(shown) > left) // keep the end of the name, where it differs
            shown = left > 3 ? "..." + Suffix(shown, left - 3) : std::string();
        if (!shown.empty()) line += "  " + shown;
    }
    return Columns(line) > room ? Prefix(line, room) : line;
}

Progress::Progress(bool enabled, uint64_t total)
    : enabled_(enabled), total_(total), start_(Clock::now()), last_(start_) {}

void Progress::Update(uint64_t done, const std::string &entry) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(m_);
    const Clock::time_point now = Clock::now();
    // any_ lets the first call draw at once. Later calls inside 100 ms are dropped, not queued, so
    // the line can lag behind the latest values.
    if (any_ && now - last_ < std::chrono::milliseconds(100)) return;
    any_ = true;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const std::string line = ProgressText(done, total_, seconds, entry, TerminalWidth());
    // Overwrites from column one, then erases what a longer earlier line left behind. With no
    // newline, the flush makes it appear now.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Clear() {
    std::lock_guard<std::mutex> lock(m_);
    ClearLocked();
}

void Progress::Message(const std::string &archive, const std::string &text) {
    std::lock_guard<std::mutex> lock(m_);
    // Calls ClearLocked because m_ is already held and isn't recursive; Clear would lock it again.
    // Holding it through Error keeps another thread from redrawing in between.
    ClearLocked();
    Error(archive, text);
}

void Progress::ClearLocked() {
    // Nothing drawn means no escape codes are written, which also covers a disabled Progress,
    // since Update returns before setting drawn_.
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

} // namespace roroz::tool
