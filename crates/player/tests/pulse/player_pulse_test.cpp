// The player on the private PulseAudio: what reaches a sink's monitor.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "lumbra_audio/pulse_host.hpp"
#include "lumbra_audio_testing/private_pulse.hpp"
#include "lumbra_player/player.hpp"

namespace lumbra_player {
namespace {

using namespace std::chrono_literals;
using lumbra_audio_testing::Child;
using lumbra_audio_testing::OwnPulseServer;
using lumbra_audio_testing::pactl;
using lumbra_audio_testing::private_pulse;

constexpr std::uint32_t kRate = 44100;  // the decks' rate
constexpr double kTone = 0.3;           // amplitude of the 440 Hz tone
constexpr double kClick = 0.9;          // level of the clicks

// The files go in the private server's runtime directory, so a test has to require that server
// before calling this. The process id keeps parallel runs apart.
std::filesystem::path scratch(const std::string& name) {
    return std::filesystem::path(private_pulse()->runtime_dir) /
           (name + "-" + std::to_string(::getpid()));
}

// A 16-bit stereo WAV: the tone, and at every whole second k a click of k + 1 ms at kClick, so
// a click tells which second of the track is playing.
std::filesystem::path write_track(double seconds) {
    // The append returns a reference to the temporary path; auto copies it, so path does not
    // dangle.
    const auto path = scratch("clicks") += ".wav";
    const auto frames = static_cast<std::uint32_t>(seconds * kRate);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size counts what follows its first 8 bytes: 36 bytes of header and 4 bytes a frame.
    // For 20 seconds that is 882000 frames, so 3528036.
    u32(36 + frames * 4);
    out.write("WAVEfmt ", 8);
    // A 16 byte format block: PCM, two channels, the rate, bytes per second, 4 bytes a frame and
    // 16 bits a sample.
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(frames * 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::uint32_t second = i / kRate, into = i % kRate;
        double v = kTone * std::sin(2 * std::numbers::pi * 440.0 * i / kRate);
        // The click replaces the tone instead of adding to it, so the level stays at 0.9. Second 0
        // gets 44 samples, about 1 ms, and second 13 gets 617, about 14 ms.
        if (into < (second + 1) * kRate / 1000) v = kClick;
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
        u16(static_cast<std::uint16_t>(s));
        u16(static_cast<std::uint16_t>(s));
    }
    return path;
}

struct Click {
    std::size_t at;        // sample of the recording
    std::uint32_t second;  // which second of the track, from its length
};

// Takes each unbroken run at or above 0.6 as one click. That level is midway between the tone's
// peak of 0.3 and the click's 0.9, so the tone never reaches it and a click still does after small
// changes in level.
std::vector<Click> find_clicks(const std::vector<float>& samples) {
    std::vector<Click> clicks;
    std::size_t i = 0;
    while (i < samples.size()) {
        if (samples[i] < 0.6f) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < samples.size() && samples[end] >= 0.6f) ++end;
        // The length gives back the second: 617 samples are 13.99 ms, which rounds to 14 and means
        // second 13.
        const double ms = (end - i) * 1000.0 / kRate;
        clicks.push_back({i, static_cast<std::uint32_t>(std::lround(ms)) - 1});
        i = end;
    }
    return clicks;
}

// parec of one monitor, f32, into a file read back at the end as its left channel. Both channels
// are recorded: a server's own downmix to mono differs (PulseAudio averages the two, PipeWire
// adds them at -3 dB each), and the level that reached the sink is what is measured.
class Recorder {
  public:
    explicit Recorder(const std::string& source, const std::string& server = {})
        : path_(scratch("rec-" + source)) {
        std::vector<std::string> argv{"parec",
                                      "-d",
                                      source,
                                      "--format=float32le",
                                      "--rate=" + std::to_string(kRate),
                                      "--channels=2",
                                      "--latency-msec=20"};
        // Without this option parec uses its default server, so a test with a server of its own
        // has to pass the address.
        if (!server.empty()) argv.push_back("--server=" + server);
        auto child = Child::spawn(argv, path_.string());
        EXPECT_TRUE(child.has_value());
        if (child) child_.emplace(std::move(*child));
    }
    std::vector<float> stop() {
        // The interrupt ends parec, and the file is read after the process has gone, so the
        // recording is complete. The file is then deleted, so a recording can be read once.
        if (child_) child_->kill_and_wait(SIGINT);
        std::ifstream in(path_, std::ios::binary);
        std::vector<float> samples;
        // Reads one stereo frame at a time and keeps the left value; a frame cut short at the end
        // fails the read and is dropped.
        float frame[2];
        while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) samples.push_back(frame[0]);
        std::filesystem::remove(path_);
        return samples;
    }

