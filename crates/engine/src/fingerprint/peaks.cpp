#include <algorithm>
#include <array>
#include <compare>
#include <limits>

#include "fingerprint/spectrum.hpp"
#include "lumbra_engine/fingerprint.hpp"
#include "lumbra_engine/resample.hpp"

namespace lumbra_engine::fingerprint {
namespace {

constexpr std::uint64_t kBlockFrames = 3750;  // 60 s
constexpr std::uint64_t kContext = 6;         // frames each side a peak must dominate
constexpr int kFirstBin = 2;
constexpr int kBinReach = 10;
constexpr std::uint32_t kSliceFrames = 62;
constexpr int kPerSlice = 12;

struct Candidate {
    std::uint32_t frame;
    std::uint16_t bin;
    float magnitude;
};

}  // namespace

constexpr int kReachWidth = 2 * kBinReach + 1;
constexpr int kPadded = kBins + 2 * kBinReach;

// top[b] = max of row[max(b - 10, 0) .. min(b + 10, 255)], by running maxima over blocks of the
// window's width (van Herk / Gil-Werman): two passes instead of 21 comparisons a bin.
void reach_maxima(const float* row, float* top) {
    constexpr float kLow = -std::numeric_limits<float>::infinity();
    std::array<float, kPadded> x;
    x.fill(kLow);
    std::copy_n(row, kBins, x.begin() + kBinReach);
    std::array<float, kPadded> ahead;   // max from the start of its block up to i
    std::array<float, kPadded> behind;  // max from i to the end of its block
    for (int i = 0; i < kPadded; ++i) {
        ahead[i] = i % kReachWidth == 0 ? x[i] : std::max(ahead[i - 1], x[i]);
    }
    for (int i = kPadded - 1; i >= 0; --i) {
        const bool block_end = i == kPadded - 1 || (i + 1) % kReachWidth == 0;
        behind[i] = block_end ? x[i] : std::max(behind[i + 1], x[i]);
    }
    // The window of bin b is padded positions b .. b + 20.
    for (int b = 0; b < kBins; ++b) top[b] = std::max(behind[b], ahead[b + kReachWidth - 1]);
}

std::vector<Peak> peaks(std::span<const float> samples, std::uint32_t rate) {
    std::vector<Peak> kept;
    if (rate == 0) return kept;
    const std::uint64_t m = static_cast<std::uint64_t>(samples.size()) * 16000 / rate;
    const std::uint64_t frames = (m > kFrameSize ? (m - kFrameSize) / kHop : 0) + 1;

    FrameSpectrum spectrum;
    std::vector<float> mags;
    std::vector<float> reach_max;
    std::vector<Candidate> candidates;
    for (std::uint64_t s = 0; s < frames; s += kBlockFrames) {
        const std::uint64_t lead = std::min(s, kContext);
        const std::uint64_t first = s - lead;
        const std::uint64_t last = std::min(s + kBlockFrames + kContext, frames);
        const std::size_t count = last - first;
        const std::vector<float> audio =
            resample_to_16k(samples, rate, first * kHop, count * kHop + (kFrameSize - kHop));

        mags.resize(count * kBins);
        reach_max.resize(count * kBins);
        for (std::size_t j = 0; j < count; ++j) {
            float* row = mags.data() + j * kBins;
            spectrum.log_magnitudes(audio.data() + j * kHop, std::span<float, kBins>(row, kBins));
            reach_maxima(row, reach_max.data() + j * kBins);
        }

        candidates.clear();
        const std::uint64_t end = std::min(s + kBlockFrames, frames);
        for (std::uint64_t t = s; t < end; ++t) {
            const std::size_t j = t - first;
            const float* row = mags.data() + j * kBins;
            const float* top = reach_max.data() + j * kBins;
            const std::size_t j_lo = j >= kContext ? j - kContext : 0;
            const std::size_t j_hi = std::min<std::size_t>(j + kContext, count - 1);
            for (int b = kFirstBin; b < kBins; ++b) {
                const float v = row[b];
                if (!(v > top[b] - 1e-6f)) continue;
                bool dominant = true;
                for (std::size_t k = j_lo; k <= j_hi && dominant; ++k) {
                    if (mags[k * kBins + b] > v) dominant = false;
                }
                if (dominant) {
                    candidates.push_back(
                        {static_cast<std::uint32_t>(t), static_cast<std::uint16_t>(b), v});
                }
            }
        }

        // The strongest few per slice of about a second, so loud passages do not crowd out the
        // rest.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) {
                             const std::uint32_t sa = a.frame / kSliceFrames;
                             const std::uint32_t sb = b.frame / kSliceFrames;
                             if (sa != sb) return sa < sb;
                             return std::strong_order(b.magnitude, a.magnitude) < 0;
                         });
        std::uint32_t slice = 0;
        int in_slice = 0;
        bool first_candidate = true;
        for (const Candidate& c : candidates) {
            const std::uint32_t cs = c.frame / kSliceFrames;
            if (first_candidate || cs != slice) {
                slice = cs;
                in_slice = 0;
                first_candidate = false;
            }
            if (in_slice < kPerSlice) kept.push_back({c.frame, c.bin});
            ++in_slice;
        }
    }
    std::sort(kept.begin(), kept.end(), [](const Peak& a, const Peak& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin;
    });
    return kept;
}

}  // namespace lumbra_engine::fingerprint
