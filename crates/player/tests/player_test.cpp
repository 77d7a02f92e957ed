/*
 * Drives the player through a fake audio host, with generated tone files as tracks. Commands act
 * on another thread, so a test sends one, polls the status until the effect shows, and then
 * compares; where nothing should change it sleeps for several wakes and compares the whole status.
 * The fake host consumes audio when a test pulls it, which makes the tests the clock of playback.
 * The switching tests alter the host's devices while the player runs and judge the result by the
 * output name, the position and the number of streams opened.
 */
#include "lumbra_player/player.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "lumbra_audio/fake_host.hpp"
#include "lumbra_audio_testing/process.hpp"
#include "lumbra_player/output.hpp"

namespace lumbra_player {
namespace {

using lumbra_audio::BufferRange;
using lumbra_audio::Direction;
using lumbra_audio::FakeHost;
using lumbra_audio::StreamConfig;
using namespace std::chrono_literals;

constexpr auto kCheck = 50ms;  // the device check interval the tests run with

// The directory is shared by test processes running at the same time and is kept afterwards, so
// later calls find the tones already there.
std::filesystem::path test_dir() {
    const char* base = std::getenv("LUMBRA_TEST_TMP");
    auto dir = std::filesystem::path(base ? base : "/tmp") / "player-fixtures";
    std::filesystem::create_directories(dir);
    return dir;
}

// A stereo 48 kHz tone of the given length, made once per run. Test processes run in parallel,
// so each makes its own temporary file and the rename decides.
std::string tone(double seconds) {
    // The length in whole milliseconds names the file: tone(0.5) gives tone-500.wav. Lengths that
    // differ by less than a millisecond can share one file.
    const auto path = test_dir() / ("tone-" + std::to_string(int(seconds * 1000)) + ".wav");
    if (!std::filesystem::exists(path)) {
        // The process id keeps parallel writers apart, and the name must still end in .wav because
        // ffmpeg picks the container from the extension.
        const auto tmp = path.string() + "." + std::to_string(::getpid()) + ".part.wav";
        auto made = lumbra_audio_testing::run(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), "-ac", "2",
             "-c:a", "pcm_s16le", tmp});
        EXPECT_TRUE(made && made->status == 0);
        // Both names are in one directory, so the rename replaces the target in one step and
        // another process sees either no file or a complete one.
        std::filesystem::rename(tmp, path);
    }
    return path.string();
}

