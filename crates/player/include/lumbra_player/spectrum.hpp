#pragma once
// The newest mono samples of what plays, and the level and 32-band spectrum made from them.
//
// Threading: the tap (output callback thread) appends to the ring under its mutex, trying the lock
// only; the audio thread empties it; the meters read it. The analyser has one user at a time,
// which holds the analyser's own lock while it calls peak_level or spectrum_bands; those take the
// ring's lock inside it (analyser before ring).

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>

namespace lumbra_player::spectrum {

inline constexpr std::size_t ring_capacity = 4096;  // samples
inline constexpr std::size_t fft_size = 2048;       // points
inline constexpr std::size_t band_count = 32;

// A preallocated circular buffer holding the newest `ring_capacity` mono samples and their rate.
class Ring {
  public:
    // Appends in order, then drops the oldest so that at most ring_capacity remain.
    void append(std::span<const float> samples, std::uint32_t rate);
    // Empties the samples; the rate stays.
    void clear() { start_ = size_ = 0; }
    std::size_t size() const { return size_; }
    std::uint32_t rate() const { return rate_; }  // 0 until the first append
    // The newest `count` samples (at most size()), oldest first, in at most two pieces.
    std::pair<std::span<const float>, std::span<const float>> newest(std::size_t count) const;

  private:
    std::array<float, ring_capacity> samples_{};
    std::size_t start_ = 0;  // slot of the oldest sample
    std::size_t size_ = 0;
    std::uint32_t rate_ = 0;
};

// The ring as the tap, the audio thread and the meters share it.
struct SharedRing {
    std::mutex mutex;
    Ring ring;  // guarded by mutex
};

// The transform bins a band reads: start .. end - 1, never beyond bin 1024.
struct BinRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const BinRange&) const = default;
};
// Empty for every band below 2048 Hz, where a bin is narrower than 1 Hz and the rule has no value.
BinRange band_bins(std::size_t band, std::uint32_t rate);

// The meters' state: window, transform plan and smoothed values. Made once, off the real-time path
// (planning is slow and FFTW's planner is shared by the process).
class Analyser {
  public:
    Analyser();
    ~Analyser();
    Analyser(const Analyser&) = delete;
    Analyser& operator=(const Analyser&) = delete;

    // The periodic Hann window, computed in single precision.
    const std::array<float, fft_size>& window() const { return window_; }
    // Windows the samples and returns their unnormalised forward transform (fft_size bins).
    std::span<const std::complex<float>> transform(std::span<const float, fft_size> samples);

    std::array<float, band_count> bands{};  // smoothed band values, 0..1
    float level = 0;                        // smoothed level, 0..1

  private:
    std::array<float, fft_size> window_;
    std::complex<float>* buffer_;  // fft_size bins, FFTW-aligned, transformed in place
    void* plan_;
};

// The level meter: 0 for -48 dBFS and below, 1 for 0 dBFS; rises at once, falls at most 0.035 per
// call. The caller holds the analyser's lock and has read `playing` from the status.
float peak_level(Analyser& analyser, bool playing, SharedRing& ring);

// The 32 band bytes, band 0 lowest; rises at once, decays by 0.86 per call.
std::array<std::uint8_t, band_count> spectrum_bands(Analyser& analyser, bool playing,
                                                    SharedRing& ring);

}  // namespace lumbra_player::spectrum
