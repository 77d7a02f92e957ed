#pragma once
// Harmonic/percussive separation by iterated median filtering, and onsets from the percussive
// part's energy. Expensive (up to ten passes of two median filters over every cell), which is why
// the pipeline runs it only on request.
//
// Pure and thread-safe; the input spectrogram is only read.

#include <cstddef>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/chroma/stft.hpp"

namespace zorvat_dsp::features::onset {

struct HpssSpectrograms {
    chroma::Spectrogram harmonic;
    chroma::Spectrogram percussive;
};

// Medians over 2 · margin + 1 frames (harmonic) and bins (percussive), shrinking at the edges,
// turned into soft masks of the input; at most 10 iterations, stopping once no cell moves by
// 1e-6 or more.
Result<HpssSpectrograms> hpss_decompose(std::span<const std::vector<float>> frames,
                                        std::size_t margin);

// Frame indices, ascending, from rises of Σ p² per frame. Bin counts are not compared.
Result<std::vector<std::size_t>> detect_hpss_onsets(std::span<const std::vector<float>> percussive,
                                                    float threshold_percentile);

}  // namespace zorvat_dsp::features::onset
