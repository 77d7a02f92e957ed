// Cost of the meters and of the sample tap.
//   lumbra_meters_bench [ticks]
// Prints the time of one meter tick (spectrum_bands then peak_level, as the 33 ms thread calls
// them) over a full ring, and the tap's time per sample over stereo audio, chunk appends included,
// beside the in-memory decoder stand-in alone.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "lumbra_player/spectrum.hpp"
#include "lumbra_player/tap_source.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace lumbra_player;

class MemorySource final : public Source {
  public:
    explicit MemorySource(const std::vector<float>& samples) : samples_(samples) {}
    std::uint16_t channels() const override { return 2; }
    std::uint32_t rate() const override { return 44100; }
    std::optional<double> total_duration() const override { return std::nullopt; }
    std::size_t read(std::span<float> out) override {
        // Loops forever over its samples.
        for (std::size_t done = 0; done < out.size();) {
            // Copies up to the end of the request or of the samples, whichever comes first. Since
            // at_ stays below the sample count, each pass moves at least one sample; the samples
            // must not be empty.
            const std::size_t n = std::min(out.size() - done, samples_.size() - at_);
            std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin() + done);
            done += n;
            at_ = (at_ + n) % samples_.size();
        }
        return out.size();
    }
    lumbra_common::Result<void> seek(double) override { return {}; }

  private:
    // Only a reference, so the vector must outlive the source; the noise in main does.
    const std::vector<float>& samples_;
    std::size_t at_ = 0;
};

// Takes a copy because it sorts. With 20000 ticks, p = 0.5 picks index 10000 and p = 0.99 index
// 19800; the min keeps p = 1 on the last element. Needs at least one value.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 20000;
    // A fixed seed, so repeated runs measure the same noise.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> noise(1 << 20);
    for (float& s : noise) s = d(rng);

    // Meters.
    spectrum::Analyser analyser;
    spectrum::SharedRing ring;
    ring.ring.append(std::span(noise).first(spectrum::ring_capacity), 44100);
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(ticks));
    unsigned sink = 0;
    for (int i = 0; i < ticks; ++i) {
        const auto start = Clock::now();
        const auto bytes = spectrum::spectrum_bands(analyser, true, ring);
        const float level = spectrum::peak_level(analyser, true, ring);
        // The clock is read before push_back stores the value, so storing it is not timed.
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        // The results feed sink, which decides the exit status, so the optimiser cannot drop the
        // measured calls.
        sink += bytes[7] + static_cast<unsigned>(level * 10);
    }
    std::printf(
        "meter tick (spectrum_bands + peak_level): median %.2f us, p99 %.2f us (goal < 50 us)\n",
        percentile(us, 0.5), percentile(us, 0.99));

    // Tap, in output-callback blocks of 1024 stereo frames, over 2^26 samples.
    constexpr std::size_t block = 2048, total = std::size_t{1} << 26;
    std::vector<float> out(block);
    auto time_per_sample = [&](Source& source) {
        const auto start = Clock::now();
        // total is a multiple of block, so this makes exactly 32768 reads and the division below
        // is per sample, not per frame.
        for (std::size_t done = 0; done < total; done += block) {
            source.read(out);
            sink += out[5] > 0;
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
               static_cast<double>(total);
    };
    MemorySource alone(noise);
    const double decoder_ns = time_per_sample(alone);
    auto shared = std::make_shared<spectrum::SharedRing>();
    // A fresh source starts at the same first sample as the one timed alone. Each block holds 1024
    // mono samples, hence two 512-sample chunks, and no other thread contends for this ring.
    TapSource tap(std::make_unique<MemorySource>(noise), shared);
    const double tap_ns = time_per_sample(tap);
    std::printf(
        "tap: %.2f ns per sample with chunk appends (decoder stand-in alone %.2f ns, so the "
        "tap adds %.2f ns; goal < 10 ns)\n",
        tap_ns, decoder_ns, tap_ns - decoder_ns);
    return sink == 0xdeadbeef;
}