// Waits (bounded, not timed) until the player's status satisfies `done`.
bool wait_until(const Player& player, const std::function<bool(const Status&)>& done,
                std::chrono::milliseconds limit = 30s) {
    // The limit is there to stop a hung test, not to measure speed; a steady clock keeps it right
    // if the system time is changed.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done(player.status())) return true;
        std::this_thread::sleep_for(2ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done(player.status());
}

// Several of the audio thread's 30 ms wakes.
void settle() {
    // Used where there is no status change to wait for, mostly before checking that nothing
    // happened. 150 ms spans about five wakes.
    std::this_thread::sleep_for(150ms);
}

// The two flags say output yes, input no; the microphone in the listing test has them reversed.
// Stereo at 48 kHz matches the generated tones.
FakeHost::DeviceSpec output_device(std::string id, std::optional<std::string> name,
                                   std::optional<BufferRange> range = std::nullopt) {
    return {std::move(id), std::move(name), true, false,
            StreamConfig{2, 48000, lumbra_audio::SampleFormat::F32, range}};
}

// The host is shared with the player, so a test can add, remove or refuse devices while the audio
// thread is using it.
struct Rig {
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::optional<Player> player;

    // Without devices the host starts empty, for tests that bring their own or want the opening to
    // fail.
    explicit Rig(bool with_devices = true) {
        if (with_devices) {
            host->add_device(output_device("a", "Speakers"));
            host->add_device(output_device("b", "Headphones"));
            host->set_default(Direction::Output, "a");
        }
    }
    // Returns once the first attempt to open an output has either succeeded or failed, so tests
    // begin from a settled status. The reference points into the optional and ends with it.
    Player& start() {
        auto spawned = Player::spawn({host, kCheck});
        EXPECT_TRUE(spawned);
        player = std::move(*spawned);
        EXPECT_TRUE(wait_until(
            *player, [&](const Status& s) { return s.output.has_value() || s.error.has_value(); }));
        return *player;
    }
    // Pulls until the status position reaches `seconds` (the decoder may lag behind at first).
    void play_to(double seconds) {
        // The predicate itself pulls, since without pulls the position would stand still. Each
        // poll takes 480 frames, 10 ms at 48 kHz, so reaching 0.4 s needs about 40 of them. It
        // also stops at the item's end, and after the time limit it returns without failing the
        // test, so callers check the status themselves.
        wait_until(*player, [&](const Status& s) {
            host->pull(480);
            return s.position >= seconds || s.ended;
        });
    }
    // The count includes the stream opened by start() and does not drop when one closes, so tests
    // compare it with an earlier reading.
    std::size_t opens() const { return host->opened().size(); }
};

TEST(PlayerStates, AMissingFileFailsTheLoadAndLeavesEverythingElse) {
    Rig rig;
    Player& player = rig.start();
    player.load(7, "/nonexistent/track.flac", 200.0, 0, true);
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.error.has_value(); }));
    Status failed = player.status();
    EXPECT_EQ(failed.trackId, 7);
    EXPECT_EQ(failed.recordingId, std::nullopt);
    EXPECT_FALSE(failed.playing);
    EXPECT_EQ(failed.position, 0);
    // The 200 seconds handed to load must not show: a failed item has no duration.
    EXPECT_EQ(failed.duration, std::nullopt);
    EXPECT_FALSE(failed.ended);
    // Just the end is compared, which leaves the front of the message free to name the file.
    EXPECT_TRUE(failed.error->ends_with("No such file or directory (os error 2)")) << *failed.error;
    EXPECT_EQ(failed.output, "Speakers");

    // With a failed item there is nothing to seek in or play, so all three commands have to leave
    // the complete status as it was, error included.
    player.seek(3);
    player.play();
    player.toggle();
    settle();
    EXPECT_EQ(player.status(), failed);

    // The next good load clears the error.
    player.load(8, tone(1), 1.0, 0, false);
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.trackId == 8; }));
    EXPECT_EQ(player.status().error, std::nullopt);
}

// Goes from recording to track and back to recording, so each id is seen to push out the other. A
// load that set its own id without clearing the other would leave both present.
TEST(PlayerStates, TheKindOfLoadSetsOneIdAndClearsTheOther) {
    Rig rig;
    Player& player = rig.start();
    player.load_recording(3, tone(1), std::nullopt, 0, false);
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.recordingId == 3; }));
    EXPECT_EQ(player.status().trackId, std::nullopt);
    player.load(4, tone(1), 1.0, 0, false);
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.trackId == 4; }));
    EXPECT_EQ(player.status().recordingId, std::nullopt);
    // A failed load of a recording is a recording too.
    player.load_recording(5, "/nonexistent.wav", 1.0, 0, false);
    // The id appears although the file could not be opened, so a caller can tell which item
    // failed.
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.recordingId == 5; }));
    EXPECT_EQ(player.status().trackId, std::nullopt);
}

