#pragma once
// Small numeric helpers whose C++ defaults would be undefined or surprising with NaN.

#include <cmath>

namespace zorvat_dsp {

// x limited to [0, 1], with a value that is not a number becoming 0 (std::clamp would return NaN).
inline float clamp01(float x) {
    if (!(x > 0.0f)) return 0.0f;  // NaN and everything up to 0
    return x < 1.0f ? x : 1.0f;
}

// Strict weak orders that place every NaN after every number, NaNs equivalent to each other. Use
// these instead of a comparator that treats NaN as equal to everything, which is not a strict
// weak order and makes std::sort undefined. With finite values they are plain < and >.
struct AscendingNanLast {
    bool operator()(float a, float b) const {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    }
};

struct DescendingNanLast {
    bool operator()(float a, float b) const {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a > b;
    }
};

}  // namespace zorvat_dsp