  private:
    std::filesystem::path path_;
    std::optional<Child> child_;
};

// A sine of amplitude 0.3 gives about 0.212. Empty input gives 0 instead of dividing by zero.
double rms(std::span<const float> samples) {
    double sum = 0;
    for (float v : samples) sum += double(v) * v;
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

// The condition is tested before the clock, so it is tried at least once and again after the last
// sleep.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

Player spawn(const std::string& server) {
    // No check interval is given here, so the player runs with its default one.
    auto player = Player::spawn({std::make_shared<lumbra_audio::PulseHost>(server)});
    EXPECT_TRUE(player.has_value());
    return std::move(*player);
}

TEST(PlayerPulse, TheToneAndItsClicksReachTheMonitorAndASeekMovesThem) {
    LUMBRA_REQUIRE_PRIVATE_PULSE();
    const auto track = write_track(20);
    Player player = spawn(private_pulse()->server);
    ASSERT_TRUE(eventually([&] { return player.status().output == "DeckA"; }));
    Recorder recorder("deckA.monitor");
    // Gives the recorder time to start, so that the first click is not missed.
    std::this_thread::sleep_for(200ms);

    player.load(1, track.string(), 20.0, 0, true);
    ASSERT_TRUE(eventually([&] { return player.status().position > 0.5; }));
    const auto t0 = std::chrono::steady_clock::now();
    const double p0 = player.status().position;
    std::this_thread::sleep_for(2000ms);
    const double p1 = player.status().position;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::testing::Test::RecordProperty("position_seconds_per_second",
                                    std::to_string((p1 - p0) / elapsed));
    EXPECT_GT(p1, p0);

    player.seek(12.5);
    ASSERT_TRUE(eventually([&] { return player.status().position >= 12.5; }));
    // From 12.5 this plays to about 14.8, past the clicks of seconds 13 and 14.
    std::this_thread::sleep_for(2300ms);
    player.pause();
    // Lets audio that is already buffered reach the recording before it is stopped.
    std::this_thread::sleep_for(200ms);
    const std::vector<float> samples = recorder.stop();
    std::filesystem::remove(track);

    // The tone at its level between the clicks.
    const std::vector<Click> clicks = find_clicks(samples);
    ASSERT_GE(clicks.size(), 4u) << samples.size() << " samples recorded";
    // Half a second after the first click, and for a quarter of a second, there is just the tone:
    // the next click is a full second after the first.
    const std::size_t probe = clicks[0].at + kRate / 2;
    ASSERT_LT(probe + kRate / 4, samples.size());
    EXPECT_NEAR(rms(std::span(samples).subspan(probe, kRate / 4)), kTone / std::numbers::sqrt2,
                0.01);
    // Before the seek: seconds in order, a second apart; after it, 13 then 14.
    std::size_t jump = 0;
    while (jump + 1 < clicks.size() && clicks[jump + 1].second == clicks[jump].second + 1) ++jump;
    ASSERT_LT(jump + 2, clicks.size());
    // The spacing is judged by its median: on a loaded machine the null sink can underrun once,
    // which lengthens one interval without anything being wrong with the player.
    std::vector<double> spacing;
    for (std::size_t i = 0; i + 1 < clicks.size(); ++i) {
        // This interval spans the seek, so neither its length nor its numbering follows the rule.
        if (i == jump) continue;
        EXPECT_EQ(clicks[i + 1].second, clicks[i].second + 1);
        spacing.push_back(double(clicks[i + 1].at - clicks[i].at));
    }
    std::ranges::sort(spacing);
    ASSERT_FALSE(spacing.empty());
    // Two percent is 882 samples, or 20 ms in a second.
    EXPECT_NEAR(spacing[spacing.size() / 2], kRate, 0.02 * kRate);
    EXPECT_EQ(clicks[jump + 1].second, 13u);
}

TEST(PlayerPulse, ANewDefaultSinkTakesThePlayback) {
    LUMBRA_REQUIRE_PRIVATE_PULSE();
    const auto track = write_track(8);
    struct DefaultBack {
        // Runs when an assertion leaves the test early too. The server is shared, and the other
        // tests on it expect DeckA as the default.
        ~DefaultBack() { pactl({"set-default-sink", "deckA"}); }
    } back;
    Player player = spawn(private_pulse()->server);
    ASSERT_TRUE(eventually([&] { return player.status().output == "DeckA"; }));
    player.load(1, track.string(), 8.0, 0, true);
    ASSERT_TRUE(eventually([&] { return player.status().position > 1.0; }));
    // Listens on the second sink before the switch, so what it hears can be there only because
    // playback moved.
    Recorder recorder("deckB.monitor");
    std::this_thread::sleep_for(100ms);
    const double before = player.status().position;
    ASSERT_TRUE(pactl({"set-default-sink", "deckB"}));
    ASSERT_TRUE(eventually([&] { return player.status().output == "DeckB"; }));
    const double after = player.status().position;
    // Playback goes on between the two readings, so the margin covers the time the switch takes; a
    // restart from 0 can still fall inside it when the switch is quick.
    EXPECT_NEAR(after, before, 1.6);
    std::this_thread::sleep_for(1000ms);
    const std::vector<float> samples = recorder.stop();
    std::filesystem::remove(track);
    ASSERT_GT(samples.size(), kRate / 2);
    // The tone alone gives about 0.212 and silence gives 0. Taking the last half second leaves out
    // the quiet before the switch.
    EXPECT_GT(rms(std::span(samples).last(kRate / 2)), 0.15);
}

TEST(PlayerPulse, ASelectedSinkThatGoesAndComesBackIsFollowed) {
    LUMBRA_REQUIRE_PRIVATE_PULSE();
    const auto track = write_track(10);
    const std::vector<std::string> load{"load-module", "module-null-sink", "sink_name=own",
                                        "sink_properties=device.description=OwnSink"};
    auto loaded = pactl(load);
    ASSERT_TRUE(loaded && loaded->status == 0);
    // pactl prints the new module's index, which is needed to unload exactly this sink later.
    std::string module = loaded->out.substr(0, loaded->out.find('\n'));
    Player player = spawn(private_pulse()->server);
    ASSERT_TRUE(eventually([&] { return player.status().output == "DeckA"; }));
    player.load(1, track.string(), 10.0, 0, true);
    player.set_output("OwnSink");
    ASSERT_TRUE(eventually([&] { return player.status().output == "OwnSink"; }));
    // Unloading the module removes the sink under the playing stream, so the player has to fall
    // back to the default.
    ASSERT_TRUE(pactl({"unload-module", module}));
    ASSERT_TRUE(eventually([&] { return player.status().output == "DeckA"; }));
    loaded = pactl(load);
    ASSERT_TRUE(loaded && loaded->status == 0);
    // Loading again reports an index of its own, so the old one must not be used for the final
    // unload.
    module = loaded->out.substr(0, loaded->out.find('\n'));
    // The name was selected once, before the sink went away, so the return rests on the player
    // remembering it.
    ASSERT_TRUE(eventually([&] { return player.status().output == "OwnSink"; }));
    EXPECT_TRUE(player.status().playing);
    pactl({"unload-module", module});
    std::filesystem::remove(track);
}

TEST(PlayerPulse, PlaybackComesBackAfterTheServerRestarts) {
    LUMBRA_REQUIRE_PRIVATE_PULSE();
    // The test kills its server, so it starts one of its own instead of the one the other tests
    // share.
    auto server = OwnPulseServer::start();
    ASSERT_TRUE(server.has_value()) << server.error().full();
    const auto track = write_track(12);
    Player player = spawn(server->server());
    ASSERT_TRUE(eventually([&] { return player.status().output == "DeckA"; }));
    player.load(1, track.string(), 12.0, 0, true);
    ASSERT_TRUE(eventually([&] { return player.status().position > 1.0; }));
    server->kill();
    std::this_thread::sleep_for(1500ms);  // nothing may crash while it is gone
    ASSERT_TRUE(server->restart().has_value());
    // Started after the restart, because a recorder connected to the killed server would have lost
    // its connection.
    Recorder recorder("deckA.monitor", server->server());
    // Time for the player to reconnect. Even if playback had never paused it would be near 5.5 s
    // by now, well inside the 12 second track, so the track cannot have ended before the checks.
    std::this_thread::sleep_for(3000ms);
    const std::vector<float> samples = recorder.stop();
    std::filesystem::remove(track);
    ASSERT_GT(samples.size(), kRate / 2) << "nothing recorded";
    // The last half second is judged, so silence while the player was reconnecting does not count
    // against it.
    EXPECT_GT(rms(std::span(samples).last(kRate / 2)), 0.15);
    EXPECT_TRUE(player.status().playing);
}

}  // namespace
}  // namespace lumbra_player
