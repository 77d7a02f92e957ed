#pragma once
// The steps of the per-file pipeline that are more than a call: the analysis window, the
// package settings, the estimate of the package's silence trim, the downbeat on the file's time
// line and loudness. Pure functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lumbra_engine/grid.hpp"
#include "zorvat_dsp/analysis/result.hpp"
#include "zorvat_dsp/config.hpp"

namespace lumbra_engine::pipeline {

inline constexpr float kWindowSeconds = 600.0f;
inline constexpr float kLongFileSeconds = 1200.0f;

// Sample indices [start, end) of the stretch handed to the analysis package: the first 600 s,
// or the 600 s centred on the middle of a file longer than 1200 s.
struct Window {
    std::size_t start = 0;
    std::size_t end = 0;
};
Window analysis_window(std::size_t n, std::uint32_t sample_rate);

// The package's defaults with the key stage on an eight times coarser hop, its segments and
// smoothing scaled so they keep their length in seconds.
zorvat_dsp::AnalysisConfig analysis_settings();

// Where the package's silence trim is estimated to start the analysed signal, in samples from
// the window start: the first frame (hop half a frame) above the silence threshold once the
// window's peak is brought to -1 dBFS; 0 when trimming is off, the window is silent or shorter
// than a frame, or no frame is loud.
std::size_t trim_offset(std::span<const float> window, const zorvat_dsp::AnalysisConfig& config);
// The same with the window's peak level (window_peak) measured already.
std::size_t trim_offset(std::span<const float> window, const zorvat_dsp::AnalysisConfig& config,
                        float peak);

// The largest |x| of the window, NaN skipped: the peak both steps above and below measure.
float window_peak(std::span<const float> window);

// The package's first downbeat on the file's time line, seconds: `downbeat` is measured from the
// start of its trimmed signal, which begins `trim` samples into the window at sample `start`.
double downbeat_in_file(std::size_t start, std::size_t trim, std::uint32_t sample_rate,
                        float downbeat);

// The beat of the fitted grid nearest the downbeat `b` (seconds in the file), halves rounding
// away from zero; `b` itself without a fit. The fit's phase counts from `window_start` seconds.
double first_downbeat(double b, double window_start, const std::optional<grid::Fit>& fit);

// Whether the audio that begins `from` samples into the window begins with an attack: within the
// first frame and 50 ms after it, a sample reaches 0.3 of the window's peak. A swelling pad or a
// fade-in does not.
bool starts_with_attack(std::span<const float> window, std::size_t from, std::uint32_t sample_rate,
                        std::size_t frame_size);
bool starts_with_attack(std::span<const float> window, std::size_t from, std::uint32_t sample_rate,
                        std::size_t frame_size, float peak);

// The first downbeat `d` (seconds in a file whose analysis window starts at 0) of a track whose
// audio begins at `audio_start` seconds, with the fitted grid: when the audio begins with an
// attack on a beat of the grid, that beat; then never before 0: a beat up to 50 ms before the
// start (the fit's onset timing runs a little early) is the start itself, an earlier one moves
// forward by whole beats. `reach`: how far before the first sound the trim estimate may lie.
double downbeat_at_start(double d, double audio_start, bool attack, double reach,
                         const grid::Fit& fit);

// A downbeat moved back by whole bars of four beats into the first bar: [0, 240 / bpm).
float into_first_bar(float first_downbeat, float bpm);

// Integrated EBU R 128 loudness of mono samples; none when the meter fails or the value is not
// finite (silence measures -inf).
std::optional<double> loudness(std::span<const float> samples, std::uint32_t sample_rate);

// Camelot text of the package's key.
std::string key_text(const zorvat_dsp::analysis::Key& key);

}  // namespace lumbra_engine::pipeline
