#pragma once
// The onset lists that feed the legacy tempo estimate and the beat grid: the energy-flux onsets,
// or the consensus of the spectral detectors when it agrees on something.

#include <cstdint>
#include <span>
#include <vector>

#include "zorvat_dsp/config.hpp"
#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::detail {

// Sample positions, ascending and without duplicates (the energy-flux list as given).
struct OnsetLists {
    std::vector<std::uint64_t> legacy;
    std::vector<std::uint64_t> beats;
};

// Runs the consensus vote when it is enabled and the spectrogram has frames; every failure is
// logged and leaves the energy-flux onsets in place. `sample_count` is the working sample count.
OnsetLists choose_onsets(std::vector<std::uint64_t> energy_flux,
                         std::span<const std::vector<float>> spectrogram,
                         std::uint64_t sample_count, std::uint32_t sample_rate,
                         const AnalysisConfig& config);

// The same from the spectral-flux and HFC detections already made on a spectrogram of
// `frame_count` frames that was not kept (so without the HPSS detector, which needs it whole).
OnsetLists choose_onsets(std::vector<std::uint64_t> energy_flux, std::size_t frame_count,
                         Result<std::vector<std::size_t>> spectral_flux,
                         Result<std::vector<std::size_t>> hfc, std::uint64_t sample_count,
                         std::uint32_t sample_rate, const AnalysisConfig& config);

// Frame indices to sample positions (index × hop), dropping those that overflow or do not lie
// before `sample_count`; ascending, without duplicates.
std::vector<std::uint64_t> frames_to_positions(std::span<const std::size_t> frames,
                                               std::uint64_t hop_size, std::uint64_t sample_count);

}  // namespace zorvat_dsp::detail
