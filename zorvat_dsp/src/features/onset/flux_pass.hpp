#pragma once
// The spectral-flux and HFC onset detectors on frames as they come, for a spectrogram that is not
// kept: the same onsets, checks and errors as detect_spectral_flux_onsets and detect_hfc_onsets on
// the whole spectrogram. Owned and used by one thread; it keeps one frame, the terms of up to eight
// whose sums are pending, and one value per frame.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::features::onset::detail {

class FluxPass {
  public:
    // Frames of equal length, in time order.
    void push(std::span<const float> frame);

    Result<std::vector<std::size_t>> spectral_flux_onsets(float threshold_percentile) const;
    Result<std::vector<std::size_t>> hfc_onsets(std::uint32_t sample_rate,
                                                float threshold_percentile) const;

  private:
    static constexpr std::size_t kLanes = 8;
    // The sums of the frames waiting in the block, eight side by side (one frame to a vector
    // lane, each still adding in bin order); the queries settle them first.
    void settle() const;

    std::size_t frames_ = 0;
    mutable std::size_t in_block_ = 0;
    std::vector<float> block_content_;  // kLanes rows of per-bin terms, where AVX2 is there
    std::vector<float> block_rise_;
    mutable std::vector<float> lane_terms_;
    std::vector<float> previous_;  // the last frame scaled to its maximum
    std::vector<float> scaled_;
    std::vector<float> content_terms_;  // of the current frame, per bin
    std::vector<float> rise_terms_;
    mutable std::vector<float> flux_;
    mutable std::vector<float> content_;
};

}  // namespace zorvat_dsp::features::onset::detail
