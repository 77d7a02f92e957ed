#pragma once
// The magnitude spectrogram shared by the tempo and key stages.

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::features::chroma {

// A list of frames, each a list of f32 magnitudes; every frame has the same bin count.
using Spectrogram = std::vector<std::vector<float>>;

// Symmetric-Hann-windowed magnitude STFT: floor((len - N) / H) + 1 frames of N/2 + 1 bins, frame j
// starting at sample j·H; empty (not an error) when there are fewer than N samples. N below 2, a
// hop of 0 and an N beyond what the FFT accepts are `InvalidInput`.
//
// Thread-safe: any number of calls may run at once on different threads (FFT planning is
// serialised inside; each call owns its plan and buffers).
Result<Spectrogram> compute_stft(std::span<const float> samples, std::size_t frame_size,
                                 std::size_t hop_size);

// The frame count compute_stft gives for `sample_count` samples, or its argument error.
Result<std::size_t> stft_frame_count(std::size_t sample_count, std::size_t frame_size,
                                     std::size_t hop_size);

// compute_stft's frames one at a time, in order, to `consume` (the span is valid during the call
// only), without keeping them; the same errors.
Result<void> for_each_stft_frame(std::span<const float> samples, std::size_t frame_size,
                                 std::size_t hop_size,
                                 const std::function<void(std::span<const float>)>& consume);

}  // namespace zorvat_dsp::features::chroma
