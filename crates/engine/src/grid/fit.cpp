#include "lumbra_engine/grid.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "grid/signals.hpp"
#include "grid/steps.hpp"
#include "numeric.hpp"

namespace lumbra_engine::grid {
namespace {

constexpr double kMinBpm = 40.0;
constexpr double kMaxBpm = 250.0;
constexpr std::size_t kMinOnsets = 32;
constexpr double kDoubleBelow = 95.0;
constexpr double kHalveAbove = 175.0;
constexpr double kOctaveAcceptance = 0.9;
constexpr double kGlobalOverride = 1.25;
constexpr double kTripletTolerance = 0.015;
constexpr double kBackbeatFactor = 1.3;
constexpr double kBackbeatOnsets = 0.5;
constexpr double kEnergySnapDistance = 0.3;
constexpr double kEnergySnapScore = 0.985;
constexpr double kCoherenceSnapDistance = 0.05;
constexpr double kCoherenceSnapScore = 0.97;
constexpr double kRegressionSnap = 0.02;
constexpr double kPhaseDisagreement = 0.1;  // of a period
constexpr double kSupportFactor = 1.1;
constexpr double kOffBeatFactor = 1.3;
constexpr double kKickFactor = 1.5;
constexpr double kKickShare = 0.25;
constexpr double kKickLevel = 0.5;  // of the other phase's bass energy

struct Best {
    double at = 0.0;
    double score = 0.0;
};

// Candidates from lo by repeated addition of step while they do not pass hi; the first candidate
// scoring strictly above every earlier one (and above 0) wins, `fallback` when none scores above 0.
template <class Score>
Best search(double lo, double hi, double step, Score score, double fallback) {
    Best best{.at = fallback, .score = 0.0};
    for (double x = lo; x <= hi; x += step) {
        const double s = score(x);
        if (s > best.score) best = {.at = x, .score = s};
    }
    return best;
}

template <class Score>
Best search(double lo, double hi, double step, Score score) {
    return search(lo, hi, step, score, lo);
}

// The same search with the candidates scored all at once by `scores` (a list of candidates to
// their scores): the same candidates, the same winner.
template <class Scores>
Best search_all(double lo, double hi, double step, Scores scores, double fallback) {
    std::vector<double> at;
    for (double x = lo; x <= hi; x += step) at.push_back(x);
    const std::vector<double> s = scores(at);
    Best best{.at = fallback, .score = 0.0};
    for (std::size_t k = 0; k < at.size(); ++k) {
        if (s[k] > best.score) best = {.at = at[k], .score = s[k]};
    }
    return best;
}

template <class Scores>
Best search_all(double lo, double hi, double step, Scores scores) {
    return search_all(lo, hi, step, scores, lo);
}

// How far apart two phases are on the circle of one period, as a fraction of it: 0..0.5.
double distance_in_periods(double a, double b, double period) {
    return std::fabs(numeric::frac((a - b) / period + 0.5) - 0.5);
}

struct Line {
    double period = 0.0;
    double phase = 0.0;
};

// A weighted least-squares line through the bass onsets that lie within `tolerance` seconds of
// the grid (beat index against time). Nothing when too few onsets join or the fit degenerates.
std::optional<Line> regression(const std::vector<Onset>& onsets, Line grid, double tolerance) {
    struct Point {
        double k, t, s;
    };
    std::vector<Point> points;
    double weight = 0.0;
    for (const Onset& o : onsets) {
        const double k = std::round((o.time - grid.phase) / grid.period);
        if (std::fabs(o.time - grid.phase - grid.period * k) < tolerance) {
            points.push_back({k, o.time, o.strength});
            weight += o.strength;
        }
    }
    if (points.size() < kMinOnsets || !(weight > 0.0)) return std::nullopt;
    double mk = 0.0;
    double mt = 0.0;
    for (const Point& p : points) {
        mk += p.s * p.k;
        mt += p.s * p.t;
    }
    mk /= weight;
    mt /= weight;
    double cov = 0.0;
    double var = 0.0;
    for (const Point& p : points) {
        cov += p.s * (p.k - mk) * (p.t - mt);
        var += p.s * (p.k - mk) * (p.k - mk);
    }
    if (!(var > 0.0)) return std::nullopt;
    const double period = cov / var;
    // A line that runs backwards or flat would give no usable grid.
    if (!(period > 0.0) || !std::isfinite(period)) return std::nullopt;
    return Line{.period = period, .phase = mt - mk * period};
}

// The phase of the onsets nearest `reference`, or `otherwise` when too few lie near it.
double refined_phase(const std::vector<Onset>& onsets, double reference, double period,
                     double otherwise) {
    const auto near = near_phase(onsets, reference, period);
    return near.size() > kMinOnsets ? phase_histogram(near, period) : otherwise;
}

// Whether `lower` is three quarters or two thirds of `tempo`, within 1.5 %.
bool triplet_below(double lower, double tempo) {
    for (const double ratio : {0.75, 2.0 / 3.0}) {
        if (std::fabs(lower - ratio * tempo) <= kTripletTolerance * ratio * tempo) return true;
    }
    return false;
}

// Whether, on a grid of `period`, the strongest broad onsets (snares, claps) fall half a period
// from the bass energy (kicks): a backbeat between the kicks, so the beat is twice as fast. A
// breakbeat's bar folds its bass energy as sharply or more at half its tempo, so the energy alone
// cannot tell it from a beat of half the tempo, whose snares fall with its kicks on the beats.
// Both phases must start bass onsets of like strength (the kicks, and the snares' body): off-beat
// hats start none, and a bass line that swells after its notes' onsets starts them on one phase.
bool backbeat_between_kicks(const Signals& sig, double period) {
    if (sig.broad.empty() || sig.bass.empty() || sig.bass_energy.empty()) return false;
    const double fr = sig.frame_rate;
    const double snares = phase_histogram(sig.broad, period);
    const double kicks = snares + period / 2.0;
    if (!(beat_energy(sig.bass_energy, fr, kicks, period) >
          kBackbeatFactor * beat_energy(sig.bass_energy, fr, snares, period))) {
        return false;
    }
    const double body = support(sig.bass, snares, period);
    const double kick = support(sig.bass, kicks, period);
    return body >= kBackbeatOnsets * kick && kick >= kBackbeatOnsets * body;
}

// Whether, on a grid of `period`, the bass energy gathers half a period from the strongest broad
// onsets while no kick falls on every beat there: a two-step bar read at half its tempo, its
// snares all on the off-beats and its kicks on one beat in two. A bass line sustained under the
// snares hides their body from the bass onsets, which the backbeat check needs; a beat of this
// tempo has its kicks on every beat, or its snares with them.
bool snares_on_the_off_beats(const Signals& sig, double period) {
    if (sig.broad.empty() || sig.bass_energy.empty()) return false;
    const double fr = sig.frame_rate;
    const double snares = phase_histogram(sig.broad, period);
    const double kicks = snares + period / 2.0;
    return beat_energy(sig.bass_energy, fr, kicks, period) >
               kBackbeatFactor * beat_energy(sig.bass_energy, fr, snares, period) &&
           kick_energy(sig.bass_energy, fr, kicks, period) < kKickShare;
}

}  // namespace

double energy_tempo(const Signals& sig, double bpm) {
    const double fr = sig.frame_rate;
    const auto score = [&](double x) { return periodicity(sig.bass_energy, fr, 60.0 / x); };
    // Tempos scored together: one pass over the energy folds four of them.
    const auto scores = [&](std::span<const double> tempos) {
        std::vector<double> periods;
        periods.reserve(tempos.size());
        for (const double x : tempos) periods.push_back(60.0 / x);
        return periodicities(sig.bass_energy, fr, periods);
    };
    const auto best_near = [&](double x) {
        std::vector<double> at;
        for (int i = -20; i <= 20; ++i) at.push_back(x + 0.1 * i);
        double best = -HUGE_VAL;
        for (const double s : scores(at)) best = std::fmax(best, s);
        return best;
    };
    // The doubled neighbourhood of the ±2 BPM around b: a rough tempo 1 % off is 2 % off its
    // double's whole BPM after doubling, so the double is searched over twice the width and the
    // search goes on from where it scored best.
    const auto best_doubled = [&](double x) {
        std::vector<double> at;
        for (int i = -20; i <= 20; ++i) at.push_back(2.0 * (x + 0.1 * i));
        const std::vector<double> s = scores(at);
        Best best{.at = 2.0 * x, .score = -HUGE_VAL};
        for (std::size_t k = 0; k < at.size(); ++k) {
            if (s[k] > best.score) best = {.at = at[k], .score = s[k]};
        }
        return best;
    };

    double b = bpm;
    while (b < kDoubleBelow) {
        const Best doubled = best_doubled(b);
        if (!(doubled.score >= kOctaveAcceptance * best_near(b)) &&
            !backbeat_between_kicks(sig, 60.0 / b)) {
            break;
        }
        b = doubled.at;
    }
    while (b > kHalveAbove) {
        if (!(best_near(b / 2.0) >= kOctaveAcceptance * best_near(b))) break;
        if (backbeat_between_kicks(sig, 120.0 / b) || snares_on_the_off_beats(sig, 120.0 / b)) {
            break;
        }
        b = b / 2.0;
    }

    const Best global = search_all(kDoubleBelow, kHalveAbove, 0.05, scores, b);
    // Kicks on 1 and on the "and" of 2, as drum & bass plays them, fold onto one phase of a
    // period of four thirds of a beat: a global best at two thirds or three quarters of the tempo
    // is that pattern, not a better tempo.
    if (global.score > kGlobalOverride * best_near(b) && !triplet_below(global.at, b)) {
        b = global.at;
    }

    const double b1 = search_all(b - 2.0, b + 2.0, 0.02, scores).at;
    const Best b2 = search_all(b1 - 0.03, b1 + 0.03, 0.001, scores);
    const double r = std::round(b2.at);
    if (std::fabs(b2.at - r) < kEnergySnapDistance && score(r) >= kEnergySnapScore * b2.score) {
        return r;
    }
    return b2.at;
}

double onset_tempo(const Signals& sig, double bpm) {
    const auto score = [&](double x) { return coherence(sig.bass, 60.0 / x); };
    const double c1 = search(bpm - 2.0, bpm + 2.0, 0.01, score).at;
    const Best c2 = search(c1 - 0.02, c1 + 0.02, 0.0005, score);
    const double r = std::round(c2.at);
    if (std::fabs(c2.at - r) < kCoherenceSnapDistance &&
        score(r) >= kCoherenceSnapScore * c2.score) {
        return r;
    }

    Line line{.period = 60.0 / c2.at, .phase = 0.0};
    line.phase = phase_histogram(sig.bass, line.period);
    if (const auto first = regression(sig.bass, line, 0.04)) {
        line = *first;
        if (const auto second = regression(sig.bass, line, 0.025)) line = *second;
    }
    const double tempo = 60.0 / line.period;
    return std::fabs(tempo - r) < kRegressionSnap ? r : tempo;
}

double final_phase(const Signals& sig, std::optional<double> first_beat, double period) {
    const double phi0 = phase_histogram(sig.bass, period);
    const double phi_a = refined_phase(sig.broad, phi0, period, phi0);
    double phi = phi_a;
    if (first_beat) {
        const double phi_b = refined_phase(sig.broad, *first_beat, period, *first_beat);
        if (distance_in_periods(phi_b, phi_a, period) > kPhaseDisagreement && !sig.broad.empty() &&
            support(sig.broad, phi_b, period) >
                kSupportFactor * support(sig.broad, phi_a, period)) {
            phi = phi_b;
        }
    }
    if (!sig.bass_energy.empty()) {
        const double off = phi + period / 2.0;
        const double fr = sig.frame_rate;
        // Off-beat hats and bass notes can outweigh the kick both in the onsets and in the bass
        // energy; where the kicks plainly sit on one of the two phases, that phase is the beat.
        const double kick_on = kick_energy(sig.bass_energy, fr, phi, period);
        const double kick_off = kick_energy(sig.bass_energy, fr, off, period);
        const double energy_on = beat_energy(sig.bass_energy, fr, phi, period);
        const double energy_off = beat_energy(sig.bass_energy, fr, off, period);
        // A kick is a loud bass event: snares and toms die away as fast but carry little bass.
        const bool kicks_on = kick_on >= kKickShare && kick_on > kKickFactor * kick_off &&
                              energy_on >= kKickLevel * energy_off;
        const bool kicks_off = kick_off >= kKickShare && kick_off > kKickFactor * kick_on &&
                               energy_off >= kKickLevel * energy_on;
        bool move = kicks_off || (!kicks_on && energy_off > kOffBeatFactor * energy_on);
        // A kick on one phase and one on the other, as a two-step bar has them, leave the bass
        // even: the snares on the beats then tell which phase is the beat.
        const bool even = !kicks_on && !kicks_off && energy_off <= kOffBeatFactor * energy_on &&
                          energy_on <= kOffBeatFactor * energy_off;
        if (even &&
            support(sig.broad, off, period) > kSupportFactor * support(sig.broad, phi, period)) {
            move = true;
        }
        if (move) phi = refined_phase(sig.broad, off, period, off);
    }
    return phi;
}

std::optional<Fit> fit(std::span<const float> samples, std::uint32_t sample_rate,
                       std::optional<double> first_beat, double bpm) {
    if (!(bpm >= kMinBpm && bpm <= kMaxBpm)) return std::nullopt;
    return fit(signals(samples, sample_rate), first_beat, bpm);
}

std::optional<Fit> fit(const Signals& sig, std::optional<double> first_beat, double bpm) {
    if (!(bpm >= kMinBpm && bpm <= kMaxBpm)) return std::nullopt;
    if (sig.bass.size() < kMinOnsets) return std::nullopt;

    double tempo = energy_tempo(sig, bpm);
    if (!clear_pulse(sig.bass_energy, sig.frame_rate, 60.0 / tempo)) {
        tempo = onset_tempo(sig, bpm);
    }
    const double phase = final_phase(sig, first_beat, 60.0 / tempo);
    // Only degenerate input (NaN samples) can leave these unusable.
    if (!std::isfinite(tempo) || !(tempo > 0.0) || !std::isfinite(phase)) return std::nullopt;
    return Fit{.tempo = tempo, .phase = phase};
}

}  // namespace lumbra_engine::grid
