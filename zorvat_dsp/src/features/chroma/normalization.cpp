#include "zorvat_dsp/features/chroma/normalization.hpp"

#include <cmath>

#include "features/chroma/pitch.hpp"
#include "format.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::chroma {
namespace {
constexpr log::Logger kNormalizationLog{"zorvat_dsp::features::chroma::normalization"};
}

std::vector<float> sharpen_chroma(std::span<const float> chroma, float power) {
    if (chroma.empty()) return {};
    if (log::enabled(log::Level::Debug)) {
        kNormalizationLog.debug("Sharpening chroma with power {}", format_full(power));
    }
    std::vector<float> out(chroma.size());
    for (std::size_t i = 0; i < chroma.size(); ++i) out[i] = std::pow(chroma[i], power);
    detail::l2_normalize(out);
    return out;
}

}  // namespace zorvat_dsp::features::chroma
