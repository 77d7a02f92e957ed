#include "zorvat_dsp/preprocessing/silence.hpp"

#include <cmath>
#include <vector>

#include "features/onset/frame_rms.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::preprocessing {

namespace {

constexpr log::Logger kSilenceLog{"zorvat_dsp::preprocessing::silence"};

}  // namespace

Result<SilenceRanges> detect_silence(std::span<const float> samples, std::uint32_t sample_rate,
                                     const SilenceParams& params) {
    if (samples.empty()) return SilenceRanges{};
    if (sample_rate == 0) return invalid_input("Sample rate must be > 0");
    if (params.frame_size == 0) return invalid_input("Frame size must be > 0");
    // A frame of 1 would make the hop (half a frame) 0.
    if (params.frame_size == 1) return invalid_input("Frame size must be >= 2, got 1");

    const std::size_t length = samples.size();
    const std::size_t frame = params.frame_size;
    if (length < frame) {
        kSilenceLog.warn("Frame size ({}) larger than audio length ({}), treating as single frame",
                         frame, length);
    }
    kSilenceLog.debug(
        "Detecting silence: {} samples at {} Hz, threshold={:.1f} dB, min_duration={} ms", length,
        sample_rate, params.threshold_db, params.min_duration_ms);

    const std::size_t hop = frame / 2;
    const std::size_t frame_count = length >= frame ? (length - frame) / hop + 1 : 1;
    const float threshold = std::pow(10.0f, params.threshold_db / 20.0f);

    std::vector<bool> silent(frame_count);
    const auto quiet = [&](double sum, std::size_t count) {
        const float rms = std::sqrt(static_cast<float>(sum / static_cast<double>(count)));
        return rms <= threshold;
    };
    if (length >= frame) {
        // Every frame is whole: their sums of squares as the energy-flux detector makes them.
        std::vector<double> sums(frame_count);
        features::onset::detail::frame_square_sums(samples, frame, hop, frame_count, sums.data());
        for (std::size_t j = 0; j < frame_count; ++j) silent[j] = quiet(sums[j], frame);
    } else {
        double sum = 0.0;
        for (const float x : samples) sum += static_cast<double>(x) * x;
        silent[0] = quiet(sum, length);
    }

    const float min_samples_f =
        static_cast<float>(params.min_duration_ms) / 1000.0f * static_cast<float>(sample_rate);
    const auto min_samples = static_cast<std::size_t>(min_samples_f);
    const std::size_t min_frames = min_samples / hop + (min_samples % hop != 0 ? 1 : 0);

    SilenceRanges out;
    for (std::size_t a = 0; a < frame_count;) {
        if (!silent[a]) {
            ++a;
            continue;
        }
        std::size_t b = a;
        while (b < frame_count && silent[b]) ++b;
        if (a == 0 || b - a >= min_frames) {
            out.regions.push_back({a * hop, b < frame_count ? b * hop : length});
        }
        a = b;
    }

    out.keep_end = length;
    if (!out.regions.empty()) {
        if (out.regions.front().start_sample == 0) out.keep_start = out.regions.front().end_sample;
        if (out.regions.back().end_sample == length) out.keep_end = out.regions.back().start_sample;
    }
    if (out.keep_end <= out.keep_start) out.keep_start = out.keep_end = 0;
    kSilenceLog.debug("Silence detection: trimmed from {} to {} samples, found {} silence regions",
                      length, out.keep_end - out.keep_start, out.regions.size());
    return out;
}

Result<TrimmedAudio> detect_and_trim(std::span<const float> samples, std::uint32_t sample_rate,
                                     const SilenceParams& params) {
    auto ranges = detect_silence(samples, sample_rate, params);
    if (!ranges) return std::unexpected(std::move(ranges.error()));
    TrimmedAudio out;
    out.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(ranges->keep_start),
                       samples.begin() + static_cast<std::ptrdiff_t>(ranges->keep_end));
    out.regions = std::move(ranges->regions);
    return out;
}

}  // namespace zorvat_dsp::preprocessing
