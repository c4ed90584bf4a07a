// The tests' one pseudo-random generator (xorshift): the same bytes for the
// same seed on every machine, so that a failure can be replayed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace roroz_test {

inline std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed) {
    std::vector<uint8_t> v(n);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

} // namespace roroz_test
