#include "embed/mel.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

namespace lumbra_engine::embed {
namespace {

constexpr double kSampleRate = 16000.0;
constexpr double kMaxHz = 8000.0;
// Slaney's scale: linear at 200/3 Hz per mel up to 1000 Hz, then logarithmic.
constexpr double kHzPerMel = 200.0 / 3.0;
constexpr double kBreakHz = 1000.0;
const double kMinLogMel = kBreakHz / kHzPerMel;
const double kLogStep = std::log(6.4) / 27.0;

double hz_to_mel(double hz) {
    return hz < kBreakHz ? hz / kHzPerMel : kMinLogMel + std::log(hz / kBreakHz) / kLogStep;
}

double mel_to_hz(double mel) {
    return mel < kMinLogMel ? kHzPerMel * mel : kBreakHz * std::exp((mel - kMinLogMel) * kLogStep);
}

// FFTW's planner is process-global; other engine parts plan on other threads.
void make_planner_thread_safe() {
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};

}  // namespace

std::array<float, kFftSize> mel_window() {
    std::array<float, kFftSize> w{};
    for (int i = 0; i < kFftSize; ++i) {
        w[i] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (kFftSize - 1)));
    }
    return w;
}

std::vector<MelBand> mel_bands() {
    const double top = hz_to_mel(kMaxHz);
    std::array<double, kMelBands + 2> hz{};
    for (int i = 0; i < kMelBands + 2; ++i) hz[i] = mel_to_hz(i * top / (kMelBands + 1));

    std::vector<MelBand> bands(kMelBands);
    for (int b = 0; b < kMelBands; ++b) {
        const double lower = hz[b], centre = hz[b + 1], upper = hz[b + 2];
        std::array<float, kFftBins> weight{};
        for (int k = 0; k < kFftBins; ++k) {
            const double f = k * kSampleRate / kFftSize;
            const double rise = (f - lower) / (centre - lower);
            const double fall = (upper - f) / (upper - centre);
            weight[k] =
                static_cast<float>(std::max(0.0, std::min(rise, fall)) * 2.0 / (upper - lower));
        }
        int first = 0;
        while (first < kFftBins && !(weight[first] > 0.0f)) ++first;
        int last = kFftBins - 1;
        while (last >= first && !(weight[last] > 0.0f)) --last;
        bands[b].first_bin = first < kFftBins ? first : 0;
        if (first <= last)
            bands[b].weights.assign(weight.begin() + first, weight.begin() + last + 1);
    }
    return bands;
}

MelFrontEnd::MelFrontEnd() : window_(mel_window()), bands_(mel_bands()) {
    std::unique_ptr<float, FftwFree> in(fftwf_alloc_real(kFftSize));
    std::unique_ptr<fftwf_complex, FftwFree> out(fftwf_alloc_complex(kFftBins));
    make_planner_thread_safe();
    plan_ = fftwf_plan_dft_r2c_1d(kFftSize, in.get(), out.get(), FFTW_ESTIMATE);
}

MelFrontEnd::~MelFrontEnd() {
    fftwf_destroy_plan(plan_);
}

std::vector<float> MelFrontEnd::frames(std::span<const float> audio) const {
    const std::size_t count = frame_count(audio.size());
    std::vector<float> out(count * kMelBands);
    std::unique_ptr<float, FftwFree> in(fftwf_alloc_real(kFftSize));
    std::unique_ptr<fftwf_complex, FftwFree> spectrum(fftwf_alloc_complex(kFftBins));
    std::array<float, kFftBins> power{};
    const auto n = static_cast<std::int64_t>(audio.size());
    for (std::size_t j = 0; j < count; ++j) {
        const std::int64_t begin = static_cast<std::int64_t>(j) * kMelHop - kMelHop;
        for (int i = 0; i < kFftSize; ++i) {
            const std::int64_t at = begin + i;
            in.get()[i] =
                (at >= 0 && at < n) ? audio[static_cast<std::size_t>(at)] * window_[i] : 0.0f;
        }
        fftwf_execute_dft_r2c(plan_, in.get(), spectrum.get());
        for (int k = 0; k < kFftBins; ++k) {
            const float re = spectrum.get()[k][0], im = spectrum.get()[k][1];
            power[k] = re * re + im * im;
        }
        float* row = out.data() + j * kMelBands;
        for (int b = 0; b < kMelBands; ++b) {
            const MelBand& band = bands_[b];
            float energy = 0.0f;
            for (std::size_t w = 0; w < band.weights.size(); ++w) {
                energy += band.weights[w] * power[band.first_bin + w];
            }
            row[b] = std::log10(1.0f + 10000.0f * energy);
        }
    }
    return out;
}

}  // namespace lumbra_engine::embed