TEST(PlayerStates, AStartSeeksOnlyWhenPositive) {
    struct Case {
        double start;
        double position;
    };
    Rig rig;
    Player& player = rig.start();
    std::int64_t id = 0;
    // Zero, a negative start and NaN all begin at 0; NaN compares false with everything, so it
    // does not count as positive. Just the last case moves, to 0.5.
    for (const Case c : {Case{0, 0}, Case{-2, 0}, Case{NAN, 0}, Case{0.5, 0.5}}) {
        SCOPED_TRACE(c.start);
        // A new id for each case keeps the wait below from being met by the status the previous
        // case left.
        player.load(++id, tone(1), 1.0, c.start, false);
        ASSERT_TRUE(wait_until(player, [&](const Status& s) { return s.trackId == id; }));
        settle();
        rig.host->pull(4800);  // paused: nothing is consumed
        settle();
        const Status s = player.status();
        EXPECT_FALSE(s.playing);
        EXPECT_DOUBLE_EQ(s.position, c.position);
        EXPECT_FALSE(s.ended);
    }
}

TEST(PlayerStates, TogglePlayAndPauseFollowTheQueue) {
    Rig rig;
    Player& player = rig.start();
    // Nothing queued: no change at all.
    const Status idle = player.status();
    // The snapshot taken before these commands is compared as a whole, so a playing flag set with
    // an empty queue would be caught.
    player.toggle();
    player.play();
    settle();
    EXPECT_EQ(player.status(), idle);
    // Pause on an empty queue, then a load with play plays.
    player.pause();
    player.load(1, tone(2), 2.0, 0, true);
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.trackId == 1 && s.playing; }));
    rig.play_to(0.2);
    player.toggle();
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return !s.playing; }));
    const double paused_at = player.status().position;
    EXPECT_GT(paused_at, 0.19);
    // 4800 frames are 0.1 s. If the pause did not hold, the position would go from about 0.2 to
    // about 0.3, which the exact comparison below would catch.
    rig.host->pull(4800);
    settle();
    EXPECT_EQ(player.status().position, paused_at);
    player.toggle();
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.playing; }));
    player.pause();
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return !s.playing; }));
    player.play();
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.playing; }));
}

TEST(PlayerStates, SeeksClampAndAnEndedItemIgnoresThem) {
    Rig rig;
    Player& player = rig.start();
    player.load(1, tone(1), 1.0, 0, true);
    rig.play_to(0.3);
    // A negative target and NaN both go to the start of the item instead of being ignored.
    for (const double target : {-5.0, double(NAN)}) {
        // Moving to 0.6 first means that a reading below 0.1 can come from the second seek alone.
        // These waits do not pull, so playback cannot shift the position either.
        player.seek(0.6);
        ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.position >= 0.6; }));
        player.seek(target);
        ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.position < 0.1; }));
    }
    player.seek(0.75);
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.position >= 0.75; }));
    // The target lies beyond the one second tone on purpose: play_to then returns because the item
    // has ended.
    rig.play_to(2.0);  // to the end
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.ended; }));
    const Status ended = player.status();
    EXPECT_FALSE(ended.playing);
    // An ended item shows exactly the duration given to load, not the last position read before
    // the end.
    EXPECT_EQ(ended.position, 1.0);
    // Once ended, neither a seek nor play nor toggle brings the item back; it takes a new load.
    player.seek(0.2);
    player.play();
    player.toggle();
    settle();
    EXPECT_EQ(player.status(), ended);
}

// Positions past the item's end, by a seek or a start, paused or playing, read as its length at
// most: the status never shows a place the item does not have.
TEST(PlayerStates, PositionsAreClampedToTheItemsLength) {
    struct Case {
        double start;
        bool play;
        double seek;  // NaN: none
    };
    // Huge and infinite values are tried as a start and as a seek, and 1.5 lies just past the one
    // second tone. The case starting at 0.5 is the one that plays, so there the clamp is tested on
    // a moving position.
    const Case cases[] = {
        {9.2e12, false, NAN}, {1e300, false, NAN},  {INFINITY, false, NAN}, {0, false, 9.2e12},
        {0, false, 1e300},    {0, false, INFINITY}, {0.5, true, 9.2e12},    {0, false, 1.5},
    };
    Rig rig;
    Player& player = rig.start();
    std::int64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " " << c.play << " " << c.seek);
        player.load(++id, tone(1), 1.0, c.start, c.play);
        ASSERT_TRUE(wait_until(player, [&](const Status& s) { return s.trackId == id; }));
        // Read as soon as the new id shows, so the first status of the item has to be clamped
        // already, before any later wake could correct it.
        EXPECT_LE(player.status().position, 1.0);
        if (!std::isnan(c.seek)) player.seek(c.seek);
        // Several wakes, each reading the queue's position; the output pulls meanwhile.
        for (int i = 0; i < 3; ++i) {
            rig.host->pull(480);
            settle();
            const Status s = player.status();
            EXPECT_GE(s.position, 0.0);
            EXPECT_LE(s.position, 1.0);
        }
    }
}

