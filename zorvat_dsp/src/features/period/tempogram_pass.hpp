#pragma once
// The tempogram estimator with the full-band novelty curve it built, for callers that need the
// curve too (the multi-resolution estimator reuses a pass it would otherwise repeat).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/period/tempogram.hpp"

namespace zorvat_dsp::features::period::detail {

struct TempogramPass {
    TempogramEstimate estimate;     // as estimate_bpm_tempogram_impl returns it
    std::vector<float> full_curve;  // the combined full-band novelty curve
};

Result<TempogramPass> tempogram_pass(std::span<const std::vector<float>> frames,
                                     std::uint32_t sample_rate, std::uint32_t hop_size,
                                     const TempogramOptions* options, float min_bpm, float max_bpm,
                                     float bpm_resolution);

// Pushes every frame of a spectrogram, in order, to `push`; an error stops the pass.
using FrameFeed = std::function<std::optional<AnalysisError>(
    const std::function<void(std::span<const float>)>& push)>;

// The same on `count` frames of `bins` magnitudes that `feed` produces (it is called once).
Result<TempogramPass> tempogram_pass_fed(std::size_t count, std::size_t bins, const FrameFeed& feed,
                                         std::uint32_t sample_rate, std::uint32_t hop_size,
                                         const TempogramOptions* options, float min_bpm,
                                         float max_bpm, float bpm_resolution);

// The same on the spectrogram compute_stft(samples, frame_size, hop_size) would give, made and
// consumed frame by frame so that it never exists whole; compute_stft's errors.
Result<TempogramPass> tempogram_pass_of_samples(std::span<const float> samples,
                                                std::size_t frame_size, std::uint32_t hop_size,
                                                std::uint32_t sample_rate,
                                                const TempogramOptions* options, float min_bpm,
                                                float max_bpm, float bpm_resolution);

// The passes of tempogram_pass_of_samples at hop_size and at stride · hop_size, both from the one
// spectrogram at hop_size: its every stride-th frame is the coarser spectrogram's frame, bit for
// bit. Each result is what that call would return; a failure shared by both is in both.
struct TempogramPasses {
    Result<TempogramPass> fine;
    Result<TempogramPass> coarse;
};
TempogramPasses tempogram_passes_of_samples(std::span<const float> samples, std::size_t frame_size,
                                            std::uint32_t hop_size, std::uint32_t stride,
                                            std::uint32_t sample_rate,
                                            const TempogramOptions* options, float min_bpm,
                                            float max_bpm, float bpm_resolution);

}  // namespace zorvat_dsp::features::period::detail
