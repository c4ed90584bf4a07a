// The tests' one pseudo-random generator (xorshift): the same bytes for the
// same seed on every machine, so that a failure can be replayed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace roroz_test {

struct Random {
    uint64_t x;
    explicit Random(uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<uint32_t>(x >> 24);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

inline std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed) {
    std::vector<uint8_t> v(n);
    Random r(seed);
    for (auto &b : v) b = static_cast<uint8_t>(r.Next());
    return v;
}

} // namespace roroz_test
