// Takes on the private sound server: a recorded tone, and an input that goes away mid-take.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "lumbra_audio/pulse_host.hpp"
#include "lumbra_audio_testing/private_pulse.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_recorder/capture.hpp"
#include "lumbra_recorder/disk.hpp"
#include "support.hpp"

namespace lumbra_recorder {
namespace {

using namespace std::chrono_literals;
using lumbra_audio::Device;
using lumbra_audio::Direction;
using lumbra_audio_testing::Child;
using lumbra_audio_testing::pactl;
using lumbra_audio_testing::private_pulse;
using lumbra_audio_testing::run;

// Polls rather than sleeping a fixed time. The condition is tested before the clock, so one that
// already holds succeeds with no wait. Running out of time returns false and records no failure
// itself, which is why callers wrap it in ASSERT_TRUE.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Matches the whole name and takes the first hit. With no match it records a failure that does not
// stop the caller and hands back an empty Device.
Device find_input(lumbra_audio::Host& host, const std::string& name) {
    auto devices = host.devices(Direction::Input);
    EXPECT_TRUE(devices.has_value());
    if (devices)
        for (const Device& d : *devices)
            if (d.name == name) return d;
    ADD_FAILURE() << "no input named " << name;
    return {};
}

// The counters and the disk thread of one take.
struct Take {
    // Kept after the stream is built, because the tests read its shared `lost` flag and `dropped`
    // counter during and after the take.
    capture::StreamRequest request;
    // The disk thread gets these same shared objects. They are atomics because the test thread
    // sets `stop` and polls `frames` while the take runs.
    disk::DiskShares shares{std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<std::atomic<std::uint64_t>>(0),
                            std::make_shared<std::atomic<std::uint64_t>>(0)};
    // Declared before `stream`, so if a failed ASSERT leaves a test early the stream is destroyed
    // first and the disk thread's handle after it.
    std::unique_ptr<disk::DiskThread> disk;
    std::unique_ptr<lumbra_audio::InputStream> stream;

    // Wires one ring between two ends: the request hands it to the input stream, which fills it,
    // and the disk thread empties it into the writer. The disk thread starts before the stream
    // does, so a reader is in place when samples begin to arrive. Checks are EXPECT because
    // gtest's ASSERT macros cannot be used in a constructor.
    Take(lumbra_audio::Host& host, const Device& device, const std::filesystem::path& path) {
        auto config = host.default_config(device, Direction::Input);
        EXPECT_TRUE(config.has_value());
        auto ring = capture::take_ring(config->rate);
        request = {device, *config, std::make_shared<capture::Peaks>(config->channels),
                   std::make_shared<std::atomic<bool>>(false),
                   capture::Recording{ring, std::make_shared<std::atomic<std::uint64_t>>(0),
                                      std::make_shared<std::atomic<std::uint64_t>>(0), 0}};
        // The file has two channels whatever the device has, and takes the device's own rate, so
        // frames divided by that rate give seconds.
        auto writer = wav::WavWriter::create(path, 2, config->rate);
        EXPECT_TRUE(writer.has_value());
        disk = disk::DiskThread::start(ring, std::move(*writer), shares);
        auto built = capture::build_stream(host, request);
        EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().full());
        stream = std::move(*built);
        EXPECT_TRUE(stream->start().has_value());
    }

