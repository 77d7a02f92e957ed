#include "pipeline/pipeline.hpp"

#include <malloc.h>

#include <chrono>
#include <cmath>

#include "grid/signals.hpp"
#include "grid/steps.hpp"
#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/grid.hpp"
#include "lumbra_engine/spectral.hpp"
#include "lumbra_engine/tags.hpp"
#include "lumbra_engine/waveform.hpp"
#include "pipeline/steps.hpp"
#include "zorvat_dsp/analysis/confidence.hpp"

namespace lumbra_engine::pipeline {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

Result<Analysis> analyze_file_with(const std::filesystem::path& path, const Stages& stages) {
    Analysis a;
    a.path = path;
    if (auto tags = tags::read_tags(path)) a.tags = std::move(*tags);

    const auto decode_start = Clock::now();
    auto decoded = decode_mono(path);
    if (!decoded) return std::unexpected(decoded.error());
    a.decode_ms = elapsed_ms(decode_start);
    const auto analysis_start = Clock::now();
    const std::span<const float> samples = decoded->samples;
    const std::uint32_t sr = decoded->sample_rate;

    a.sample_rate = sr;
    a.duration = static_cast<float>(samples.size()) / static_cast<float>(sr);
    a.long_file = a.duration > kLongFileSeconds;

    const Window w = analysis_window(samples.size(), sr);
    const std::span<const float> window = samples.subspan(w.start, w.end - w.start);
    const zorvat_dsp::AnalysisConfig config = analysis_settings();
    // Everything that reads the decoded samples runs before the package, which may then take them
    // over: none of these stages depends on another's result.
    const float peak = window_peak(window);
    const std::size_t trim = trim_offset(window, config, peak);
    const bool attack = starts_with_attack(window, trim, sr, config.frame_size, peak);
    a.lufs = loudness(samples, sr);
    a.peaks = waveform_peaks(samples, kOverviewBuckets);
    a.envelope = envelope(samples, kOverviewBuckets);
    const SpectralValues values = spectral(samples, sr);
    a.brightness = values.brightness;
    a.onset_rate = values.onset_rate;
    a.cutoff_hz = values.cutoff_hz;
    if (stages.embed) a.embedding = stages.embed(samples, sr);
    const grid::Signals grid_signals = grid::signals(window, sr);

    zorvat_dsp::Result<zorvat_dsp::analysis::AnalysisResult> result;
    if (stages.analyze_owned) {
        std::vector<float> owned;
        if (w.start == 0 && w.end == samples.size()) {
            owned = std::move(decoded->samples);
        } else {
            owned.assign(window.begin(), window.end());
            std::vector<float>().swap(decoded->samples);
        }
        result = stages.analyze_owned(std::move(owned), sr, config);
    } else {
        result = stages.analyze(window, sr, config);
    }
    // The package's spectrograms are freed by now; hand their pages back to the system, so a
    // worker does not keep the peak of its largest file.
    ::malloc_trim(0);
    if (!result) return fail("analysis failed: " + result.error().debug());
    const auto confidence = zorvat_dsp::analysis::compute_confidence(*result);

    // The package measures its downbeats from the start of its silence-trimmed signal.
    const double window_start = static_cast<double>(w.start) / sr;
    std::optional<double> b;
    if (!result->beat_grid.downbeats.empty()) {
        b = downbeat_in_file(w.start, trim, sr, result->beat_grid.downbeats.front());
    }
    std::optional<double> hint;
    if (b) hint = *b - window_start;
    const auto fitted = grid::fit(grid_signals, hint, result->bpm);
    a.bpm = fitted ? static_cast<float>(fitted->tempo) : result->bpm;
    if (b) {
        double d = first_downbeat(*b, window_start, fitted);
        // The package's first beat is never the file's first frame (it cannot rise from a frame
        // before it), so a track that starts on its first kick needs the grid's own beat there.
        if (fitted && w.start == 0) {
            const double reach = static_cast<double>(config.frame_size) / sr;
            d = downbeat_at_start(d, static_cast<double>(trim) / sr, attack, reach, *fitted);
        }
        a.first_downbeat = static_cast<float>(d);
    }
    if (a.long_file && a.bpm > 0.0f && a.first_downbeat) {
        a.first_downbeat = into_first_bar(*a.first_downbeat, a.bpm);
    }
    a.analysis_ms = elapsed_ms(analysis_start);

    a.bpm_confidence = confidence.bpm_confidence;
    a.key = key_text(result->key);
    a.key_confidence = confidence.key_confidence;
    a.key_clarity = result->key_clarity;
    a.grid_stability = result->grid_stability;
    return a;
}

}  // namespace lumbra_engine::pipeline
