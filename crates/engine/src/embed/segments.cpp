#include "embed/segments.hpp"

#include <algorithm>
#include <cmath>

namespace lumbra_engine::embed {

std::vector<Segment> segments(std::size_t length, std::uint32_t rate) {
    const float d = static_cast<float>(length) / static_cast<float>(rate);
    const std::uint64_t m = static_cast<std::uint64_t>(length) * 16000u / rate;
    if (d <= 30.0f) return {{0, static_cast<std::size_t>(m)}};

    const std::uint64_t latest = m > kSegmentSamples ? m - kSegmentSamples : 0;
    std::vector<Segment> out;
    for (const float x : {0.3f, 0.5f, 0.7f}) {
        const float centre_start = std::clamp(d * x - 15.0f, 0.0f, d - 30.0f);
        const auto start = static_cast<std::uint64_t>(std::round(centre_start * 16000.0f));
        out.push_back({std::min(latest, start), kSegmentSamples});
    }
    return out;
}

}  // namespace lumbra_engine::embed
