#pragma once
// Key detectors: from chroma vectors (12 values each, pitch class 0 = C first) and optional
// per-frame weights to a key, a confidence in [0, 1] and a score for each of the 24 keys. Pure
// functions sharing nothing; any number may run at once on different threads.
//
// Keys are enumerated major C ... B, then minor C ... B; score lists are sorted descending with a
// stable sort, so equal scores keep that order. Only weights above 0 take part. Errors are
// `InvalidInput`: "Empty chroma vectors", "Chroma vectors must have 12 elements, got {}",
// "Chroma vector at index {} has {} elements, expected 12", "frame_weights length mismatch: got
// {}, expected {}" and, for the multi-scale detector, "No segment lengths provided for
// multi-scale detection".

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "zorvat_dsp/analysis/result.hpp"
#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/key/templates.hpp"

namespace zorvat_dsp::features::key {

using analysis::Key;

struct ScoreEntry {
    Key key;
    float score = 0.0f;

    bool operator==(const ScoreEntry&) const = default;
};

struct KeyDetectionResult {
    Key key;
    float confidence = 0.0f;           // how far the key's score stands above the best other key's
    std::vector<ScoreEntry> scores;    // all 24 keys, sorted descending
    std::vector<ScoreEntry> top_keys;  // the first three of `scores` (see the mode heuristic)

    bool operator==(const KeyDetectionResult&) const = default;
};

using Chroma = std::vector<std::vector<float>>;
using FrameWeights = std::optional<std::span<const float>>;

// Template matching: per key the (weighted) sum of dot products with its template; every score
// divided by the best of all 24; each mode's best key and its two fifth-neighbours on each side
// reinforced; sorted; near ties among the first three settled by a vote.
Result<KeyDetectionResult> detect_key_weighted(const Chroma& chroma, const KeyTemplates& templates,
                                               FrameWeights frame_weights);

// The base detector, then optionally a leading-tone term for the minor keys and a switch to the
// parallel key when the interval evidence of the average profile favours the other mode.
// `flip_ratio` is limited to [0, 1] (0 disables the switch); negative margins and boosts count 0.
Result<KeyDetectionResult> detect_key_weighted_mode_heuristic(
    const Chroma& chroma, const KeyTemplates& templates, FrameWeights frame_weights,
    bool minor_leading_tone, float evidence_margin, float flip_ratio, float leading_tone_boost);

// The base detector with both template sets, the score lists blended kk_weight : temperley_weight
// (half each when both are 0).
Result<KeyDetectionResult> detect_key_ensemble(const Chroma& chroma, FrameWeights frame_weights,
                                               float kk_weight, float temperley_weight);

// Sliding windows of each segment length, each window's scores weighted by its key clarity (and
// by the length's segment weight); windows below `min_clarity` do not count. Without a counting
// window the window detector runs on the whole chroma. The window detector is the mode heuristic
// when `mode_flip` or `minor_leading_tone` is set, else the base detector.
Result<KeyDetectionResult> detect_key_multi_scale(
    const Chroma& chroma, const KeyTemplates& templates, FrameWeights frame_weights,
    std::span<const std::size_t> segment_lengths, std::size_t segment_hop, float min_clarity,
    float evidence_margin, float flip_ratio, float leading_tone_boost,
    std::optional<std::span<const float>> segment_weights, bool mode_flip, bool minor_leading_tone);

// The 24 keys in enumeration order.
std::vector<Key> all_keys();

// The index of a key in enumeration order (tonic read mod 12).
std::size_t key_index(const Key& key);

// Stable descending sort by score; NaN scores go last.
void sort_scores(std::vector<ScoreEntry>& scores);

// (best - runner_up) / best limited to [0, 1] when best > 0, else 0.
float margin_confidence(float best, float runner_up);

}  // namespace zorvat_dsp::features::key
