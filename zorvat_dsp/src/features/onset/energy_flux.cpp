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
    for (std::size_t t = 0; t < frame_count; ++t) {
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
