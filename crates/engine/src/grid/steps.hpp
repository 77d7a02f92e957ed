#pragma once
// The stages of the beat-grid fit over the signals of one window, in the order `fit` runs them.

#include <optional>

#include "grid/signals.hpp"
#include "lumbra_engine/grid.hpp"

namespace lumbra_engine::grid {

// Octave correction, the global check and the fine search: the tempo at which the bass energy
// folds most sharply, snapped to a whole BPM when that scores nearly as well.
double energy_tempo(const Signals& sig, double bpm);

// The tempo at which the bass onsets agree best in phase, searched around the rough tempo and
// refined by a regression through the onsets on the grid; whole BPMs win when nearly as good.
double onset_tempo(const Signals& sig, double bpm);

// The phase of the onsets for a beat period, weighed against the rough grid's beat and moved by
// half a period when the bass energy sits on the off-beats.
double final_phase(const Signals& sig, std::optional<double> first_beat, double period);

// `fit` over the signals of a window made beforehand, so the window need not outlive them.
std::optional<Fit> fit(const Signals& sig, std::optional<double> first_beat, double bpm);

}  // namespace lumbra_engine::grid
