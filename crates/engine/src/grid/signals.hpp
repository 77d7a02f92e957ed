#pragma once
// The signals and scores the beat-grid fit works on: the bass-energy envelope and two onset
// lists from one short-time spectrum of the window, and the period and phase measures over them.
// Plain functions over values owned by one call of `fit`.

#include <cstdint>
#include <span>
#include <vector>

namespace lumbra_engine::grid {

inline constexpr std::size_t kFrameSize = 1024;
inline constexpr std::size_t kHop = 256;

struct Onset {
    float time = 0.0f;      // seconds from the window start: the centre of the frame
    float strength = 0.0f;  // the peak's height above its local mean
};

struct Signals {
    float frame_rate = 0.0f;         // frames per second, rate / 256
    std::vector<float> bass_energy;  // [frames], power of the bins up to 150 Hz
    std::vector<Onset> bass;         // onsets of the 30..200 Hz log-magnitude flux, time order
    std::vector<Onset> broad;        // onsets of the 30 Hz..16 kHz flux, time order
};

Signals signals(std::span<const float> samples, std::uint32_t sample_rate);

// Local peaks of `values` more than 1.3 times the mean of the 0.1 s around them.
std::vector<Onset> pick_onsets(std::span<const float> values, float frame_rate);

// How much the bass energy folded onto a beat period of `period` seconds concentrates in few
// phases: 1 for a flat fold, more as the energy gathers.
double periodicity(std::span<const float> bass_energy, double frame_rate, double period);

// periodicity of each of `periods`, equal to it bit for bit; four (with AVX-512 eight) at a time
// in one pass.
std::vector<double> periodicities(std::span<const float> bass_energy, double frame_rate,
                                  std::span<const double> periods);

// Phase coherence of the onsets for a beat period: 1 when all fall on the same phase.
double coherence(std::span<const Onset> onsets, double period);

// The beat phase in [0, period) where the onsets' strength gathers: a circularly smoothed
// 64-bin histogram of onset phases, refined by the centroid around its peak (ties: later bin).
double phase_histogram(std::span<const Onset> onsets, double period);

// The onsets within 0.15 of a period of a beat at `reference`.
std::vector<Onset> near_phase(std::span<const Onset> onsets, double reference, double period);

// Strength of the onsets within 0.03 s of a beat at `phase`.
double support(std::span<const Onset> onsets, double phase, double period);

// Bass energy of the frames from 0.01 s before to 0.09 s after the beats of a grid at `reference`.
double beat_energy(std::span<const float> bass_energy, double frame_rate, double reference,
                   double period);

// How plainly kicks sit on the beats of a grid at `reference`: per beat, the bass energy of the
// frames centred up to 45 ms after it less that of those 60 to 110 ms after it (at least 0); the
// median of these over the mean energy just after a beat. Near 1 for a kick on every beat, near 0
// for sustained bass notes or a kick on only some beats.
double kick_energy(std::span<const float> bass_energy, double frame_rate, double reference,
                   double period);

// Whether the folded bass energy has a clear maximum (at least 1.5 times the median of the fold
// bins); false when the period spans fewer than 8 frames.
bool clear_pulse(std::span<const float> bass_energy, double frame_rate, double period);

}  // namespace lumbra_engine::grid
