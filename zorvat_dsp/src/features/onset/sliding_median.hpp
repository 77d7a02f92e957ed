#pragma once
// Running median over a window that is centred on each position and shrinks at both ends. Keeps
// the window sorted and updates it by one insertion and one removal per step, which gives the
// medians of sorting every window afresh at O(window) instead of O(window · log window) a step.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "numeric.hpp"

namespace zorvat_dsp::features::onset::detail {

// out(i) = median of value(j) for j in [i − margin, i + margin] ∩ [0, n). Values sort ascending
// with NaN last; an even count averages the two middle values.
template <class Value, class Out>
void sliding_median(std::size_t n, std::size_t margin, Value value, Out out,
                    std::vector<float>& window) {
    window.clear();
    std::size_t next = 0;   // first index not yet inserted
    std::size_t first = 0;  // first index still in the window
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t hi = margin >= n - 1 - i ? n - 1 : i + margin;
        const std::size_t lo = i >= margin ? i - margin : 0;
        for (; next <= hi; ++next) {
            const float v = value(next);
            window.insert(std::upper_bound(window.begin(), window.end(), v, AscendingNanLast{}), v);
        }
        for (; first < lo; ++first) {
            const float v = value(first);
            window.erase(std::lower_bound(window.begin(), window.end(), v, AscendingNanLast{}));
        }
        const std::size_t count = window.size();
        out(i, count % 2 == 1 ? window[count / 2]
                              : (window[count / 2 - 1] + window[count / 2]) * 0.5f);
    }
}

}  // namespace zorvat_dsp::features::onset::detail
