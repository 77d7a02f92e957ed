#pragma once
// The magnitude spectrogram shared by the tempo and key stages.

#include <cstddef>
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

}  // namespace zorvat_dsp::features::chroma
