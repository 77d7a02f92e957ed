#pragma once
// Internal to the key stage: which chroma frames take part in key detection, and with what
// weight.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "zorvat_dsp/config.hpp"

namespace zorvat_dsp::analysis::detail {

// [start, end) of the frames kept when `fraction` (limited to 0..0.49) is cut from both ends of
// m frames; nothing when m < 200 or fewer than 51 frames would remain.
std::optional<std::pair<std::size_t, std::size_t>> edge_trim_range(std::size_t m, float fraction);

// Per frame: tonalness (one minus the normalised entropy of the vector) to
// `key_tonalness_exponent` times energy over the median energy to `key_energy_exponent`.
// Nothing unless the weights sum above 1e-12 and at least 10 are positive. Needs one energy per
// vector and at least one vector.
std::optional<std::vector<float>> key_frame_weights(const std::vector<std::vector<float>>& vectors,
                                                    const std::vector<float>& energy,
                                                    const AnalysisConfig& config);

}  // namespace zorvat_dsp::analysis::detail
