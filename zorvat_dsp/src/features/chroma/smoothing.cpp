#include "zorvat_dsp/features/chroma/smoothing.hpp"

#include <algorithm>

#include "numeric.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::chroma {
namespace {
constexpr log::Logger kSmoothingLog{"zorvat_dsp::features::chroma::smoothing"};
}

std::vector<std::vector<float>> smooth_chroma(const std::vector<std::vector<float>>& chroma,
                                              std::size_t window) {
    kSmoothingLog.debug("Smoothing {} chroma vectors with window size {}", chroma.size(), window);
    if (chroma.empty()) return {};
    if (window <= 1) return chroma;
    const std::size_t dims = chroma.front().size();
    if (dims == 0) return std::vector<std::vector<float>>(chroma.size());

    const std::size_t count = chroma.size();
    const std::size_t length = window | 1;  // the largest size_t is odd already
    const std::size_t half = window / 2;
    const std::size_t after = length - half;  // vectors from c on, c included; at least 1
    std::vector<std::vector<float>> out(count, std::vector<float>(dims));
    std::vector<float> values;
    for (std::size_t c = 0; c < count; ++c) {
        const std::size_t lo = c - std::min(c, half);
        const std::size_t hi = count - c > after ? c + after : count;
        for (std::size_t i = 0; i < dims; ++i) {
            values.clear();
            for (std::size_t t = lo; t < hi; ++t) {
                // Shorter vectors have nothing in this dimension.
                if (i < chroma[t].size()) values.push_back(chroma[t][i]);
            }
            if (values.empty()) continue;
            std::sort(values.begin(), values.end(), AscendingNanLast{});
            out[c][i] = values[values.size() / 2];
        }
    }
    return out;
}

}  // namespace zorvat_dsp::features::chroma
