#pragma once
// Onsets from rises of the frame RMS energy of the time-domain samples.
//
// Pure and thread-safe.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::features::onset {

// Sample positions, ascending, at least hop_size / 2 apart. Frame t covers
// [t · hop_size, t · hop_size + frame_size) without a window; an onset is stamped at the start of
// the later frame of a rising pair, so it lies up to one frame before the attack it reports.
// Empty samples give an empty list before any check; a zero frame or hop size is `InvalidInput`;
// audio shorter than a frame, fewer than two frames or a flat signal give an empty list.
Result<std::vector<std::uint64_t>> detect_energy_flux_onsets(std::span<const float> samples,
                                                             std::size_t frame_size,
                                                             std::size_t hop_size,
                                                             float threshold_db);

}  // namespace zorvat_dsp::features::onset
