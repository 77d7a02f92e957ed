#include "zorvat_dsp/features/onset/energy_flux.hpp"

#include <algorithm>
#include <cmath>

#include "features/onset/peak_picking.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::onset {

namespace {
constexpr log::Logger kEnergyFluxLog{"zorvat_dsp::features::onset::energy_flux"};
}

Result<std::vector<std::uint64_t>> detect_energy_flux_onsets(std::span<const float> samples,
                                                             std::size_t frame_size,
                                                             std::size_t hop_size,
                                                             float threshold_db) {
    std::vector<std::uint64_t> onsets;
    if (samples.empty()) return onsets;
    if (frame_size == 0) return invalid_input("Frame size must be > 0");
    if (hop_size == 0) return invalid_input("Hop size must be > 0");
    if (samples.size() < frame_size) {
        kEnergyFluxLog.warn("Frame size ({}) larger than audio length ({}), returning empty onsets",
                            frame_size, samples.size());
        return onsets;
    }
    const std::size_t frame_count = (samples.size() - frame_size) / hop_size + 1;
    if (frame_count < 2) return onsets;

    std::vector<float> energy(frame_count);
    const auto rms = [frame_size](double sum) {
        return static_cast<float>(std::sqrt(sum / static_cast<double>(frame_size)));
    };
    // Four frames' sums run in one loop, each adding its samples in order as alone.
    std::size_t first = 0;
    for (; first + 4 <= frame_count; first += 4) {
        const float* f0 = samples.data() + first * hop_size;
        const float* f1 = f0 + hop_size;
        const float* f2 = f1 + hop_size;
        const float* f3 = f2 + hop_size;
        double s0 = 0.0;
        double s1 = 0.0;
        double s2 = 0.0;
        double s3 = 0.0;
        for (std::size_t i = 0; i < frame_size; ++i) {
            s0 += double(f0[i]) * double(f0[i]);
            s1 += double(f1[i]) * double(f1[i]);
            s2 += double(f2[i]) * double(f2[i]);
            s3 += double(f3[i]) * double(f3[i]);
        }
        energy[first] = rms(s0);
        energy[first + 1] = rms(s1);
        energy[first + 2] = rms(s2);
        energy[first + 3] = rms(s3);
    }
    for (std::size_t t = first; t < frame_count; ++t) {
        const float* frame = samples.data() + t * hop_size;
        double sum = 0.0;  // f64: a frame may hold many thousands of samples
        for (std::size_t i = 0; i < frame_size; ++i) sum += double(frame[i]) * double(frame[i]);
        energy[t] = static_cast<float>(std::sqrt(sum / static_cast<double>(frame_size)));
    }
    const std::vector<float> flux = detail::rectified_difference(energy);

    float largest = 0.0f;
    for (const float value : flux) largest = std::max(largest, value);
    if (largest <= 1e-10f) {
        kEnergyFluxLog.debug("All energy flux values are zero or negative, no onsets detected");
        return onsets;
    }
    const float threshold = largest * std::pow(10.0f, threshold_db / 20.0f);

    for (const std::size_t frame : detail::pick_peaks(flux, threshold)) {
        const std::uint64_t position = static_cast<std::uint64_t>(frame) * hop_size;
        if (position >= samples.size()) continue;
        if (onsets.empty() || position >= onsets.back() + hop_size / 2) onsets.push_back(position);
    }
    return onsets;
}

}  // namespace zorvat_dsp::features::onset