TEST(PlayerStates, AnItemWithoutDurationEndsAtItsLastReading) {
    Rig rig;
    Player& player = rig.start();
    player.load(1, tone(0.5), std::nullopt, 0, true);
    rig.play_to(5.0);
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.ended; }));
    const Status s = player.status();
    EXPECT_FALSE(s.playing);
    // Without a duration the end takes the last position a wake happened to read. Polls pull 10 ms
    // about every 2 ms and wakes are 30 ms apart, so that reading can trail by some 0.15 s: 0.5
    // may show as 0.35, and 0.3 leaves some room.
    EXPECT_GT(s.position, 0.3);
    // The tiny addition allows for rounding; the position must not pass the real length of the
    // file.
    EXPECT_LE(s.position, 0.5 + 1e-9);
}

TEST(PlayerStates, TwoLoadsInARowDescribeOnlyTheSecond) {
    Rig rig;
    Player& player = rig.start();
    // The first load differs from the second in kind, duration, start and play flag. Anything left
    // over would show as track 1, 2.0 seconds, position 1.5 or a playing status.
    player.load(1, tone(2), 2.0, 1.5, true);
    player.load_recording(2, tone(1), 1.0, 0.25, false);
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.recordingId == 2; }));
    settle();
    const Status s = player.status();
    EXPECT_EQ(s.trackId, std::nullopt);
    EXPECT_EQ(s.duration, 1.0);
    EXPECT_FALSE(s.playing);
    EXPECT_DOUBLE_EQ(s.position, 0.25);
}

TEST(PlayerStates, NoOutputDeviceFailsTheRun) {
    Rig rig(false);
    Player& player = rig.start();
    EXPECT_EQ(player.status().error, "audio output failed: no audio output device");
    player.load(1, tone(1), 1.0, 0, true);
    settle();
    // A default status with just the error added: the load after the failure must leave no id,
    // duration or playing flag behind.
    Status expected;
    expected.error = "audio output failed: no audio output device";
    EXPECT_EQ(player.status(), expected);
}

TEST(PlayerStates, TheLastHandleEndsTheAudioThread) {
    auto count_threads = [] {
        std::size_t n = 0;
        // Linux lists one entry here for each thread of the process.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            (void)entry;
            ++n;
        }
        return n;
    };
    const std::size_t before = count_threads();
    {
        Rig rig;
        Player& player = rig.start();
        Player copy = player;
        copy.load(1, tone(1), 1.0, 0, true);
        ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.playing; }));
        // This empties the optional that player refers to, so from here on the copy is the one
        // handle that may be used.
        rig.player.reset();
        EXPECT_EQ(copy.status().trackId, 1);  // a copy keeps it going
    }
    // Counted straight after the block with no waiting, so the audio thread has to be gone by the
    // time the last handle's destructor returns.
    EXPECT_EQ(count_threads(), before);
}

