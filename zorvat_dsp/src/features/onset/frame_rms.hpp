#pragma once
// The per-frame RMS level of the energy-flux onset detector, and the sums of squares behind it,
// which silence detection shares.

#include <cstddef>
#include <span>
#include <vector>

namespace zorvat_dsp::features::onset::detail {

// sqrt(Σ x² / frame_size) of each frame (frame t starts at t · hop_size), the squares summed in
// f64 in sample order; empty without a whole frame or for a frame or hop of 0.
std::vector<float> frame_rms(std::span<const float> samples, std::size_t frame_size,
                             std::size_t hop_size);

// The f64 sums of squares behind frame_rms of the first `count` frames into sums[0 .. count),
// each adding its frame's squares in sample order; every one of those frames must lie whole in
// `samples`, and frame and hop be at least 1.
void frame_square_sums(std::span<const float> samples, std::size_t frame_size, std::size_t hop_size,
                       std::size_t count, double* sums);

}  // namespace zorvat_dsp::features::onset::detail
