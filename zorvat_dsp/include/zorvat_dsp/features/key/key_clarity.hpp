#pragma once
// How clearly the leading key stands out of a score list. Pure function; safe on any thread.

#include <span>

#include "zorvat_dsp/features/key/detector.hpp"

namespace zorvat_dsp::features::key {

// (score of the first entry - mean) / (highest - lowest score), limited to [0, 1]: 0 with fewer
// than 2 entries, a range of at most 1e-10, or scores that are not numbers. The list is taken as
// it comes (the detectors sort theirs, so the first entry is the best key).
float compute_key_clarity(std::span<const ScoreEntry> scores);

}  // namespace zorvat_dsp::features::key
