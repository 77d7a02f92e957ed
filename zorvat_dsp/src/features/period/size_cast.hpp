#pragma once
// Float-to-size conversions that stay defined for NaN, negative and huge values.

#include <cmath>
#include <cstddef>
#include <limits>

namespace zorvat_dsp::features::period::detail {

// Truncation toward zero; NaN and negatives give 0, values past the range the largest size.
inline std::size_t saturating_size(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 18446744073709551616.0f) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(value);
}

// Nearest integer, halves away from zero, then as above.
inline std::size_t nearest_size(float value) {
    return saturating_size(std::round(value));
}

}  // namespace zorvat_dsp::features::period::detail
