#pragma once
// Novelty curves: one value per spectrogram frame transition (value i describes frame i to i + 1)
// that rises where the spectrum changes. Every curve is peak-normalised (maximum 1 unless the
// maximum was at most 1e-10, then returned unscaled). Fewer than two frames, or a band of fewer
// than two bins, give an empty curve; the errors are all `InvalidInput`.
//
// Pure and thread-safe; spectrograms are only read. Frame k of n_bins magnitudes stands for
// frequencies k · sample_rate / (2 · (n_bins − 1)).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::features::period {

using Frames = std::span<const std::vector<float>>;

// Rises of Σ k · |X[k]|². The rate is only checked (with at least one frame), not used.
Result<std::vector<float>> hfc_novelty(Frames frames, std::uint32_t sample_rate);
// The same over bins [first, end), weighted by the absolute bin index.
Result<std::vector<float>> hfc_novelty_band(Frames frames, std::size_t first_bin,
                                            std::size_t end_bin);

// Rises of Σ |X[k]|².
Result<std::vector<float>> energy_flux_novelty(Frames frames);
Result<std::vector<float>> energy_flux_novelty_band(Frames frames, std::size_t first_bin,
                                                    std::size_t end_bin);

// SuperFlux: the Euclidean norm of ln(1 + X) above the previous frame's maximum over ±radius bins
// (a radius of 0 acts as 1).
Result<std::vector<float>> superflux_novelty(Frames frames, std::size_t max_filter_radius);
// The same with the maximum filter clipped to bins [first, end).
Result<std::vector<float>> superflux_novelty_band(Frames frames, std::size_t max_filter_radius,
                                                  std::size_t first_bin, std::size_t end_bin);

// SuperFlux over a triangular mel bank (at least 4 bands; the centre bin of each band counts
// twice) of the log-compressed bins.
Result<std::vector<float>> mel_superflux_novelty(Frames frames, std::uint32_t sample_rate,
                                                 std::size_t mel_bands,
                                                 std::size_t max_filter_radius, float fmin_hz,
                                                 float fmax_hz);

// Weighted mix of the first n values of a, b and c (n the shortest length), peak-normalised,
// minus its local mean over local_mean_window frames (rectified), smoothed over smooth_window
// frames, and peak-normalised again. Windows below 2 switch their step off.
std::vector<float> combined_novelty_with_params(std::span<const float> a, std::span<const float> b,
                                                std::span<const float> c,
                                                std::size_t local_mean_window,
                                                std::size_t smooth_window, float weight_a,
                                                float weight_b, float weight_c);

}  // namespace zorvat_dsp::features::period
