// A bounded queue from one thread to another, for the commands that read
// an archive on one thread and work on what it gives on another.
#ifndef ROROZ_TOOL_CHANNEL_H
#define ROROZ_TOOL_CHANNEL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "roroz/roroz_host.h"

namespace roroz::tool {

// A record's text counts too: a few with names of a MiB fill the room.
inline size_t Weight(const roroz::host::Record &r) {
    return 1 + (r.name.size() + r.owner.size() + r.group.size()) / 1024;
}

// A bounded queue from one thread to another, its room counted in the
// weight of what it holds (Weight(item), at least 1). Push waits for room
// (an item heavier than the whole room goes in once the queue is empty) and
// fails once the taking side has stopped; Pop waits and fails once the
// giving side has closed and everything was taken.
//
// A side that waits is woken for a batch, not for every item: for a run of
// empty files a wake per item would cost more than the files. An urgent
// item, a giver about to wait for room and Close wake the taker at once.
template <typename T> class Channel {
public:
    explicit Channel(size_t room) : room_(room) {}
    bool Push(T item, bool urgent = false) {
        const size_t w = Weight(item);
        std::unique_lock<std::mutex> lock(m_);
        auto fits = [&] { return stopped_ || items_.empty() || held_ + w <= room_; };
        if (!fits()) {
            if (popWaiting_) ready_.notify_one();
            ++pushWaiting_;
            roomy_.wait(lock, fits);
            --pushWaiting_;
        }
        if (stopped_) return false;
        held_ += w;
        items_.push_back(std::move(item));
        if (popWaiting_ && (urgent || items_.size() >= Batch || held_ * 4 >= room_)) ready_.notify_one();
        return true;
    }
    bool Pop(T *item) {
        std::unique_lock<std::mutex> lock(m_);
        if (!closed_ && items_.empty()) {
            ++popWaiting_;
            ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
            --popWaiting_;
        }
        if (items_.empty()) return false;
        *item = std::move(items_.front());
        items_.pop_front();
        held_ -= Weight(*item);
        if (pushWaiting_ && (items_.empty() || held_ * 2 <= room_)) roomy_.notify_one();
        return true;
    }
    void Close() {
        std::lock_guard<std::mutex> lock(m_);
        closed_ = true;
        ready_.notify_one();
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(m_);
        stopped_ = true;
        roomy_.notify_one();
    }

private:
    static constexpr size_t Batch = 64;
    const size_t room_;
    std::mutex m_;
    std::condition_variable ready_, roomy_;
    std::deque<T> items_;
    size_t held_ = 0;
    unsigned popWaiting_ = 0, pushWaiting_ = 0;
    bool closed_ = false, stopped_ = false;
};

} // namespace roroz::tool

#endif
