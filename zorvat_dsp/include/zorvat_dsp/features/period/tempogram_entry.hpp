#pragma once
// A tempogram: tempo evidence on a BPM axis, strongest first.

#include <vector>

namespace zorvat_dsp::features::period {

struct TempogramEntry {
    float bpm = 0.0f;
    float value = 0.0f;  // spectral power (FFT) or mean lagged product (autocorrelation)

    bool operator==(const TempogramEntry&) const = default;
};

// Sorted by value, highest first; equal values keep ascending BPM order.
using Tempogram = std::vector<TempogramEntry>;

}  // namespace zorvat_dsp::features::period
