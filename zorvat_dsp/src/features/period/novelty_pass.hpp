#pragma once
// Every novelty curve the tempogram estimator needs from one spectrogram, in one pass over its
// frames as they come: each cell is log-compressed once and read once for the full-band and
// sub-band SuperFlux, energy-flux and HFC sums and the mel bank. Each curve equals, bit for bit,
// what the per-curve functions of novelty.hpp return (with `fast_log` off): the sums run in the
// same order.
//
// A pass is owned and used by one thread; it keeps two frames, a block of eight frames whose sums
// are pending, and the per-frame sums.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zorvat_dsp::features::period::detail {

struct BinRange {
    std::size_t lo = 0;  // first bin
    std::size_t hi = 0;  // one past the last; hi > lo + 1
};

// The triangular mel bank of mel_superflux_novelty: per FFT bin its (band, weight) entries, in
// band order. `bins` ≥ 2 and `sample_rate` > 0.
struct MelBank {
    std::size_t bands = 0;
    std::vector<std::vector<std::pair<std::size_t, float>>> per_bin;
    // The same entries by band: band j's (bin, weight) pairs are taps[starts[j] .. starts[j + 1]),
    // in the order a per-bin projection adds them to the band (ascending bins).
    std::vector<std::size_t> starts;
    std::vector<std::pair<std::size_t, float>> taps;
};
MelBank mel_bank(std::size_t bins, std::uint32_t sample_rate, std::size_t mel_bands, float fmin_hz,
                 float fmax_hz);

// The pass's vectorised ln(1 + max(x, 0)) of a row (the shorter span's length), eight values at
// a time where `wide` and the processor has AVX2, else four at a time: the same values either way.
void log1p_row(std::span<const float> in, std::span<float> out, bool wide);

struct NoveltyPlan {
    std::size_t bins = 0;              // per frame, ≥ 1
    std::size_t superflux_radius = 4;  // FFT bins; 0 acts as 1
    std::vector<BinRange> bands;       // sub-bands, each inside [0, bins)
    const MelBank* mel = nullptr;      // none: no mel curve
    std::size_t mel_radius = 2;        // mel bands; 0 acts as 1
    // The vectorised logarithm (within 1 ulp of log1pf) instead of log1pf itself; the
    // log-compressed curves then differ from the per-curve functions by rounding only.
    bool fast_log = true;
    // Eight frames' sums side by side where the processor has AVX2: the same values either way.
    bool side_by_side = true;
};

// One curve of each kind, peak-normalised as the novelty functions return them.
struct CurveSet {
    std::vector<float> superflux;
    std::vector<float> energy;
    std::vector<float> hfc;
};

struct NoveltyCurves {
    CurveSet full;
    std::vector<CurveSet> bands;  // in plan order
    std::vector<float> mel;       // empty without a bank
};

// Eight frames' sums, one to a lane.
struct LaneSums {
    alignas(32) float energy[8];
    alignas(32) float hfc[8];
    alignas(32) float flux[8];
};

class NoveltyPass {
  public:
    explicit NoveltyPass(NoveltyPlan plan);

    // One frame of plan.bins magnitudes, in time order.
    void push(std::span<const float> frame);
    // The same frame that `source` was last pushed: its compressed row is taken over when both
    // passes compress alike, not computed again.
    void push_as(std::span<const float> frame, const NoveltyPass& source);
    // The curves of the frames pushed; all empty for fewer than two frames.
    NoveltyCurves finish();

  private:
    static constexpr std::size_t lanes = 8;
    // push once compressed_ holds the frame's compressed row.
    void push_compressed(std::span<const float> frame);
    // Sums the block's frames' full-band and sub-band energy, HFC and SuperFlux side by side.
    void flush_block();
    // One frame's sums by themselves, and the mel bank's curve.
    void push_sums(std::span<const float> frame, bool rises);
    void mel_and_swap(bool rises);
    // The mel curve's value of the frame in mel_ (if it has a previous one), then mel_ becomes the
    // previous frame's.
    void mel_superflux(bool rises);

    NoveltyPlan plan_;
    std::size_t frames_ = 0;
    bool disjoint_bands_ = true;  // in ascending order, each starting at or after the last's end
    // The frames' sums run eight at a time, one frame to a vector lane: each lane still adds in
    // bin order. Needs disjoint bands and AVX2.
    bool side_by_side_ = false;
    std::size_t in_block_ = 0;         // frames waiting in the block
    std::vector<float> block_frames_;  // lanes rows of bins: the magnitudes
    std::vector<float> block_rise_;    // ... the squared rises over the full window maxima
    std::vector<float> block_edge_;    // ... over the band's own, at bins near band edges only
    std::vector<float> lane_frames_;   // bins × lanes: the block transposed
    std::vector<float> lane_rise_;
    std::vector<float> block_compressed_;  // lanes rows of bins: ln(1 + x), with a mel bank
    std::vector<float> lane_mel_;          // bands × lanes
    std::vector<LaneSums> lane_bands_;
    std::vector<float> compressed_;  // ln(1 + x) of the current frame
    std::vector<float> previous_;    // ... and of the previous one
    std::vector<float> previous_max_;
    std::vector<float> mel_;
    std::vector<float> previous_mel_;
    std::vector<float> previous_mel_max_;
    std::vector<std::size_t> queue_;
    std::vector<float> scratch_;
    // Per frame: full energy and HFC sums, then each band's.
    std::vector<float> full_energy_;
    std::vector<float> full_hfc_;
    std::vector<std::vector<float>> band_energy_;
    std::vector<std::vector<float>> band_hfc_;
    CurveSet full_;
    std::vector<std::vector<float>> band_superflux_;
    std::vector<float> mel_curve_;
};

}  // namespace zorvat_dsp::features::period::detail
