#include "lumbra_audio/spsc_ring.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace lumbra_audio {
namespace {

std::vector<float> counting(std::size_t from, std::size_t n) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), static_cast<float>(from));
    return v;
}

TEST(SpscRing, HoldsExactlyItsCapacity) {
    // The recorder's drop rule counts free slots of a ring of exactly rate x 60 samples, so the
    // capacity may not be rounded up to a power of two.
    SpscRing ring(7);
    EXPECT_EQ(ring.push(counting(0, 7)), 7u);
    EXPECT_EQ(ring.free_slots(), 0u);
    const float eighth = 8.0f;
    EXPECT_EQ(ring.push({&eighth, 1}), 0u);
    EXPECT_EQ(ring.available(), 7u);

    std::vector<float> out(10);
    ASSERT_EQ(ring.pop(out), 7u);
    out.resize(7);
    EXPECT_EQ(out, counting(0, 7));

    SpscRing big(48000 * 60);
    EXPECT_EQ(big.free_slots(), 2'880'000u);
}

TEST(SpscRing, RangesAcrossTheWrapComeInTwoSlices) {
    struct Case {
        std::size_t capacity, advance, fill;  // samples passed through first, then left waiting
        std::size_t read_first, read_second, write_first, write_second;
    };
    const Case cases[] = {
        {7, 0, 3, 3, 0, 4, 0},  // nothing wrapped yet
        {7, 5, 4, 2, 2, 3, 0},  // waiting samples wrap, free space does not
        {7, 2, 3, 3, 0, 2, 2},  // free space wraps
        {7, 7, 7, 7, 0, 0, 0},  // full, starting at slot 0 again
        {5, 4, 0, 0, 0, 1, 4},  // empty ring whose free space wraps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " advance " << c.advance
                                        << " fill " << c.fill);
        SpscRing ring(c.capacity);
        std::vector<float> scratch(c.advance);
        ASSERT_EQ(ring.push(counting(100, c.advance)), c.advance);
        ASSERT_EQ(ring.pop(scratch), c.advance);
        ASSERT_EQ(ring.push(counting(0, c.fill)), c.fill);

        const Slices<const float> waiting = ring.read_slices();
        EXPECT_EQ(waiting.first.size(), c.read_first);
        EXPECT_EQ(waiting.second.size(), c.read_second);
        std::vector<float> seen(waiting.first.begin(), waiting.first.end());
        seen.insert(seen.end(), waiting.second.begin(), waiting.second.end());
        EXPECT_EQ(seen, counting(0, c.fill));

        const Slices<float> free = ring.write_slices();
        EXPECT_EQ(free.first.size(), c.write_first);
        EXPECT_EQ(free.second.size(), c.write_second);
    }
}

TEST(SpscRing, SlicesWrittenInPlaceAreReadBackInOrder) {
    SpscRing ring(6);
    std::vector<float> scratch(4);
    ring.push(counting(0, 4));
    ring.pop(scratch);  // both indices now at slot 4
    Slices<float> free = ring.write_slices();
    ASSERT_EQ(free.first.size(), 2u);
    ASSERT_EQ(free.second.size(), 4u);
    free.first[0] = 1, free.first[1] = 2, free.second[0] = 3;
    ring.commit(3);
    std::vector<float> out(3);
    ASSERT_EQ(ring.pop(out), 3u);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3}));
}

TEST(SpscRing, RandomBurstsAcrossThreadsArriveSampleForSample) {
    // Counting values are exact in f32 below 2^24.
    constexpr std::size_t total = 10'000'000;
    SpscRing ring(4093);
    std::size_t mismatches = 0, received = 0;

    std::jthread consumer([&] {
        std::mt19937 rng(2);
        std::uniform_int_distribution<std::size_t> burst(1, 3000);
        std::vector<float> out(3000);
        while (received < total) {
            const std::size_t n = ring.pop(std::span(out).first(burst(rng)));
            for (std::size_t i = 0; i < n; ++i)
                if (out[i] != static_cast<float>(received + i)) ++mismatches;
            received += n;
            if (n == 0) std::this_thread::yield();
        }
    });

    std::mt19937 rng(1);
    std::uniform_int_distribution<std::size_t> burst(1, 3000);
    std::vector<float> in(3000);
    for (std::size_t sent = 0; sent < total;) {
        const std::size_t want = std::min(burst(rng), total - sent);
        std::iota(in.begin(), in.begin() + want, static_cast<float>(sent));
        const std::size_t n = ring.push(std::span(in).first(want));
        sent += n;
        if (n == 0) std::this_thread::yield();
    }
    consumer.join();
    EXPECT_EQ(received, total);
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace lumbra_audio
