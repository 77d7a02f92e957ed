// The recorder on the private sound server, reached through the dispatcher as the page reaches it:
// the inputs listed, a take of a tone, a sink that goes away mid-take, the last handle dropped
// mid-take.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include "app_test_support.hpp"
#include "lumbra_app_lib/app_state.hpp"
#include "lumbra_app_lib/dispatcher.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/recorder_records.hpp"
#include "lumbra_audio/pulse_host.hpp"
#include "lumbra_audio_testing/private_pulse.hpp"
#include "lumbra_engine/recording.hpp"

namespace lumbra_app_lib {
namespace {

using namespace std::chrono_literals;
using lumbra_audio_testing::Child;
using lumbra_audio_testing::pactl;
using lumbra_audio_testing::private_pulse;
using lumbra_audio_testing::run;
using lumbra_recorder::Status;
using testing::call;
using testing::TempDir;

std::uint64_t le32(const std::string& bytes, std::size_t at) {
    std::uint64_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return v;
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The take's header states every byte of samples the file holds.
void expect_header_matches_size(const std::filesystem::path& path) {
    const std::string bytes = file_bytes(path);
    ASSERT_GE(bytes.size(), 80u);
    EXPECT_EQ(le32(bytes, 76) + 80, bytes.size());
    EXPECT_EQ(le32(bytes, 4) + 8, bytes.size());
    EXPECT_EQ((bytes.size() - 80) % 6, 0u);
}

Status await(const lumbra_recorder::Recorder& recorder,
             const std::function<bool(const Status&)>& ready) {
    const auto guard = std::chrono::steady_clock::now() + 20s;
    Status s = recorder.status();
    while (!ready(s) && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(5ms);
        s = recorder.status();
    }
    EXPECT_TRUE(ready(s)) << json_text(to_json(s));
    return s;
}

class RecordPulseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LUMBRA_REQUIRE_PRIVATE_PULSE();
        auto made = make_app_state(dir.path() / "library.db");
        ASSERT_TRUE(made);
        state = *made;
        // The process's own host, as start-up makes it; the test's PULSE_SERVER points it at the
        // private server.
        state->recorder = lumbra_recorder::Recorder::spawn().value();
        dispatcher.emplace(AppHandle(state, nullptr));
    }

    // A tone of `seconds` at 48 kHz playing into `sink` until the test ends.
    void play(const std::string& sink, int seconds) {
        const auto tone = dir.path() / ("tone-" + sink + ".wav");
        auto made = run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(), "synth",
                         std::to_string(seconds), "sine", "440", "vol", "0.3"});
        ASSERT_TRUE(made && made->status == 0);
        auto child = Child::spawn({"paplay", "-d", sink, tone.string()});
        ASSERT_TRUE(child.has_value());
        players.push_back(std::move(*child));
    }

    void open(const std::string& name) {
        EXPECT_EQ(
            call(*dispatcher, R"({"cmd":"record_open","args":{"name":)" + Json(name).dump() + "}}"),
            "ok null");
        const Status s = await(*state->recorder, [&](const Status& s) {
            return s.input == name || s.error.has_value();
        });
        ASSERT_EQ(s.input, name) << s.error.value_or("");
    }

    TempDir dir;
    std::shared_ptr<AppState> state;
    std::optional<Dispatcher> dispatcher;
    std::vector<Child> players;
};

