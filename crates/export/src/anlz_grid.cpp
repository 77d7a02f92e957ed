// The beat grid of PQTZ. With period p = 60 / bpm and downbeat m, beat t lies at m + p × t,
// computed afresh for each t so that errors do not add up; t counts from −floor(m / p), the
// earliest beat at or after 0.

#include <cmath>

#include "anlz_parts.hpp"

namespace lumbra_export::anlz {
namespace {

// Beat numbers this far from 0 are no longer exact in a double.
constexpr double kExactLimit = 9007199254740992.0;  // 2^53

}  // namespace

std::optional<std::vector<Beat>> beat_grid(std::optional<double> bpm,
                                           std::optional<double> first_downbeat, double duration) {
    if (!bpm || !first_downbeat || !std::isfinite(*bpm) || !(*bpm > 0) ||
        !std::isfinite(*first_downbeat)) {
        return std::nullopt;
    }
    const double p = 60.0 / *bpm;
    const double m = *first_downbeat;
    const double q = std::floor(m / p);
    if (!(p > 0) || !std::isfinite(p) || !(std::fabs(q) < kExactLimit)) return std::nullopt;
    // About how many beats lie between the earliest one and the end, before building any: a
    // tempo of 1e30 would otherwise run for ever.
    const double estimate = (duration - m) / p + q;
    if (!(estimate <= static_cast<double>(kMaxBeats))) return std::nullopt;

    const std::uint16_t tempo = round_saturating<std::uint16_t>(*bpm * 100);
    std::vector<Beat> beats;
    beats.reserve(estimate > 0 ? static_cast<std::size_t>(estimate) + 2 : 0);
    for (std::int64_t t = -static_cast<std::int64_t>(q);; ++t) {
        const double u = m + p * static_cast<double>(t);
        if (!(u < duration)) break;
        if (beats.size() == kMaxBeats) return std::nullopt;
        // The beat in the bar on the two's-complement t: the downbeat is 1, the one before it 4.
        const auto in_bar = static_cast<std::uint16_t>((static_cast<std::uint64_t>(t) & 3) + 1);
        beats.push_back({in_bar, tempo, round_saturating<std::uint32_t>(u * 1000)});
    }
    return beats;
}

}  // namespace lumbra_export::anlz
