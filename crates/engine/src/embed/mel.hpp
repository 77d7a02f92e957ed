#pragma once
// The models' front end: 96 Slaney-mel bands of 512-point frames at 16 kHz, log-compressed.
// Built once by the embedder and then read-only: `frames` may run on several threads at once.

#include <fftw3.h>

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace lumbra_engine::embed {

inline constexpr int kMelBands = 96;
inline constexpr int kFftSize = 512;
inline constexpr int kMelHop = 256;
inline constexpr int kFftBins = kFftSize / 2 + 1;

// One triangular band: the weights of FFT bins first_bin, first_bin + 1, ... (the run from the
// first to the last positive weight).
struct MelBand {
    int first_bin = 0;
    std::vector<float> weights;
};

std::array<float, kFftSize> mel_window();  // symmetric Hann
std::vector<MelBand> mel_bands();          // kMelBands bands, 0 to 8000 Hz

class MelFrontEnd {
  public:
    MelFrontEnd();
    ~MelFrontEnd();
    MelFrontEnd(const MelFrontEnd&) = delete;
    MelFrontEnd& operator=(const MelFrontEnd&) = delete;

    // ceil(n / 256) + 1: frames are centred on multiples of the hop, zeros beyond the ends.
    static std::size_t frame_count(std::size_t n) { return (n + kMelHop - 1) / kMelHop + 1; }

    // frame_count(n) frames of kMelBands values, frame after frame.
    std::vector<float> frames(std::span<const float> audio) const;

  private:
    std::array<float, kFftSize> window_;
    std::vector<MelBand> bands_;
    fftwf_plan plan_ = nullptr;  // executed on per-call buffers, which FFTW allows from any thread
};

}  // namespace lumbra_engine::embed
