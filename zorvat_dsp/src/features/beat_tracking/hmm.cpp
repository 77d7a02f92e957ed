#include "zorvat_dsp/features/beat_tracking/hmm.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "format.hpp"
#include "numeric.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::beat_tracking::hmm {

namespace {

constexpr log::Logger kHmmLog{"zorvat_dsp::features::beat_tracking::hmm"};

constexpr std::size_t kStates = 5;
constexpr std::size_t kMaxGridPoints = 10'000'000;
using Matrix = std::array<std::array<float, kStates>, kStates>;

// A tridiagonal "stay or move one state" matrix, each row divided by its sum.
Matrix transition_matrix() {
    Matrix t{};
    for (std::size_t a = 0; a < kStates; ++a) {
        t[a][a] = 0.7f;
        if (a > 0) t[a][a - 1] = 0.15f;
        if (a + 1 < kStates) t[a][a + 1] = 0.15f;
        float sum = 0.0f;
        for (const float p : t[a]) sum += p;
        if (sum > 1e-10f) {
            for (float& p : t[a]) p /= sum;
        }
    }
    return t;
}

// Whether binary search finds the nearest onset: ascending and free of NaN.
bool ascending(std::span<const float> onsets) {
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        if (std::isnan(onsets[i])) return false;
        if (i > 0 && onsets[i] < onsets[i - 1]) return false;
    }
    return true;
}

float nearest_distance(std::span<const float> onsets, bool sorted, float t) {
    float best = std::numeric_limits<float>::infinity();
    if (sorted) {
        // The smallest |onset − t| lies next to where t would be inserted.
        const auto it = std::lower_bound(onsets.begin(), onsets.end(), t);
        if (it != onsets.end()) best = std::fabs(*it - t);
        if (it != onsets.begin()) best = std::min(best, std::fabs(*(it - 1) - t));
        return best;
    }
    for (const float onset : onsets) {
        const float d = std::fabs(onset - t);
        if (d < best) best = d;
    }
    return best;
}

// Max-product decoding carried out on log probabilities: the products shrink by at least 0.82
// per grid point and would reach 0 in f32 after a few hundred points. Every state shares the
// observation of a grid point, so the path never changes which points become beats.
std::vector<std::uint8_t> decode(const Matrix& transition, std::span<const float> emissions) {
    const std::size_t points = emissions.size();
    std::array<std::array<double, kStates>, kStates> log_t{};
    for (std::size_t a = 0; a < kStates; ++a) {
        for (std::size_t b = 0; b < kStates; ++b) log_t[a][b] = std::log(double{transition[a][b]});
    }
    std::vector<std::array<std::uint8_t, kStates>> psi(points);
    std::array<double, kStates> delta{};
    std::array<double, kStates> next{};
    const double log_initial = std::log(double{0.2f});
    for (std::size_t s = 0; s < kStates; ++s)
        delta[s] = log_initial + std::log(double{emissions[0]});

    for (std::size_t k = 1; k < points; ++k) {
        const double log_e = std::log(double{emissions[k]});
        for (std::size_t b = 0; b < kStates; ++b) {
            double best = delta[0] + log_t[0][b];
            std::uint8_t from = 0;
            for (std::size_t a = 1; a < kStates; ++a) {
                const double candidate = delta[a] + log_t[a][b];
                if (candidate > best) {
                    best = candidate;
                    from = static_cast<std::uint8_t>(a);
                }
            }
            next[b] = best + log_e;
            psi[k][b] = from;
        }
        delta = next;
    }

    std::vector<std::uint8_t> path(points);
    std::uint8_t state = 0;
    for (std::size_t s = 1; s < kStates; ++s) {
        if (delta[s] > delta[state]) state = static_cast<std::uint8_t>(s);
    }
    for (std::size_t k = points; k-- > 0;) {
        path[k] = state;
        if (k > 0) state = psi[k][state];
    }
    return path;
}

}  // namespace

Result<std::vector<BeatPosition>> track_beats(const HmmBeatTracker& tracker) {
    const float bpm = tracker.bpm;
    if (!(bpm > 1e-10f && bpm <= 300.0f)) {
        return invalid_input(
            fmt::format("Invalid BPM estimate: {:.2f} (must be > 0 and <= 300)", bpm));
    }
    const std::span<const float> onsets = tracker.onsets;
    if (onsets.empty()) return invalid_input("Cannot track beats: no onsets provided");
    kHmmLog.debug("Tracking beats with HMM: BPM={}, {} onsets", format_full(bpm), onsets.size());

    const Matrix transition = transition_matrix();
    const float period = 60.0f / bpm;
    const float first = onsets.front();
    const float quotient = std::ceil((onsets.back() - first) / period);
    // Negative or NaN spans give a single grid point. Beyond the limit (over 23 days at 300 BPM)
    // the tables would not fit in memory, so such a span counts as invalid like an overflow.
    if (quotient >= static_cast<float>(kMaxGridPoints)) {
        return processing_error("Cannot compute emissions: invalid time range");
    }
    const std::size_t points = (quotient > 0.0f ? static_cast<std::size_t>(quotient) : 0) + 1;

    GridObservations observations;
    observations.times.resize(points);
    observations.distances.resize(points);
    observations.emissions.resize(points);
    const bool sorted = ascending(onsets);
    for (std::size_t k = 0; k < points; ++k) {
        const float t = first + static_cast<float>(k) * period;
        const float d = nearest_distance(onsets, sorted, t);
        observations.times[k] = t;
        observations.distances[k] = d;
        observations.emissions[k] = std::exp(-(d * d) / 0.00125f);
    }
    const auto path = decode(transition, observations.emissions);

    auto beats = extract_beats_from_path(path, observations);
    kHmmLog.debug("HMM beat tracking complete: {} beats detected", beats.size());
    return beats;
}

std::vector<BeatPosition> extract_beats_from_path(std::span<const std::uint8_t> path,
                                                  const GridObservations& observations) {
    std::vector<BeatPosition> beats;
    const std::size_t points =
        std::min({path.size(), observations.times.size(), observations.distances.size(),
                  observations.emissions.size()});
    for (std::size_t k = 0; k < points; ++k) {
        // Every state observes e_k, so the decoded state does not change what is read here.
        const float o = observations.emissions[k];
        if (!(o > 0.1f)) continue;
        const float d = observations.distances[k];
        const float bonus = d < 0.05f ? 0.3f * (1.0f - d / 0.05f) : 0.0f;
        const float confidence = std::min(0.7f * o + bonus, 1.0f);
        beats.push_back({observations.times[k], confidence});
    }
    std::stable_sort(beats.begin(), beats.end(), [](const BeatPosition& a, const BeatPosition& b) {
        return AscendingNanLast{}(a.time, b.time);
    });
    return beats;
}

}  // namespace zorvat_dsp::features::beat_tracking::hmm
