// One line of progress on stderr for the whole archive: bytes of the archive
// read out of its size, percent, rate, time left and the current entry.
#ifndef ROROZ_TOOL_PROGRESS_H
#define ROROZ_TOOL_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace roroz::tool {

// The line, at most `width` columns (counted in characters, not bytes).
// total 0: the size is unknown, so no percent and no time left.
std::string ProgressText(uint64_t done, uint64_t total, double seconds, const std::string &entry,
                         size_t width);

class Progress {
public:
    // Shown only when `enabled` (not -q, stderr a terminal).
    Progress(bool enabled, uint64_t total);
    ~Progress() { ClearLocked(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Redraws at most 10 times a second.
    void Update(uint64_t done, const std::string &entry = "");
    // Removes the line, before other output goes to the terminal.
    void Clear();
    // A warning, "roroz: ARCHIVE: TEXT", that the line does not garble.
    void Message(const std::string &archive, const std::string &text);

private:
    void ClearLocked();
    std::mutex m_; // the copying and the writing thread of an extraction both report
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    uint64_t total_;
    Clock::time_point start_, last_;
    bool drawn_ = false, any_ = false;
};

} // namespace roroz::tool

#endif
