#include "lumbra_recorder/disk.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "capture_support.hpp"
#include "fingerprint/take_file.hpp"
#include "support.hpp"

namespace lumbra_recorder::disk {
namespace {

using lumbra_audio::SampleFormat;
using lumbra_engine::fingerprint::testing::take_bytes;
using lumbra_engine::fingerprint::testing::TakeOptions;
using testing::file_bytes;
using testing::Rig;
using testing::scratch_dir;
using wav::WavWriter;

// The test keeps its own copy of the pointers, so it can set stop and read the totals of the
// running thread.
DiskShares fresh_shares() {
    return {std::make_shared<std::atomic<bool>>(false),
            std::make_shared<std::atomic<std::uint64_t>>(0),
            std::make_shared<std::atomic<std::uint64_t>>(0)};
}

// A gate the test opens: the sink's first write waits on it, so the disk stands still.
struct Gate {
    // Guards both flags, and one condition variable announces both: entered tells the test that
    // the sink is in a write, open lets the sink go on.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false;
};

// The take's writer, held up in its first write until the gate opens.
struct HeldSink {
    WavWriter writer;
    std::shared_ptr<Gate> gate;

    lumbra_common::Result<void> write(std::span<const float> samples) {
        {
            std::unique_lock lock(gate->mutex);
            gate->entered = true;
            gate->changed.notify_all();
            // Once open is set the predicate holds at once, so later writes pass without waiting.
            gate->changed.wait(lock, [&] { return gate->open; });
        }
        return writer.write(samples);
    }
    lumbra_common::Result<void> update_header() { return writer.update_header(); }
    // The writer's finish can be called only on an rvalue, hence the move.
    lumbra_common::Result<std::uint64_t> finish() && { return std::move(writer).finish(); }
    std::uint64_t data_bytes() const { return writer.data_bytes(); }
};

// Each frame's value follows from its index, frame 10 being 0.01 and -0.01, so a lost or repeated
// frame shows in the file. Consecutive ranges join up: frames 0 to 9 and then 10 to 49 equal
// frames_of(0, 50).
std::vector<float> frames_of(std::size_t first, std::size_t count) {
    std::vector<float> out;
    for (std::size_t i = first; i < first + count; ++i) {
        const float x = static_cast<float>(i % 1000) / 1000.0f;
        out.push_back(x);
        out.push_back(-x);
    }
    return out;
}

TEST(DiskThread, FramesThatFindTheRingFullAreCountedAndMissing) {
    const auto path = scratch_dir() / "held.wav";
    Rig rig(2, SampleFormat::F32, 100);  // 50 frames
    auto gate = std::make_shared<Gate>();
    auto writer = WavWriter::create(path, 2, 48000);
    ASSERT_TRUE(writer.has_value());
    auto shares = fresh_shares();
    auto disk = DiskThread::start(rig.ring, HeldSink{std::move(*writer), gate}, shares);
    auto stream = rig.open(0);

    rig.push(frames_of(0, 10));
    {
        std::unique_lock lock(gate->mutex);
        // From here on the disk thread is known to be inside its first write, and it stays there
        // until the gate opens.
        gate->changed.wait(lock, [&] { return gate->entered; });
    }
    // The disk is writing the first 10 frames, which keep their slots until written; 40 more
    // fill the ring and the other 40 find it full.
    rig.push(frames_of(10, 80));
    EXPECT_EQ(rig.dropped->load(), 40u);
    {
        // Set under the mutex so that the sink cannot miss the change between testing the flag and
        // going to sleep.
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->changed.notify_all();
    stream.reset();  // no producer remains before the stop
    shares.stop->store(true);
    const auto size = disk->join();
    ASSERT_TRUE(size.has_value()) << size.error().full();

    // The 10 frames being written and the 40 that still fitted; the dropped ones are the newest.
    // At 6 bytes a frame the file has 80 + 300 = 380 bytes.
    const auto kept = frames_of(0, 50);
    TakeOptions o;
    o.rate = 48000;
    EXPECT_EQ(file_bytes(path), take_bytes(kept, o));
    EXPECT_EQ(*size, 80u + 50 * 6);
    EXPECT_EQ(shares.frames->load(), 50u);
    EXPECT_EQ(shares.bytes->load(), 80u + 50 * 6);
}

TEST(DiskThread, StoppingRightAfterABurstKeepsEverySample) {
    // The fixed seed repeats the same bursts on each run.
    std::mt19937 rng(42);
    for (int round = 0; round < 3; ++round) {
        // WavWriter::create refuses an existing file, so each round needs a directory that does
        // not yet hold this name.
        const auto path = scratch_dir() / "bursts.wav";
        Rig rig(2, SampleFormat::F32, 4096);
        auto writer = WavWriter::create(path, 2, 44100);
        ASSERT_TRUE(writer.has_value());
        auto shares = fresh_shares();
        auto disk = DiskThread::start(rig.ring, std::move(*writer), shares);
        auto stream = rig.open(0);
        std::vector<float> sent;
        // At most 1500 frames, or 3000 samples, which is below the ring's 4096; a burst larger
        // than the ring would wait for room forever.
        std::uniform_int_distribution<int> frames(1, 1500);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (int burst = 0; burst < 40; ++burst) {
            std::vector<float> samples(2 * static_cast<std::size_t>(frames(rng)));
            for (float& x : samples) x = value(rng);
            // The test is the producer: it waits for room so that nothing is dropped, and the
            // ring wraps many times.
            while (rig.ring->free_slots() < samples.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            rig.push(samples);
            sent.insert(sent.end(), samples.begin(), samples.end());
        }
        stream.reset();
        // Set right after the last burst, when samples may still be in the ring; the thread has to
        // drain them before it finishes.
        shares.stop->store(true);
        const auto size = disk->join();
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(rig.dropped->load(), 0u);
        TakeOptions o;
        o.rate = 44100;
        const std::string expected = take_bytes(sent, o);
        EXPECT_EQ(file_bytes(path), expected) << "round " << round;
        EXPECT_EQ(*size, expected.size());
        EXPECT_EQ(shares.frames->load(), sent.size() / 2);
    }
}

TEST(DiskThread, AFailedWriteEndsTheThreadWithTheError) {
    struct FailingSink {
        lumbra_common::Result<void> write(std::span<const float>) {
            return lumbra_common::fail(lumbra_common::os_error(ENOSPC));
        }
        lumbra_common::Result<void> update_header() { return {}; }
        // Reports success, so the error expected from join can come only from the failed write.
        lumbra_common::Result<std::uint64_t> finish() && { return 80; }
        std::uint64_t data_bytes() const { return 0; }
    };
    Rig rig(2, SampleFormat::F32, 64);
    auto shares = fresh_shares();
    auto disk = DiskThread::start(rig.ring, FailingSink{}, shares);
    auto stream = rig.open(0);
    rig.push(frames_of(0, 4));
    // stop was never set: the failed write alone has to end the thread, or this join would not
    // return.
    const auto result = disk->join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full(), "No space left on device (os error 28)");
    EXPECT_TRUE(disk->finished());
}

}  // namespace
}  // namespace lumbra_recorder::disk