// The queue converts rate and channels to the device's: the tone keeps its pitch and the
// position counts the source's seconds.
TEST(PlayerStates, TheToneKeepsItsPitchOnDevicesOfOtherFormats) {
    struct Case {
        std::uint16_t channels;
        std::uint32_t rate;
    };
    for (const Case c : {Case{1, 44100}, Case{2, 48000}, Case{6, 96000}, Case{2, 22050}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
        Rig rig(false);
        rig.host->add_device(
            {"a", "Speakers", true, false,
             StreamConfig{c.channels, c.rate, lumbra_audio::SampleFormat::F32, std::nullopt}});
        rig.host->set_default(Direction::Output, "a");
        Player& player = rig.start();
        player.load(1, tone(2), 2.0, 0, true);
        ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.playing; }));
        settle();  // the decoder runs ahead
        std::vector<float> mono;
        // Collects one second of the device's audio. The first channel of each frame is enough,
        // because the tone is the same on both source channels.
        while (mono.size() < c.rate) {
            const auto pulled = rig.host->pull(c.rate / 10);
            // One stream is open, so a pull gives one buffer.
            ASSERT_EQ(pulled.size(), 1u);
            for (std::size_t i = 0; i < pulled[0].size(); i += c.channels) {
                mono.push_back(pulled[0][i]);
            }
            std::this_thread::sleep_for(30ms);  // a third of real time: the decoder keeps up
        }
        // Within the second pulled: skip the start, count rising zero crossings over 0.5 s.
        std::size_t rising = 0;
        // At 48 kHz the window runs from sample 12000 to 36000. Half a second of 440 Hz has 220
        // rising crossings, and the margin of 2 covers the window's edges. If the rate were not
        // converted, a 96 kHz device would play the tone twice as fast and give about 440.
        const std::size_t from = c.rate / 4, to = from + c.rate / 2;
        for (std::size_t i = from + 1; i < to; ++i) rising += mono[i - 1] < 0 && mono[i] >= 0;
        EXPECT_NEAR(double(rising), 220.0, 2.0);
        // One second was pulled from the device, so about one second of the source must have
        // passed whatever the device's rate.
        ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.position > 0.9; }));
        EXPECT_LT(player.status().position, 1.1);
    }
}

TEST(Outputs, TheBufferRuleClampsIntoTheRange) {
    struct Case {
        std::optional<BufferRange> range;
        std::uint32_t frames;
    };
    // The wanted size is 2048: a range that contains it leaves it alone, 4096 to 8192 raises it to
    // 4096 and 64 to 512 lowers it to 512. With no range the size is 1024. A reversed range gives
    // its first bound, 3000; std::clamp is undefined for such bounds, so the rule must not pass
    // them to it as they are.
    for (const Case& c : {Case{BufferRange{256, 4096}, 2048}, Case{BufferRange{4096, 8192}, 4096},
                          Case{BufferRange{64, 512}, 512}, Case{std::nullopt, 1024},
                          Case{BufferRange{3000, 1000}, 3000}}) {
        FakeHost host;
        host.add_device(output_device("a", "Speakers", c.range));
        host.set_default(Direction::Output, "a");
        auto opened = open_output(
            host, std::nullopt, [](std::span<float>) {}, [](const lumbra_audio::StreamError&) {});
        ASSERT_TRUE(opened);
        ASSERT_EQ(host.opened().size(), 1u);
        EXPECT_EQ(host.opened()[0].buffer_frames, c.frames);
    }
}

