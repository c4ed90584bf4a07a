// A movable host block held locked by a scope: locked when taken, unlocked
// when the scope ends, and resized the one way the host allows, unlocked.
#ifndef ROROZ_LOCKED_BLOCK_H
#define ROROZ_LOCKED_BLOCK_H

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "roroz/host_abi.h"

namespace roroz {

template <typename T> class LockedBlock {
    // A block only read (const T) may be taken through a const handle.
    using Handle = std::conditional_t<std::is_const_v<T>, const HostHandle, HostHandle>;

public:
    // Locks the block of `handle` until the end of the scope; holds none
    // while the handle is 0 (Grow can then take one).
    explicit LockedBlock(Handle &handle) : handle_(handle), data_(Lock(handle)), unlocks_(true) {}

    // A block that is already locked and stays locked after this scope (the
    // name buffer, locked from open to close): only Grow is wanted of it.
    static LockedBlock Held(Handle &handle, T *data) { return LockedBlock(handle, data); }

    ~LockedBlock() {
        if (unlocks_ && handle_ != 0) SYSNativeUnlock(handle_);
    }
    LockedBlock(const LockedBlock &) = delete;
    LockedBlock &operator=(const LockedBlock &) = delete;

    T *get() const { return data_; }
    T *operator->() const { return data_; }
    T &operator[](size_t i) const { return data_[i]; }
    explicit operator bool() const { return data_ != nullptr; }

    // Makes the block `bytes` long, contents kept: a new block when there is
    // none, else the old one unlocked, resized and locked again. False when
    // the host refuses; the old block then stays, locked again, as it was.
    bool Grow(uint32_t bytes) {
        HostHandle grown;
        if (handle_ == 0) {
            grown = SYSNativeAlloc(bytes);
            if (grown == 0) return false;
        } else {
            SYSNativeUnlock(handle_);
            grown = SYSNativeReAlloc(handle_, bytes);
            if (grown == 0) {
                data_ = Lock(handle_);
                return false;
            }
        }
        handle_ = grown;
        data_ = Lock(grown);
        return true;
    }

private:
    LockedBlock(Handle &handle, T *data) : handle_(handle), data_(data), unlocks_(false) {}

    static T *Lock(HostHandle h) { return h != 0 ? static_cast<T *>(SYSNativeLock(h)) : nullptr; }

    Handle &handle_;
    T *data_;
    bool unlocks_;
};

} // namespace roroz

#endif // ROROZ_LOCKED_BLOCK_H