TEST_F(RecordPulseTest, InputsAndATakeOfTenSeconds) {
    lumbra_audio::PulseHost host(private_pulse()->server);
    auto devices = host.devices(lumbra_audio::Direction::Input);
    ASSERT_TRUE(devices);
    std::optional<lumbra_audio::StreamConfig> monitor;
    for (const auto& d : *devices)
        if (d.name == "Monitor of DeckA")
            monitor = host.default_config(d, lumbra_audio::Direction::Input).value();
    ASSERT_TRUE(monitor);
    const std::string listed = call(*dispatcher, R"({"cmd":"record_inputs","args":{}})");
    EXPECT_NE(listed.find(R"({"name":"Monitor of DeckA","channels":)" +
                          std::to_string(monitor->channels) + R"(,"rate":)" +
                          std::to_string(monitor->rate) + "}"),
              std::string::npos)
        << listed;

    play("deckA", 14);
    open("Monitor of DeckA");
    const auto path = dir.path() / "Takes" / "ten.wav";
    state->recorder->start(path.string(), 0);
    await(*state->recorder, [](const Status& s) { return s.recording; });
    // Ten seconds of sound in the take, as the take counts them: a server may start delivering a
    // moment after the take starts (PipeWire wakes the monitor of a sink that has just begun to
    // play), which a wall-clock wait would count against the take.
    const Status ten = await(*state->recorder, [](const Status& s) {
        return !s.recording || (s.take && s.take->seconds >= 10.0);
    });
    ASSERT_TRUE(ten.recording) << ten.error.value_or("");
    state->recorder->stop();
    const Status s = await(*state->recorder, [](const Status& s) { return !s.recording; });
    EXPECT_EQ(s.error, std::nullopt);
    ASSERT_TRUE(s.take);
    // What was recorded until the stop reached the recorder, all of it kept, and the take ended
    // by the stop (not left running on).
    EXPECT_GE(s.take->seconds, ten.take->seconds);
    EXPECT_LT(s.take->seconds, ten.take->seconds + 5.0);
    EXPECT_EQ(s.take->dropped, 0u);

    expect_header_matches_size(path);
    auto stream = lumbra_engine::fingerprint::open_wav_stream(path);
    ASSERT_TRUE(stream.has_value()) << stream.error().full();
    EXPECT_EQ(stream->sample_rate(), monitor->rate);
    EXPECT_NEAR(static_cast<double>(stream->frames()) / monitor->rate, s.take->seconds, 0.3);
    auto frames = lumbra_engine::fingerprint::read_frames(*stream, 0, stream->frames());
    ASSERT_TRUE(frames.has_value()) << frames.error().full();

    EXPECT_EQ(call(*dispatcher, R"({"cmd":"record_close","args":{}})"), "ok null");
    await(*state->recorder, [](const Status& s) { return !s.input; });
}

TEST_F(RecordPulseTest, ASinkThatGoesAwayEndsTheTakeAndKeepsIt) {
    const std::string name = "lumbra_rec_shell_" + std::to_string(::getpid());
    auto loaded = pactl({"load-module", "module-null-sink", "sink_name=" + name,
                         "sink_properties=device.description=" + name, "norewinds=1"});
    ASSERT_TRUE(loaded && loaded->status == 0);
    const std::string module = loaded->out.substr(0, loaded->out.find('\n'));
    play(name, 20);
    open("Monitor of " + name);
    const auto path = dir.path() / "gone.wav";
    state->recorder->start(path.string(), 0);
    await(*state->recorder, [](const Status& s) { return s.take && s.take->bytes > 80; });
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(pactl({"unload-module", module})->status, 0);
    const Status s = await(*state->recorder, [](const Status& s) { return !s.recording; });
    ASSERT_TRUE(s.error);
    // A few seconds in: "…went away at 0:00:0N; the take is saved".
    const std::string head = "Monitor of " + name + " went away at 0:00:0";
    const std::string tail = "; the take is saved";
    EXPECT_TRUE(s.error->starts_with(head) && s.error->ends_with(tail) &&
                s.error->size() == head.size() + 1 + tail.size())
        << *s.error;
    EXPECT_EQ(s.input, std::nullopt);
    expect_header_matches_size(path);
}

TEST_F(RecordPulseTest, DroppingTheLastHandleFinishesTheTake) {
    play("deckA", 10);
    open("Monitor of DeckA");
    const auto path = dir.path() / "dropped.wav";
    state->recorder->start(path.string(), 0);
    await(*state->recorder, [](const Status& s) { return s.take && s.take->bytes > 80; });
    std::this_thread::sleep_for(1s);
    dispatcher.reset();
    state->recorder.reset();  // the last handle: the thread ends the take and is joined
    expect_header_matches_size(path);
    EXPECT_GT(std::filesystem::file_size(path), 80u + 6 * 48000 / 2);
}

}  // namespace
}  // namespace lumbra_app_lib
