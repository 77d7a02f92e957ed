/*
 * Turns the newest samples of a shared ring into a level meter and a set of frequency bands. Both
 * readers hold the ring's mutex just while scanning or copying samples, then scale to decibels and
 * smooth against values kept in the Analyser, rising at once and falling slowly. When nothing is
 * playing the values still fall step by step, one step per call. The functions take no lock for
 * the Analyser they change, so callers must serialise them.
 */
#include "lumbra_player/spectrum.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

#include "lumbra_engine/fft_planner.hpp"

namespace lumbra_player::spectrum {

namespace {

constexpr float two_to_minus_11 = 0.00048828125f;
constexpr std::size_t max_bin = fft_size / 2;  // 1024

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

void Ring::append(std::span<const float> samples, std::uint32_t rate) {
    rate_ = rate;
    // Only the newest ring_capacity of a long append can stay.
    if (samples.size() > ring_capacity) samples = samples.last(ring_capacity);
    std::size_t at = (start_ + size_) % ring_capacity;
    for (std::span<const float> left = samples; !left.empty();) {
        const std::size_t n = std::min(left.size(), ring_capacity - at);
        std::copy_n(left.begin(), n, samples_.begin() + static_cast<std::ptrdiff_t>(at));
        at = (at + n) % ring_capacity;
        left = left.subspan(n);
    }
    size_ += samples.size();
    if (size_ > ring_capacity) {  // the oldest were overwritten
        start_ = (start_ + size_ - ring_capacity) % ring_capacity;
        size_ = ring_capacity;
    }
}

// Gives two spans, oldest samples first, because the wanted stretch may wrap past the end of the
// storage. They point into the ring, so its lock must be held while they are read. When the ring
// holds less than count, what it has comes back.
std::pair<std::span<const float>, std::span<const float>> Ring::newest(std::size_t count) const {
    count = std::min(count, size_);
    const std::size_t from = (start_ + size_ - count) % ring_capacity;
    const std::size_t head = std::min(count, ring_capacity - from);
    return {std::span<const float>(samples_.data() + from, head),
            std::span<const float>(samples_.data(), count - head)};
}

// Spreads 40 Hz to 16000 Hz over 32 steps of equal ratio. At rate 44100 a bin is about 21.53 Hz
// wide: band 1 runs from 48.2 to 58.2 Hz, both of which truncate to bin 2, and the integer term,
// 48 / 21 + 1 = 3, makes the range 2 up to but not including 3.
BinRange band_bins(std::size_t band, std::uint32_t rate) {
    const float bin_hz = static_cast<float>(rate) * two_to_minus_11;
    const auto whole_bin_hz = static_cast<std::uint32_t>(bin_hz);
    // Rates below 2048 end here; the integer division further down would divide by zero.
    if (whole_bin_hz == 0) return {};
    const float lo_hz = 40.0f * std::pow(400.0f, static_cast<float>(band) / 32.0f);
    const float hi_hz = 40.0f * std::pow(400.0f, static_cast<float>(band + 1) / 32.0f);
    const auto lo = static_cast<std::size_t>(lo_hz / bin_hz);
    const auto hi_raw = static_cast<std::size_t>(hi_hz / bin_hz);
    // The integer term widens the narrow low bands to at least one bin.
    const std::size_t hi =
        std::max(hi_raw, std::size_t{static_cast<std::uint32_t>(lo_hz) / whole_bin_hz} + 1);
    return {std::min(lo, max_bin), std::max(std::min(hi, max_bin), std::min(lo + 1, max_bin))};
}

Analyser::Analyser() {
    for (std::size_t i = 0; i < fft_size; ++i)
        window_[i] = 0.5f - std::cos(static_cast<float>(i) * 6.2831855f * two_to_minus_11) * 0.5f;
    // FFTW's planner is not thread-safe by default, so this comes before the plan is made.
    lumbra_engine::make_fft_planner_thread_safe();
    auto* buffer = fftwf_alloc_complex(fft_size);
    std::fill_n(reinterpret_cast<float*>(buffer), 2 * fft_size, 0.0f);
    buffer_ = reinterpret_cast<std::complex<float>*>(buffer);
    // Input and output are the same buffer, so the transform works in place and a result lasts
    // until the next call.
    plan_ =
        fftwf_plan_dft_1d(static_cast<int>(fft_size), buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
}

Analyser::~Analyser() {
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    fftwf_free(buffer_);
}

std::span<const std::complex<float>> Analyser::transform(std::span<const float, fft_size> samples) {
    for (std::size_t i = 0; i < fft_size; ++i) buffer_[i] = {samples[i] * window_[i], 0.0f};
    fftwf_execute(static_cast<fftwf_plan>(plan_));
    return {buffer_, fft_size};
}

// A peak of 0.1 is -20 dB, giving (48 - 20) / 48 = 0.58. A fall loses at most 0.035 a call, so
// full scale needs 29 calls to reach zero.
float peak_level(Analyser& analyser, bool playing, SharedRing& shared) {
    float db = -72.0f;
    if (playing) {
        float peak = 0.0f;
        {
            std::lock_guard lock(shared.mutex);
            const Ring& ring = shared.ring;
            const std::size_t window = std::max<std::size_t>(ring.rate() / 40, 256);
            const auto [older, newer] = ring.newest(window);
            // A NaN never compares greater, so it is passed over.
            for (const float s : older) peak = std::fabs(s) > peak ? std::fabs(s) : peak;
            for (const float s : newer) peak = std::fabs(s) > peak ? std::fabs(s) : peak;
        }
        db = 20.0f * std::log10(std::max(peak, 1e-6f)) + 48.0f;
    }
    const float v = clamp01(db / 48.0f);
    const float previous = analyser.level;
    analyser.level = v > previous ? v : std::max(previous - 0.035f, v);
    return analyser.level;
}

std::array<std::uint8_t, band_count> spectrum_bands(Analyser& analyser, bool playing,
                                                    SharedRing& shared) {
    std::array<float, band_count> raw{};
    std::array<float, fft_size> samples;
    std::uint32_t rate = 0;
    if (playing) {
        std::lock_guard lock(shared.mutex);
        const Ring& ring = shared.ring;
        if (ring.size() >= fft_size && ring.rate() != 0) {
            const auto [older, newer] = ring.newest(fft_size);
            std::copy(newer.begin(), newer.end(),
                      std::copy(older.begin(), older.end(), samples.begin()));
            // A rate above zero also says that samples is filled; otherwise the array is
            // uninitialised and the transform is skipped.
            rate = ring.rate();
        }
    }
    if (rate != 0) {
        const auto bins = analyser.transform(samples);
        for (std::size_t k = 0; k < band_count; ++k) {
            const BinRange range = band_bins(k, rate);
            float peak = 0.0f;
            for (std::size_t b = range.start; b < range.end; ++b) {
                const float re = bins[b].real(), im = bins[b].imag();
                peak = std::max(peak, std::sqrt(re * re + im * im));
            }
            // With this window a full-scale sine centred on a bin peaks at 2048 / 4 = 512, so that
            // is 0 dB. Higher bands get a small lift: band 16 at -30 dB gains 3, giving (3 - 30 +
            // 60) / 60 = 0.55.
            const float db = 20.0f * std::log10(std::max(peak / 512.0f, 1e-9f));
            raw[k] = clamp01((static_cast<float>(k) * 6.0f / 32.0f + db + 60.0f) / 60.0f);
        }
    }
    std::array<std::uint8_t, band_count> bytes{};
    for (std::size_t k = 0; k < band_count; ++k) {
        float& band = analyser.bands[k];
        band = raw[k] > band ? raw[k] : band * 0.86f + raw[k] * 0.14f;
        bytes[k] = static_cast<std::uint8_t>(std::min(clamp01(band) * 255.0f, 255.0f));
    }
    return bytes;
}

}  // namespace lumbra_player::spectrum