TEST(Outputs, NamesAreListedInHostOrderAndTheFirstOfTwoIsOpened) {
    FakeHost host;
    host.add_device(output_device("x", "Same"));
    // A device without a name cannot be chosen by name, so the list leaves it out, as it does the
    // microphone.
    host.add_device(output_device("nameless", std::nullopt));
    host.add_device(output_device("y", "Same"));
    host.add_device({"mic", "Mic", false, true, {}});
    // The default is the second device called Same, so opening x shows that the name was looked up
    // and the first match taken.
    host.set_default(Direction::Output, "y");
    EXPECT_EQ(output_names(host), (std::vector<std::string>{"Same", "Same"}));
    auto opened = open_output(
        host, "Same", [](std::span<float>) {}, [](const lumbra_audio::StreamError&) {});
    ASSERT_TRUE(opened);
    EXPECT_EQ(host.opened().back().device_id, "x");
    // A refused stream falls back to the default device's defaults and keeps the first name.
    host.fail_open("x", true);
    opened = open_output(
        host, "Same", [](std::span<float>) {}, [](const lumbra_audio::StreamError&) {});
    ASSERT_TRUE(opened);
    EXPECT_EQ(host.opened().back().device_id, "");
    EXPECT_EQ(opened->name, "Same");
    // The named device is still refused, so with the default refused too there is nothing left to
    // open and the call fails.
    host.fail_default_open(true);
    EXPECT_FALSE(open_output(
        host, "Same", [](std::span<float>) {}, [](const lumbra_audio::StreamError&) {}));
    host.fail_listing(true);
    // A failed listing gives an empty list, the same as a host without devices.
    EXPECT_TRUE(output_names(host).empty());
    EXPECT_EQ(Player::outputs(std::make_shared<FakeHost>()), std::vector<std::string>{});
}

TEST(OutputSwitch, TheDefaultDeviceIsFollowedAtTheSamePlace) {
    Rig rig;
    Player& player = rig.start();
    player.load(1, tone(2), 2.0, 0, true);
    rig.play_to(0.4);
    rig.host->set_default(Direction::Output, "b");
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.output == "Headphones"; }));
    const Status s = player.status();
    EXPECT_TRUE(s.playing);
    // Nothing pulls during the wait, so the position should still be near 0.4. A restart from 0
    // falls below the range and a skip ahead falls above it.
    EXPECT_GE(s.position, 0.4);
    EXPECT_LT(s.position, 0.6);
    EXPECT_EQ(rig.host->opened().back().device_id, "b");
    // The old stream must be closed, not left open beside the new one.
    EXPECT_EQ(rig.host->live_streams(), 1u);
}

TEST(OutputSwitch, ASelectionIsFollowedAwayAndBack) {
    Rig rig;
    Player& player = rig.start();
    player.load(1, tone(2), 2.0, 0, false);
    player.set_output("Headphones");
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.output == "Headphones"; }));
    // The selection outlives its device: the player falls back to the default now and returns to
    // Headphones below without a second set_output.
    rig.host->vanish("b");
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.output == "Speakers"; }));
    rig.host->add_device(output_device("b", "Headphones"));
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.output == "Headphones"; }));
    // Three switches have happened since the load, and none of them may start a paused item.
    EXPECT_FALSE(player.status().playing);
}

TEST(OutputSwitch, AnUnknownSelectionOpensTheDefaultOnce) {
    Rig rig;
    Player& player = rig.start();
    const std::size_t before = rig.opens();
    player.set_output("Nowhere");
    // The output name stays Speakers throughout, so the number of streams opened is what shows
    // that the command was handled.
    ASSERT_TRUE(wait_until(player, [&](const Status&) { return rig.opens() == before + 1; }));
    EXPECT_EQ(rig.host->opened().back().device_id, "a");
    // Four check intervals. The wanted name still differs from the open device, and a check that
    // compared just those two would open the default again each time.
    std::this_thread::sleep_for(4 * kCheck);
    EXPECT_EQ(rig.opens(), before + 1);
    EXPECT_EQ(player.status().output, "Speakers");
}

TEST(OutputSwitch, SelectingTheDeviceInUseReloadsAtTheSamePlace) {
    struct Case {
        const char* name;
        bool play;
    };
    for (const Case c : {Case{"playing", true}, Case{"paused", false}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Player& player = rig.start();
        player.load(1, tone(2), 2.0, 0.7, c.play);
        if (c.play) rig.play_to(0.9);
        ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.position >= 0.7; }));
        settle();
        // Pausing gives a position that stands still to compare with; playback resumes before the
        // output is chosen.
        if (c.play) player.pause();
        ASSERT_TRUE(wait_until(player, [](const Status& s) { return !s.playing; }));
        const double at = player.status().position;
        if (c.play) player.play();
        const std::size_t before = rig.opens();
        player.set_output("Speakers");
        // Choosing the device already in use still opens a new stream, and the count is the
        // visible sign of it.
        ASSERT_TRUE(wait_until(player, [&](const Status&) { return rig.opens() == before + 1; }));
        settle();
        const Status s = player.status();
        EXPECT_EQ(s.playing, c.play);
        // A paused item must return to exactly the same position, while a playing one may be off
        // by 0.05 s.
        EXPECT_NEAR(s.position, at, c.play ? 0.05 : 0.0);
        EXPECT_FALSE(s.ended);
    }
}

