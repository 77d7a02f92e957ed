#pragma once
// The analysis package's entry point: mono samples of one track to its tempo, beat grid, key,
// key clarity, grid stability, warnings and metadata.
//
// Threading: `analyze_audio` runs every stage on the calling thread and shares nothing but the
// logger, so any number of calls may run at once on different threads. The caller's samples are
// only read.

#include <cstdint>
#include <span>
#include <vector>

#include "zorvat_dsp/analysis/confidence.hpp"
#include "zorvat_dsp/analysis/result.hpp"
#include "zorvat_dsp/config.hpp"
#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp {

using analysis::AnalysisResult;

// Fails only for invalid input (no samples, sample rate 0, invalid settings), audio that is silent
// after trimming, and failures of the stages every later one depends on (normalisation, trimming,
// the energy-flux onsets, the shared STFT, the legacy tempo estimate) or of the windowed key
// vote's detector. Every other stage failure is logged and replaced by a fallback: tempo 0, an
// empty beat grid, C major with confidence 0, each with its warning in the result.
//
// Non-finite samples are read as 0 (with a warning in the log): they carry no signal, and left in
// they would make every later value NaN.
//
// With `config.debug_track_id` set, diagnostic dumps are written to standard error.
Result<AnalysisResult> analyze_audio(std::span<const float> samples, std::uint32_t sample_rate,
                                     AnalysisConfig config);

// The same analysis of samples handed over: they become the working copy (normalised in place), so
// a caller that no longer needs them saves a copy of the whole signal.
Result<AnalysisResult> analyze_audio(std::vector<float>&& samples, std::uint32_t sample_rate,
                                     AnalysisConfig config);

}  // namespace zorvat_dsp