    // Returns the disk thread's result, which on success is the size of the finished file in
    // bytes.
    lumbra_common::Result<std::uint64_t> stop() {
        stream.reset();  // no producer remains before the stop
        shares.stop->store(true);
        return disk->join();
    }
};

class PulseTakeTest : public ::testing::Test {
  protected:
    void SetUp() override { LUMBRA_REQUIRE_PRIVATE_PULSE(); }
};

TEST_F(PulseTakeTest, ATenSecondTakeOfAToneHasItsLevelAndLength) {
    lumbra_audio::PulseHost host(private_pulse()->server);
    // PulseAudio gives a sink a monitor source that carries what is played to it, so a tone sent
    // to deckA comes back as this input.
    const Device monitor = find_input(host, "Monitor of DeckA");
    const auto rate = host.default_config(monitor, Direction::Input)->rate;
    const auto dir = testing::scratch_dir();
    // -6 dB as a linear factor: 10^(-6/20) is about 0.501.
    const double amplitude = std::pow(10.0, -6.0 / 20);
    const auto tone = dir / "tone.wav";
    // Twelve seconds of tone outlast the ten-second take with room for start-up, and the file is
    // made at the monitor's rate.
    auto made = run({"sox", "-n", "-r", std::to_string(rate), "-c", "2", "-b", "24", tone.string(),
                     "synth", "12", "sine", "1000", "vol", std::to_string(amplitude)});
    ASSERT_TRUE(made && made->status == 0);
    auto player = Child::spawn({"paplay", "-d", "deckA", tone.string()});
    ASSERT_TRUE(player.has_value());
    // paplay needs a moment to connect. A take begun before its stream is listed would open with
    // silence.
    ASSERT_TRUE(eventually([] {
        auto inputs = pactl({"list", "short", "sink-inputs"});
        return inputs && !inputs->out.empty();
    }));

    const auto path = dir / "take.wav";
    Take take(host, monitor, path);
    std::this_thread::sleep_for(10s);
    const auto size = take.stop();
    ASSERT_TRUE(size.has_value()) << size.error().full();
    player->kill_and_wait(SIGTERM);

    auto stream = lumbra_engine::fingerprint::open_wav_stream(path);
    ASSERT_TRUE(stream.has_value()) << stream.error().full();
    EXPECT_EQ(stream->channels(), 2);
    EXPECT_EQ(stream->bytes_per_sample(), 3);
    EXPECT_EQ(stream->sample_rate(), rate);
    const double seconds = static_cast<double>(stream->frames()) / rate;
    // The length comes from a sleep plus the time to start and stop the stream, hence the 0.3 s of
    // slack.
    EXPECT_NEAR(seconds, 10.0, 0.3);
    EXPECT_EQ(take.request.recording->dropped->load(), 0u);
    auto mono = lumbra_engine::fingerprint::read_frames(*stream, 0, stream->frames());
    ASSERT_TRUE(mono.has_value());
    // The steady middle: the tone plays from before the take to after it.
    double sum = 0;
    // Leaves out the first and last second. `mono` has one value per frame, so `rate` values make
    // one second and about eight seconds remain.
    const std::size_t from = rate, to = mono->size() - rate;
    ASSERT_GT(to, from);
    for (std::size_t i = from; i < to; ++i) sum += double{(*mono)[i]} * (*mono)[i];
    const double rms = std::sqrt(sum / static_cast<double>(to - from));
    // The RMS of a sine is its amplitude over the square root of 2, here about 0.354. The ratio is
    // put in decibels, so 0 means an exact match and 0.1 dB allows roughly 1.2 percent.
    EXPECT_NEAR(20 * std::log10(rms / (amplitude / std::numbers::sqrt2)), 0.0, 0.1);
}

TEST_F(PulseTakeTest, AVanishedInputIsReportedAndTheTakeSoFarReadsBack) {
    lumbra_audio::PulseHost host(private_pulse()->server);
    // The process id keeps the sink's name apart from that of another test process running at the
    // same time.
    const std::string name = "lumbra_rec_gone_" + std::to_string(::getpid());
    auto loaded = pactl({"load-module", "module-null-sink", "sink_name=" + name,
                         "sink_properties=device.description=" + name, "norewinds=1"});
    ASSERT_TRUE(loaded && loaded->status == 0);
    // pactl prints the index of the module it loaded, and unloading needs that index. Without a
    // newline, find gives npos and substr keeps the whole text.
    const std::string module = loaded->out.substr(0, loaded->out.find('\n'));
    const auto dir = testing::scratch_dir();
    const auto tone = dir / "tone.wav";
    ASSERT_EQ(run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(), "synth", "20",
                   "sine", "440", "vol", "0.3"})
                  ->status,
              0);
    auto player = Child::spawn({"paplay", "-d", name, tone.string()});
    ASSERT_TRUE(player.has_value());

    const auto path = dir / "take.wav";
    Take take(host, find_input(host, "Monitor of " + name), path);
    // At least one frame must be counted by the disk thread before the device goes, or there would
    // be no take to read back.
    ASSERT_TRUE(eventually([&] { return take.shares.frames->load() > 0; }));
    std::this_thread::sleep_for(500ms);

    // Read before the unload command runs, so the latency includes pactl's own run time as well as
    // the 5 ms polling step.
    const auto unloaded_at = std::chrono::steady_clock::now();
    ASSERT_EQ(pactl({"unload-module", module})->status, 0);
    ASSERT_TRUE(eventually([&] { return take.request.lost->load(); })) << "lost never set";
    const double latency_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - unloaded_at)
            .count();
    // The latency is put in the test report and printed, with no bound on it other than the 30 s
    // limit of the wait.
    RecordProperty("lost_ms", std::to_string(latency_ms));
    std::printf("lost %.1f ms after the unload began\n", latency_ms);

    // Nothing arrives once the device went: the disk thread's count stands still.
    std::this_thread::sleep_for(300ms);
    // The pause before this reading gives the disk thread time to empty the ring, and the second
    // reading 300 ms later must match.
    const std::uint64_t frames = take.shares.frames->load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(take.shares.frames->load(), frames);
    const auto size = take.stop();
    ASSERT_TRUE(size.has_value()) << size.error().full();
    // An 80-byte header, then 6 bytes a frame: two channels of 3 bytes. 48,000 frames would give
    // 288,080 bytes.
    EXPECT_EQ(*size, 80 + frames * 6);

    auto stream = lumbra_engine::fingerprint::open_wav_stream(path);
    ASSERT_TRUE(stream.has_value()) << stream.error().full();
    EXPECT_EQ(stream->frames(), frames);
    auto mono = lumbra_engine::fingerprint::read_frames(*stream, 0, stream->frames());
    ASSERT_TRUE(mono.has_value()) << mono.error().full();
}

}  // namespace
}  // namespace lumbra_recorder
