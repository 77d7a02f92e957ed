#include "zorvat_dsp/preprocessing/normalization.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "format.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::preprocessing {

namespace {

constexpr log::Logger kNormalizationLog{"zorvat_dsp::preprocessing::normalization"};

constexpr float kSilent = 1e-10f;
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();
constexpr float kGateMeanSquare = 1.1724664e-7f;  // -70 LUFS

// The largest |x|, NaN skipped as std::max(peak, NaN) skips it; four lanes at a time: maxps keeps
// its second operand when the first is NaN, and a maximum is the same in any order.
float peak_of(std::span<const float> samples) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 lanes = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 4 <= samples.size(); i += 4) {
        lanes = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(samples.data() + i)), lanes);
    }
    alignas(16) float four[4];
    _mm_store_ps(four, lanes);
    float peak = 0.0f;
    for (const float lane : four) peak = std::max(peak, lane);
    for (; i < samples.size(); ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// A whole track of f32 squares summed in f32 stops growing long before the end; sum in f64.
float rms_of(std::span<const float> samples) {
    double sum = 0.0;
    for (const float x : samples) sum += static_cast<double>(x) * x;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

float to_db(float amplitude) {
    return 20.0f * std::log10(amplitude);
}

float rms_db_of(std::span<const float> samples) {
    const float rms = rms_of(samples);
    return rms <= kSilent ? kMinusInfinity : to_db(rms);
}

void scale(std::span<float> samples, float gain) {
    for (float& x : samples) x *= gain;
}

NormalizationResult nothing_applied() {
    return {std::nullopt, kMinusInfinity, kMinusInfinity, 0};
}

// The level of the scaled samples, when it is wanted: a whole track summed in order in f64.
float output_rms_db(std::span<const float> samples, bool measure) {
    return measure ? rms_db_of(samples) : std::numeric_limits<float>::quiet_NaN();
}

NormalizationResult normalize_peak(std::span<float> samples, float headroom_db, bool measure) {
    const float peak = peak_of(samples);
    if (peak <= kSilent) {
        kNormalizationLog.warn("Audio is silent or extremely quiet, cannot normalize");
        return nothing_applied();
    }
    const float target = std::pow(10.0f, -headroom_db / 20.0f);
    const float gain = target / peak;
    const float gain_db = to_db(gain);
    const float peak_db = to_db(peak);
    // A negative headroom would push the peak above full scale; never go past it.
    scale(samples, std::min(gain, 1.0f / peak));
    const float rms_db = output_rms_db(samples, measure);
    kNormalizationLog.debug("Peak normalization: peak={:.2f} dB, gain={:.2f} dB", peak_db, gain_db);
    return {std::nullopt, peak_db, rms_db, gain_db};
}

NormalizationResult normalize_rms(std::span<float> samples, const NormalizationParams& params) {
    const float rms = rms_of(samples);
    // Written negated so that a NaN level (from NaN samples) leaves the samples alone too.
    if (!(rms > kSilent)) {
        kNormalizationLog.warn("Audio is silent or extremely quiet, cannot normalize");
        return nothing_applied();
    }
    const float rms_db = to_db(rms);
    const float target_level_db = params.target_loudness + 3.0f - params.headroom_db;
    float gain = std::pow(10.0f, target_level_db / 20.0f) / rms;
    float gain_db = to_db(gain);
    const float peak = peak_of(samples);
    const float peak_db = to_db(peak);
    if (gain * peak > 1.0f) {
        kNormalizationLog.warn("RMS normalization would cause clipping, limiting gain");
        gain = 1.0f / peak;
        gain_db = to_db(gain);
        scale(samples, gain);
        return {std::nullopt, peak_db, rms_db, gain_db};
    }
    scale(samples, gain);
    kNormalizationLog.debug("RMS normalization: rms={:.2f} dB, gain={:.2f} dB", rms_db, gain_db);
    return {std::nullopt, peak_db, rms_db, gain_db};
}

// One second-order high-pass section (transposed direct form II, zero initial state): the
// weighting of the simple loudness measure.
std::vector<float> weighting_filter(std::span<const float> samples, float sample_rate) {
    const float w0 = 10568.157f / sample_rate;
    const float alpha = std::sin(w0) * 0.5f * 1.189297f;
    const float a0 = 1.0f + alpha;
    const float cos_w0 = std::cos(w0);
    const float b0 = (1.0f + cos_w0) / 2.0f / a0;
    const float b1 = -(1.0f + cos_w0) / a0;
    const float b2 = b0;
    const float a1 = -2.0f * cos_w0 / a0;
    const float a2 = (1.0f - alpha) / a0;

    std::vector<float> out(samples.size());
    float z1 = 0.0f;
    float z2 = 0.0f;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float x = samples[i];
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        out[i] = y;
    }
    return out;
}

Result<NormalizationResult> normalize_loudness(std::span<float> samples,
                                               const NormalizationParams& params,
                                               float sample_rate) {
    // Negated so that a NaN rate is refused as well.
    if (!(sample_rate > 0.0f)) return invalid_input("Invalid sample rate");
    const float block_length = sample_rate * 400.0f / 1000.0f;
    // A block at least as long as the input is one block over all of it; capping here also keeps
    // the conversion of a huge length defined.
    const std::size_t block = block_length >= static_cast<float>(samples.size())
                                  ? samples.size()
                                  : static_cast<std::size_t>(block_length);
    if (block == 0) return invalid_input("Sample rate too low for LUFS calculation");

    const std::vector<float> filtered = weighting_filter(samples, sample_rate);
    double gated_sum = 0.0;
    std::size_t gated_blocks = 0;
    for (std::size_t start = 0; start < filtered.size(); start += block) {
        const std::size_t length = std::min(block, filtered.size() - start);
        double sum = 0.0;
        for (std::size_t i = start; i < start + length; ++i) {
            sum += static_cast<double>(filtered[i]) * filtered[i];
        }
        const float mean_square = static_cast<float>(sum / static_cast<double>(length));
        if (mean_square > kGateMeanSquare) {
            gated_sum += mean_square;
            ++gated_blocks;
        }
    }
    if (gated_blocks == 0) {
        kNormalizationLog.warn("All audio blocks below LUFS gate threshold (-70 LUFS)");
        kNormalizationLog.warn(
            "Audio is too quiet for LUFS measurement, using peak normalization fallback");
        return normalize_peak(samples, params.headroom_db, params.measure_output);
    }

    const float mean = static_cast<float>(gated_sum / static_cast<double>(gated_blocks));
    const float loudness = -0.691f + 10.0f * std::log10(mean);
    const float gain_db = params.target_loudness - loudness;
    float gain = std::pow(10.0f, gain_db / 20.0f);
    const float peak = peak_of(samples);
    const float peak_db = to_db(peak);
    const float limit = std::pow(10.0f, -params.headroom_db / 20.0f);
    if (gain * peak > limit) {
        kNormalizationLog.warn(
            "LUFS normalization would cause clipping, limiting gain to preserve headroom");
        gain = limit / peak;
        scale(samples, gain);
        return NormalizationResult{loudness, peak_db, output_rms_db(samples, params.measure_output),
                                   to_db(gain)};
    }
    scale(samples, gain);
    const float rms_db = output_rms_db(samples, params.measure_output);
    kNormalizationLog.debug(
        "LUFS normalization: measured={:.2f} LUFS, target={:.2f} LUFS, gain={:.2f} dB", loudness,
        params.target_loudness, gain_db);
    return NormalizationResult{loudness, peak_db, rms_db, gain_db};
}

}  // namespace

Result<NormalizationResult> normalize(std::span<float> samples, const NormalizationParams& params,
                                      float sample_rate) {
    kNormalizationLog.debug("Normalizing {} samples using {} at {} Hz", samples.size(),
                            name(params.method), format_full(sample_rate));
    if (samples.empty()) return invalid_input("Empty audio samples");
    switch (params.method) {
        case NormalizationMethod::Peak:
            return normalize_peak(samples, params.headroom_db, params.measure_output);
        case NormalizationMethod::RMS:
            return normalize_rms(samples, params);
        case NormalizationMethod::Loudness:
            return normalize_loudness(samples, params, sample_rate);
    }
    return invalid_input("Unknown normalization method");
}

}  // namespace zorvat_dsp::preprocessing
