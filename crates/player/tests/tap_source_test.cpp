/*
 * Checks that TapSource hands on the samples of the source it wraps unchanged while feeding their
 * mono mix to a SharedRing in chunks of 512 frames. A MemorySource plays the decoder, the tests
 * read through the tap, and ring_contents then shows what reached the meters. The cases cover
 * channel counts, leftovers short of a chunk, a ring locked by someone else, a seek in mid-chunk
 * and meters running on a second thread.
 */
#include "lumbra_player/tap_source.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace lumbra_player {
namespace {

// A decoder stand-in: interleaved samples held in memory.
class MemorySource final : public Source {
  public:
    MemorySource(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate)
        : samples_(std::move(samples)), channels_(channels), rate_(rate) {}
    std::uint16_t channels() const override { return channels_; }
    std::uint32_t rate() const override { return rate_; }
    std::optional<double> total_duration() const override {
        return static_cast<double>(samples_.size()) / channels_ / rate_;
    }
    std::size_t read(std::span<float> out) override {
        // Near the end this returns fewer samples than asked for, then 0, which read_all takes as
        // the end of the source.
        const std::size_t n = std::min(out.size(), samples_.size() - at_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
        at_ += n;
        return n;
    }
    lumbra_common::Result<void> seek(double seconds) override {
        // The time is cut to a whole frame before it is multiplied by the channel count, so a seek
        // cannot land between the channels of one frame. A time past the end stops at the end, and
        // the next read returns 0.
        at_ = std::min(samples_.size(), static_cast<std::size_t>(seconds * rate_) * channels_);
        return {};
    }

  private:
    std::vector<float> samples_;
    std::uint16_t channels_;
    std::uint32_t rate_;
    std::size_t at_ = 0;
};

std::vector<float> random_samples(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> out(n);
    for (float& s : out) s = d(rng);
    return out;
}

// Copies both parts under the lock, oldest first, so a test can examine the result after the lock
// is released.
std::vector<float> ring_contents(spectrum::SharedRing& shared) {
    std::lock_guard lock(shared.mutex);
    const auto [older, newer] = shared.ring.newest(shared.ring.size());
    std::vector<float> out(older.begin(), older.end());
    out.insert(out.end(), newer.begin(), newer.end());
    return out;
}

// Reads the whole source in uneven pieces, as an output callback would.
std::vector<float> read_all(Source& source) {
    // 777 is odd and no multiple of 512, so stereo reads end in the middle of a frame and chunks
    // straddle reads.
    std::vector<float> out, piece(777);
    while (const std::size_t n = source.read(piece))
        out.insert(out.end(), piece.begin(), piece.begin() + n);
    return out;
}

TEST(TapSource, PassesSamplesOnUnchangedAndFeedsTheirMonoMixInWholeChunks) {
    struct Case {
        std::uint16_t channels;
        std::size_t frames;
    };
    // 1536 frames are exactly three chunks. 1300 and 1100 leave 276 and 76 frames that must not
    // show up. 20000 make 39 chunks, or 19968 frames, of which the ring keeps the newest 4096,
    // from frame 15872 on.
    const Case cases[] = {{1, 1536}, {2, 1536}, {2, 1300}, {3, 1100}, {2, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.frames << " frames");
        const auto decoded = random_samples(c.frames * c.channels, c.channels);
        auto shared = std::make_shared<spectrum::SharedRing>();
        TapSource tap(std::make_unique<MemorySource>(decoded, c.channels, 44100), shared);
        EXPECT_EQ(tap.channels(), c.channels);
        EXPECT_EQ(tap.rate(), 44100u);

        const auto played = read_all(tap);
        ASSERT_EQ(played.size(), decoded.size());
        // Compares the bytes, so even a change that float equality would overlook, such as the
        // sign of a zero, fails.
        EXPECT_EQ(std::memcmp(played.data(), decoded.data(), decoded.size() * sizeof(float)), 0);

        // Only whole chunks reach the ring, at most its capacity, the newest ones.
        const std::size_t chunked = c.frames / 512 * 512;
        const std::size_t kept = std::min(chunked, spectrum::ring_capacity);
        const auto ring = ring_contents(*shared);
        ASSERT_EQ(ring.size(), kept);
        for (std::size_t i = 0; i < kept; ++i) {
            const std::size_t frame = chunked - kept + i;
            float sum = 0;
            for (std::size_t ch = 0; ch < c.channels; ++ch) sum += decoded[frame * c.channels + ch];
            // Exact equality holds only if the tap rounds the same way: add the channels in order,
            // then divide once.
            ASSERT_EQ(ring[i], sum / static_cast<float>(c.channels)) << "frame " << frame;
        }
    }
}

TEST(TapSource, DropsWholeChunksWhileTheRingIsBusy) {
    // 4096 stereo frames, of which the test plays the first 2048: four chunks of 1024 samples
    // each.
    const auto decoded = random_samples(2 * 4096, 3);
    auto shared = std::make_shared<spectrum::SharedRing>();
    TapSource tap(std::make_unique<MemorySource>(decoded, 2, 48000), shared);
    std::vector<float> played(2 * 1024);

    // The first chunk gets in; the next two find the ring held by the meters.
    ASSERT_EQ(tap.read(std::span(played).first(1024)), 1024u);
    std::vector<float> out(played.begin(), played.begin() + 1024);
    {
        std::unique_lock meters(shared->mutex);
        // Runs on another thread because this one holds the lock. If read waited for it, get()
        // would never return, as the lock is released only after it.
        auto during = std::async(std::launch::async, [&] { return tap.read(played); });
        ASSERT_EQ(during.get(), 2048u);
    }
    out.insert(out.end(), played.begin(), played.end());
    ASSERT_EQ(tap.read(std::span(played).first(1024)), 1024u);  // the fourth gets in again
    out.insert(out.end(), played.begin(), played.begin() + 1024);

    EXPECT_EQ(out, std::vector<float>(decoded.begin(), decoded.begin() + 4096));
    const auto ring = ring_contents(*shared);
    // Chunks one and four are left, 512 frames each, so ring[512] is the mix of frame 1536, the
    // first of the fourth chunk.
    ASSERT_EQ(ring.size(), 1024u);
    EXPECT_EQ(ring[0], (decoded[0] + decoded[1]) / 2);
    EXPECT_EQ(ring[512], (decoded[2 * 1536] + decoded[2 * 1536 + 1]) / 2);
    EXPECT_EQ(shared->ring.rate(), 48000u);
}

TEST(TapSource, ASeekEmptiesTheChunk) {
    std::vector<float> decoded(44100);
    // Each sample holds its own index, so a value in the ring tells which position it came from.
    for (std::size_t i = 0; i < decoded.size(); ++i) decoded[i] = static_cast<float>(i);
    auto shared = std::make_shared<spectrum::SharedRing>();
    TapSource tap(std::make_unique<MemorySource>(decoded, 1, 44100), shared);
    std::vector<float> piece(300);
    tap.read(piece);
    ASSERT_TRUE(tap.seek(0.5).has_value());
    tap.read(piece);
    EXPECT_TRUE(ring_contents(*shared).empty());  // 600 samples, but no chunk of 512 after the seek
    // Now 600 samples have followed the seek: one chunk of 512, with 88 waiting for the next.
    tap.read(piece);
    const auto ring = ring_contents(*shared);
    ASSERT_EQ(ring.size(), 512u);
    EXPECT_EQ(ring.front(), 22050.0f);  // the chunk starts where the seek landed
}

TEST(TapSource, PlaysOnUnchangedWhileTheMetersReadTheRing) {
    // The tap on the output thread and the meters on theirs share only the ring's lock.
    const auto decoded = random_samples(2 * 200'000, 9);
    auto shared = std::make_shared<spectrum::SharedRing>();
    TapSource tap(std::make_unique<MemorySource>(decoded, 2, 44100), shared);
    std::atomic<bool> done = false;
    // A plain variable is enough: only the meters thread writes it, and the test reads it after
    // join().
    std::size_t largest = 0;
    std::jthread meters([&] {
        spectrum::Analyser analyser;
        while (!done) {
            spectrum::spectrum_bands(analyser, true, *shared);
            spectrum::peak_level(analyser, true, *shared);
            std::lock_guard lock(shared->mutex);
            largest = std::max(largest, shared->ring.size());
        }
    });
    const auto played = read_all(tap);
    // Must come before join(), since the meters loop ends only when it sees this flag.
    done = true;
    meters.join();
    // Only the played samples and the ring's limit are checked. Which chunks the ring received
    // depends on how often the meters held the lock.
    EXPECT_EQ(played, decoded);
    EXPECT_LE(largest, spectrum::ring_capacity);
}

}  // namespace
}  // namespace lumbra_player
