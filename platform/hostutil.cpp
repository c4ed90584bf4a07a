// The stand-in host utility library: movable memory handles, the global
// option store, the lead-byte test and the wide-to-byte copy that the module
// imports, plus the controls of roroz/hostutil.h.
//
// A handle is (generation << 32 | slot + 1), never a pointer, so a freed or
// forged handle is recognised instead of being dereferenced. Fresh memory is
// filled with 0xA5 so that nothing can rely on zeroed blocks.

#include "roroz/hostutil.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr unsigned char FreshFill = 0xA5;
constexpr uint32_t MaxOptionSize = 64;

struct Block {
    unsigned char *bytes = nullptr;
    uint32_t size = 0;
    uint32_t locks = 0;
    uint32_t generation = 0;
    bool live = false;
};

struct Option {
    uint32_t id;
    uint32_t size;
    unsigned char value[MaxOptionSize];
};

struct State {
    std::mutex lock;
    std::vector<Block> blocks;
    std::vector<uint32_t> freeSlots;
    std::vector<Option> options;
    uint32_t liveBlocks = 0;
    uint32_t liveLocks = 0;
    uint64_t liveBytes = 0;
    uint32_t violations = 0;
    bool moveOnLock = false;
};

State &state() {
    static State s;
    return s;
}

thread_local uint32_t allocCalls = 0;
thread_local uint32_t failAt = 0;

// Counts an allocation call on this thread; true when it must fail.
bool allocMustFail() {
    ++allocCalls;
    if (failAt == 0) return false;
    if (--failAt == 0) return true;
    return false;
}

HostHandle makeHandle(uint32_t slot, uint32_t generation) {
    return (static_cast<HostHandle>(generation) << 32) | (slot + 1);
}

// The live block a handle names, or null (and a violation) for anything else.
Block *find(State &s, HostHandle handle) {
    uint64_t low = handle & 0xFFFFFFFFu;
    uint32_t generation = static_cast<uint32_t>(static_cast<uint64_t>(handle) >> 32);
    if (low == 0 || low > s.blocks.size()) {
        ++s.violations;
        return nullptr;
    }
    Block &b = s.blocks[low - 1];
    if (!b.live || b.generation != generation) {
        ++s.violations;
        return nullptr;
    }
    return &b;
}

unsigned char *freshBytes(uint32_t size) {
    auto *p = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    if (p) std::memset(p, FreshFill, size);
    return p;
}

bool leadByte(uint32_t charSet, unsigned b) {
    switch (charSet) {
    case HostCharSetDbcsJis: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case HostCharSetDbcsGbk:
    case HostCharSetDbcsBig5: return b >= 0x81 && b <= 0xFE;
    default: return false;
    }
}

} // namespace

extern "C" {

HostHandle SYSNativeAlloc(uint32_t size) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (allocMustFail()) return 0;
    unsigned char *bytes = freshBytes(size);
    if (!bytes) return 0;
    uint32_t slot;
    if (!s.freeSlots.empty()) {
        slot = s.freeSlots.back();
        s.freeSlots.pop_back();
    } else {
        slot = static_cast<uint32_t>(s.blocks.size());
        s.blocks.emplace_back();
    }
    Block &b = s.blocks[slot];
    b.bytes = bytes;
    b.size = size;
    b.locks = 0;
    b.generation += 1;
    b.live = true;
    ++s.liveBlocks;
    s.liveBytes += size;
    return makeHandle(slot, b.generation);
}

HostHandle SYSNativeReAlloc(HostHandle handle, uint32_t newSize) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    Block *b = find(s, handle);
    if (!b) return 0;
    if (b->locks != 0) ++s.violations;
    if (allocMustFail()) return 0; // the old block stays valid, as realloc leaves it
    unsigned char *bytes = freshBytes(newSize);
    if (!bytes) return 0;
    std::memcpy(bytes, b->bytes, b->size < newSize ? b->size : newSize);
    std::free(b->bytes);
    s.liveBytes += newSize;
    s.liveBytes -= b->size;
    b->bytes = bytes;
    b->size = newSize;
    // A resized block gets a new handle; the old one is dead from now on.
    b->generation += 1;
    return makeHandle(static_cast<uint32_t>(b - s.blocks.data()), b->generation);
}

