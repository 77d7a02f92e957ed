#pragma once
// Internal helpers of the chroma code: semitone positions, pitch-class arithmetic, the Gaussian
// spread and L2 normalisation, shared by the extractors and the beat-synchronous chroma.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zorvat_dsp::features::chroma::detail {

// Semitone position of a frequency: 440 Hz is 57 (MIDI note number minus 12).
inline float semitone_position(float frequency) {
    return 57.0f + 12.0f * std::log2(frequency / 440.0f);
}

// x mod 12 in [0, 12).
inline float mod12(float x) {
    float r = std::fmod(x, 12.0f);
    if (r < 0.0f) r += 12.0f;
    return r >= 12.0f ? 0.0f : r;
}
inline int mod12(long x) {
    const long r = x % 12;
    return static_cast<int>(r < 0 ? r + 12 : r);
}

// Circular distance between a position in [0, 12) and a pitch class.
inline float circular_distance(float y, int pitch_class) {
    const float d = std::fabs(y - static_cast<float>(pitch_class));
    return std::fmin(d, 12.0f - d);
}

// Adds `amount` to the three classes around position y (already reduced mod 12), each weighted
// by a Gaussian of width sigma in semitones.
inline void spread(std::vector<float>& chroma, float y, float amount, float sigma) {
    const float s = sigma < 1e-6f ? 1e-6f : sigma;
    const float two_s2 = 2.0f * s * s;
    const int c0 = mod12(std::lround(y));
    for (const int c : {mod12(static_cast<long>(c0) - 1), c0, mod12(static_cast<long>(c0) + 1)}) {
        const float d = circular_distance(y, c);
        chroma[static_cast<std::size_t>(c)] += amount * std::exp(-(d * d) / two_s2);
    }
}

// Divides by the Euclidean norm when it exceeds 1e-10; otherwise leaves the vector as it is.
inline void l2_normalize(std::vector<float>& v) {
    float sum = 0.0f;
    for (const float x : v) sum += x * x;
    const float norm = std::sqrt(sum);
    if (norm > 1e-10f) {
        for (float& x : v) x /= norm;
    }
}

// Sum of squared magnitudes, accumulated in double so long frames keep their precision.
inline float frame_energy(std::span<const float> frame) {
    double sum = 0.0;
    for (const float x : frame) sum += static_cast<double>(x) * static_cast<double>(x);
    return static_cast<float>(sum);
}

// frame_energy of four frames of n values at once: each sum is one chain of dependent additions,
// so four side by side take little longer than one; each still adds in order as alone.
inline void frame_energies4(const float* const (&frames)[4], std::size_t n, float (&out)[4]) {
    double s0 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    double s3 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        s0 += static_cast<double>(frames[0][i]) * static_cast<double>(frames[0][i]);
        s1 += static_cast<double>(frames[1][i]) * static_cast<double>(frames[1][i]);
        s2 += static_cast<double>(frames[2][i]) * static_cast<double>(frames[2][i]);
        s3 += static_cast<double>(frames[3][i]) * static_cast<double>(frames[3][i]);
    }
    out[0] = static_cast<float>(s0);
    out[1] = static_cast<float>(s1);
    out[2] = static_cast<float>(s2);
    out[3] = static_cast<float>(s3);
}

}  // namespace zorvat_dsp::features::chroma::detail
