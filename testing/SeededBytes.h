// Deterministic filler for the test packages: the same seed always gives the same bytes, so the
// packages the tests build, and the sums they carry, stay the same from run to run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxtest {

inline std::vector<uint8_t> Filled(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

} // namespace qxtest