void *SYSNativeLock(HostHandle handle) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    Block *b = find(s, handle);
    if (!b) return nullptr;
    if (b->locks == 0 && s.moveOnLock) {
        unsigned char *moved = static_cast<unsigned char *>(std::malloc(b->size ? b->size : 1));
        if (moved) {
            std::memcpy(moved, b->bytes, b->size);
            std::free(b->bytes);
            b->bytes = moved;
        }
    }
    ++b->locks;
    ++s.liveLocks;
    return b->bytes;
}

void SYSNativeUnlock(HostHandle handle) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    Block *b = find(s, handle);
    if (!b) return;
    if (b->locks == 0) {
        ++s.violations;
        return;
    }
    --b->locks;
    --s.liveLocks;
}

void SYSNativeFree(HostHandle handle) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    Block *b = find(s, handle);
    if (!b) return;
    if (b->locks != 0) {
        ++s.violations;
        s.liveLocks -= b->locks;
    }
    std::free(b->bytes);
    s.liveBytes -= b->size;
    *b = Block{nullptr, 0, 0, b->generation, false};
    --s.liveBlocks;
    s.freeSlots.push_back(static_cast<uint32_t>(b - s.blocks.data()));
}

int32_t UTGetGlobalOption(uint32_t optionId, void *valueOut, uint32_t *sizeInOut) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!valueOut || !sizeInOut) return -1;
    for (const Option &o : s.options) {
        if (o.id != optionId) continue;
        if (o.size > *sizeInOut) return -1; // does not fit the caller's room
        std::memcpy(valueOut, o.value, o.size);
        *sizeInOut = o.size;
        return 0;
    }
    return -1;
}

int32_t UTIsLeadByte(uint32_t charSet, uint32_t byte) {
    return leadByte(charSet, byte & 0xFFFFu) ? 1 : 0;
}

void UTswstrcpy(char *dst, const uint16_t *src) {
    // One byte per 16-bit unit: units above 0xFF have no single-byte form and
    // become '?'. Reading stays ahead of writing, so dst may equal src.
    const unsigned char *in = reinterpret_cast<const unsigned char *>(src);
    for (size_t i = 0;; ++i) {
        uint16_t unit;
        std::memcpy(&unit, in + 2 * i, 2);
        dst[i] = unit > 0xFF ? '?' : static_cast<char>(unit);
        if (unit == 0) break;
    }
}

int32_t HostUtilSetOption(uint32_t optionId, const void *value, uint32_t size) {
    if (size > MaxOptionSize) return -1;
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    Option *slot = nullptr;
    for (Option &o : s.options)
        if (o.id == optionId) slot = &o;
    if (!slot) {
        s.options.push_back(Option{optionId, 0, {}});
        slot = &s.options.back();
    }
    slot->size = size;
    if (size) std::memcpy(slot->value, value, size);
    return 0;
}

void HostUtilClearOption(uint32_t optionId) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (size_t i = 0; i < s.options.size(); ++i) {
        if (s.options[i].id == optionId) {
            s.options.erase(s.options.begin() + static_cast<long>(i));
            return;
        }
    }
}

uint32_t HostUtilLiveBlocks(void) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.liveBlocks;
}

uint32_t HostUtilLiveLocks(void) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.liveLocks;
}

uint64_t HostUtilLiveBytes(void) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.liveBytes;
}

uint32_t HostUtilViolations(void) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.violations;
}

uint32_t HostUtilAllocCalls(void) { return allocCalls; }

void HostUtilFailAllocAt(uint32_t n) { failAt = n; }

void HostUtilSetMoveOnLock(int on) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.moveOnLock = on != 0;
}

uint32_t HostUtilBlockSize(HostHandle handle) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    uint64_t low = handle & 0xFFFFFFFFu;
    uint32_t generation = static_cast<uint32_t>(static_cast<uint64_t>(handle) >> 32);
    if (low == 0 || low > s.blocks.size()) return 0;
    const Block &b = s.blocks[low - 1];
    return b.live && b.generation == generation ? b.size : 0;
}

void HostUtilResetCounters(void) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.violations = 0;
    allocCalls = 0;
    failAt = 0;
}

} // extern "C"