TEST(OutputSwitch, AnEndedOrFailedItemIsNotReloaded) {
    Rig rig;
    Player& player = rig.start();
    player.load(1, tone(0.5), 0.5, 0, true);
    rig.play_to(1.0);
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.ended; }));
    const Status ended = player.status();
    player.set_output("Headphones");
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.output == "Headphones"; }));
    settle();
    // Spelled out field by field: compared with the ended status, the output name alone has
    // changed. The settle before it gives an unwanted reload time to show.
    EXPECT_EQ(player.status(), (Status{ended.trackId, std::nullopt, false, 0.5, 0.5, true,
                                       std::nullopt, "Headphones"}));
    player.load(2, "/nonexistent.mp3", 1.0, 0, true);
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.error.has_value(); }));
    player.set_output("Speakers");
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.output == "Speakers"; }));
    settle();
    // Reloading the failed item or clearing it on a switch would lose the error, so it has to
    // survive.
    EXPECT_TRUE(player.status().error.has_value());
    EXPECT_FALSE(player.status().playing);
}

TEST(OutputSwitch, AFailedSwitchChangesNothingAndIsNotRetried) {
    Rig rig;
    Player& player = rig.start();
    player.load(1, tone(2), 2.0, 0, false);
    ASSERT_TRUE(wait_until(player, [](const Status& s) { return s.trackId == 1; }));
    settle();
    const Status before = player.status();
    const std::size_t opens = rig.opens();
    rig.host->fail_open("b", true);
    // With the new device and the default both refused, the switch has no way to succeed.
    rig.host->fail_default_open(true);
    ::testing::internal::CaptureStderr();
    rig.host->set_default(Direction::Output, "b");
    // At 50 ms a check this is 1.5 s, or about thirty checks. A retry at each would print the
    // message again and again, and the exact comparison below accepts it once.
    std::this_thread::sleep_for(30 * kCheck);  // many checks, on a loaded machine too
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed,
              "switching audio output failed: open the default output: refused by the test\n")
        << printed;
    // The old stream keeps serving the paused item, so the status still names the first device and
    // shows no error.
    EXPECT_EQ(player.status(), before);
    EXPECT_EQ(rig.opens(), opens);
}

TEST(OutputSwitch, AStreamReportedFailedIsReopenedAtTheNextCheck) {
    Rig rig;
    Player& player = rig.start();
    player.load(1, tone(2), 2.0, 0, true);
    rig.play_to(0.3);
    const std::size_t opens = rig.opens();
    // The device goes and comes back under the same name before the check sees it gone.
    rig.host->vanish("a");
    rig.host->add_device(output_device("a", "Speakers"));
    // The device list looks the same as before, so comparing names would find nothing to do; the
    // reopening has to come from the failure the stream reported.
    ASSERT_TRUE(wait_until(player, [&](const Status&) { return rig.opens() == opens + 1; }));
    settle();
    EXPECT_EQ(rig.host->opened().back().device_id, "a");
    EXPECT_TRUE(player.status().playing);
    const double at = player.status().position;
    // Pulling another 0.1 s shows that the new stream really draws from the queue, not just that
    // it was opened.
    rig.play_to(at + 0.1);
    EXPECT_GT(player.status().position, at);
}

}  // namespace
}  // namespace lumbra_player
