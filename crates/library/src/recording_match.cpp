#include "lumbra_library/recording_match.hpp"

namespace lumbra_library::recordings {

std::vector<float> probe_starts(float duration) {
    std::vector<float> starts;
    for (std::uint32_t k = 0;; ++k) {
        const float t = 5.0f * static_cast<float>(k);
        if (!(t + 7.5f < duration)) break;
        starts.push_back(t);
    }
    return starts;
}

}  // namespace lumbra_library::recordings
