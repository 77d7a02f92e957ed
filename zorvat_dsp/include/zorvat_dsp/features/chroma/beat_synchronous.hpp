#pragma once
// One chroma vector per beat interval instead of one per frame. Pure function; safe to call from
// any thread.

#include <cstddef>
#include <cstdint>
#include <span>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/chroma/extractor.hpp"
#include "zorvat_dsp/features/chroma/stft.hpp"

namespace zorvat_dsp::features::chroma {

// For each pair of consecutive beat times (seconds, in list order, not sorted), the mean of the
// `frame_chroma` vectors of the frames starting at b_j <= i·hop/sample_rate < b_j+1, normalised,
// with the sum of their energies; an interval without frames gives zeros and energy 0. So n beats
// give n - 1 vectors. An empty spectrogram gives empty lists; otherwise an empty beat list is
// "Beat-synchronous chroma requires at least one beat time" (`InvalidInput`).
Result<ChromaWithEnergy> extract_beat_synchronous_chroma(const Spectrogram& spectrogram,
                                                         std::uint32_t sample_rate,
                                                         std::size_t fft_size, std::size_t hop,
                                                         std::span<const float> beat_times,
                                                         bool soft_mapping, float sigma,
                                                         float tuning_offset);

}  // namespace zorvat_dsp::features::chroma
