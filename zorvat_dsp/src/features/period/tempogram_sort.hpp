#pragma once

#include <algorithm>

#include "numeric.hpp"
#include "zorvat_dsp/features/period/tempogram_entry.hpp"

namespace zorvat_dsp::features::period::detail {

// Strongest first, stable; NaN values last.
inline void sort_tempogram(Tempogram& tempogram) {
    std::stable_sort(tempogram.begin(), tempogram.end(), [](const auto& a, const auto& b) {
        return DescendingNanLast{}(a.value, b.value);
    });
}

}  // namespace zorvat_dsp::features::period::detail
