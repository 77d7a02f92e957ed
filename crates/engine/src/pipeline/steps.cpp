#include "pipeline/steps.hpp"

#include <algorithm>
#include <cmath>

#include "loudness.hpp"
#include "lumbra_engine/camelot.hpp"
#include "numeric.hpp"

namespace lumbra_engine::pipeline {
namespace {

constexpr std::size_t kKeyHop = 4096;
constexpr float kTrimEstimateGain = 0.8912509f;  // -1 dBFS: the package's peak normalisation
constexpr float kSilentPeak = 1e-10f;
constexpr float kAttackShare = 0.3f;
// How early the fitted grid's beats may fall before the attacks they stand for: its onsets are
// frame centres of the rise, which run ahead of the attacks they stand for.
constexpr double kEarlyBeat = 0.05;

}  // namespace

Window analysis_window(std::size_t n, std::uint32_t sample_rate) {
    const float rate = static_cast<float>(sample_rate);
    const float duration = static_cast<float>(n) / rate;
    std::size_t start = 0;
    if (duration > kLongFileSeconds) {
        start = std::min(n, numeric::to_index((duration - kWindowSeconds) * 0.5f * rate));
    }
    const std::size_t length = numeric::to_index(rate * kWindowSeconds);
    return {.start = start, .end = start + std::min(length, n - start)};
}

zorvat_dsp::AnalysisConfig analysis_settings() {
    zorvat_dsp::AnalysisConfig config = zorvat_dsp::AnalysisConfig::defaults();
    const std::size_t factor =
        std::max<std::size_t>(1, kKeyHop / std::max<std::size_t>(1, config.key_stft_hop));
    config.key_stft_hop = kKeyHop;
    config.key_window_frames /= factor;
    config.key_window_hop_frames /= factor;
    config.key_time_margin = std::max<std::size_t>(1, config.key_time_margin / factor);
    return config;
}

float window_peak(std::span<const float> window) {
    return numeric::peak_magnitude(window);
}

std::size_t trim_offset(std::span<const float> window, const zorvat_dsp::AnalysisConfig& config) {
    if (!config.enable_silence_trimming) return 0;
    return trim_offset(window, config, numeric::peak_magnitude(window));
}

std::size_t trim_offset(std::span<const float> window, const zorvat_dsp::AnalysisConfig& config,
                        float peak) {
    if (!config.enable_silence_trimming) return 0;
    if (!(peak > kSilentPeak)) return 0;
    const std::size_t frame = config.frame_size;
    if (frame == 0 || frame > window.size()) return 0;
    const float threshold = std::pow(10.0f, config.silence_threshold_db / 20.0f);
    const float gain = kTrimEstimateGain / peak;
    // A one-sample frame would otherwise never advance.
    const std::size_t hop = std::max<std::size_t>(1, frame / 2);
    for (std::size_t pos = 0; pos + frame <= window.size(); pos += hop) {
        float sum = 0.0f;
        for (std::size_t i = pos; i < pos + frame; ++i) sum += window[i] * window[i];
        const float rms = std::sqrt(sum / static_cast<float>(frame));
        if (gain * rms > threshold) return pos;
    }
    return 0;
}

double downbeat_in_file(std::size_t start, std::size_t trim, std::uint32_t sample_rate,
                        float downbeat) {
    return static_cast<double>(start + trim) / sample_rate + static_cast<double>(downbeat);
}

double first_downbeat(double b, double window_start, const std::optional<grid::Fit>& fit) {
    if (!fit) return b;
    const double beat = window_start + fit->phase;
    const double period = 60.0 / fit->tempo;
    return beat + period * std::round((b - beat) / period);
}

bool starts_with_attack(std::span<const float> window, std::size_t from, std::uint32_t sample_rate,
                        std::size_t frame_size) {
    return starts_with_attack(window, from, sample_rate, frame_size,
                              numeric::peak_magnitude(window));
}

bool starts_with_attack(std::span<const float> window, std::size_t from, std::uint32_t sample_rate,
                        std::size_t frame_size, float peak) {
    if (!(peak > kSilentPeak) || from >= window.size()) return false;
    const std::size_t span = frame_size + sample_rate / 20;
    const std::size_t end = window.size() - from > span ? from + span : window.size();
    float first = 0.0f;
    for (std::size_t i = from; i < end; ++i) first = std::fmax(first, std::fabs(window[i]));
    return first >= kAttackShare * peak;
}

double downbeat_at_start(double d, double audio_start, bool attack, double reach,
                         const grid::Fit& fit) {
    const double period = 60.0 / fit.tempo;
    if (attack) {
        const double g = fit.phase + period * std::round((audio_start - fit.phase) / period);
        if (g - audio_start >= -kEarlyBeat && g - audio_start <= reach) d = g;
    }
    if (d < 0.0) {
        d = d > -kEarlyBeat ? 0.0 : d + period * std::ceil(-d / period);
    }
    return d;
}

float into_first_bar(float first_downbeat, float bpm) {
    const float bar = 240.0f / bpm;
    float r = std::fmod(first_downbeat, bar);
    if (r < 0.0f) r += bar;
    return r;
}

std::optional<double> loudness(std::span<const float> samples, std::uint32_t sample_rate) {
    return integrated_loudness(samples, sample_rate);
}

std::string key_text(const zorvat_dsp::analysis::Key& key) {
    return camelot::of_key(static_cast<int>(key.tonic % 12),
                           key.mode == zorvat_dsp::analysis::Key::Minor);
}

}  // namespace lumbra_engine::pipeline
