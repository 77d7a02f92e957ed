#pragma once
// Peak picking and thresholds shared by the onset detectors. A flux curve F has one value per
// frame transition: F[k] describes the change from frame k to frame k + 1, so a peak at k is an
// onset at frame k + 1 (the later frame of the pair).

#include <cstddef>
#include <span>
#include <vector>

namespace zorvat_dsp::features::onset::detail {

// Frames (not transitions) of the peaks of `flux` above `threshold`, ascending. Interior values
// must rise strictly from the left and not fall short of the right; the first value needs only
// to reach its right neighbour, the last to exceed its left one. NaN never passes.
std::vector<std::size_t> pick_peaks(std::span<const float> flux, float threshold);

// The value at index min(L − 1, ⌊L · p⌋) of the ascending order of `flux` (NaN last), where L · p
// is evaluated in f32. `flux` must not be empty.
float percentile_threshold(std::span<const float> flux, float percentile);

// max(F[k + 1] − F[k], 0) for consecutive per-frame values.
std::vector<float> rectified_difference(std::span<const float> per_frame);

}  // namespace zorvat_dsp::features::onset::detail
