#pragma once
// One onset agreed on by the consensus vote of the onset detectors.

#include <cstdint>

namespace zorvat_dsp::features::onset {

struct OnsetCandidate {
    std::uint64_t sample_position = 0;  // mean of the clustered positions, rounded down
    float time_seconds = 0.0f;          // sample_position / sample_rate in f32
    float confidence = 0.0f;            // weighted vote share, [0, 1]
    std::uint32_t method_count = 0;     // distinct detectors in the cluster, 1 to 4

    bool operator==(const OnsetCandidate&) const = default;
};

}  // namespace zorvat_dsp::features::onset
