#pragma once
// IEEE 754 total order as unsigned keys: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
// Sorting by the key sorts floats the way the catalogue's and the engine's orders require.

#include <bit>
#include <cstdint>

namespace lumbra_common {

constexpr std::uint32_t total_order_key(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

constexpr std::uint64_t total_order_key(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits & 0x8000000000000000u) ? ~bits : bits | 0x8000000000000000u;
}

}  // namespace lumbra_common
