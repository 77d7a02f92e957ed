// The recorder's JSON forms, its events over scripted readings, and the input commands through
// the dispatcher with a recorder on a scripted host.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "lumbra_app_lib/app_state.hpp"
#include "lumbra_app_lib/dispatcher.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/record_events.hpp"
#include "lumbra_app_lib/recorder_records.hpp"
#include "lumbra_audio/fake_host.hpp"

namespace lumbra_app_lib {
namespace {

using lumbra_recorder::InputDevice;
using RecorderStatus = lumbra_recorder::Status;
using lumbra_recorder::Take;
using testing::call;
using testing::TempDir;

// Pins the text the app sends out about the recorder, at three depths. Plain records are turned to
// JSON and compared as whole strings; a hand-driven emitter is ticked over scripted levels and
// status, so that the tick of each event can be checked; last, a spawned recorder on a fake host
// takes open and close commands and feeds the emitter that `record::emit` starts. Events end up in
// a locked sink as one line apiece. Where the recorder runs by itself, the tests poll its status
// or the sink up to a deadline before they judge the outcome.
class Sink : public EventSink {
  public:
    void emit(std::string event, Json payload) override {
        std::lock_guard hold(mutex_);
        sent_.push_back(prefix_ + event + " " + json_text(payload));
    }
    // Marks only the events that come after it; lines already stored keep the prefix they were
    // given.
    void set_prefix(std::string prefix) {
        std::lock_guard hold(mutex_);
        prefix_ = std::move(prefix);
    }
    // Hands out a copy, so a caller can walk the lines while further events are being added.
    std::vector<std::string> sent() {
        std::lock_guard hold(mutex_);
        return sent_;
    }

  private:
    std::mutex mutex_;
    std::string prefix_;
    std::vector<std::string> sent_;
};

TEST(RecorderRecords, KeysInOrderAndAbsentValuesAsNull) {
    // The byte count follows from the other values: 1.5 s at 48000 Hz is 72000 frames, at 6 bytes
    // a stereo frame 432000, and with 80 bytes ahead of the samples 432080.
    RecorderStatus recording{"Monitor of DeckA",
                             48000,
                             2,
                             true,
                             Take{"/music/Rec/Fri.wav", 2, 1.5, 80 + 6 * 72000, 3, 0},
                             std::nullopt};
    // Input and take stay set when a take ends by an error; only the recording flag and the error
    // text differ from the running take.
    RecorderStatus ended = recording;
    ended.recording = false;
    ended.error = "DeckA went away at 0:00:01; the take is saved";
    const struct {
        const char* name;
        Json value;
        std::string text;
    } cases[] = {
        {"the initial status", to_json(RecorderStatus{}),
         R"({"input":null,"rate":0,"channels":0,"recording":false,"take":null,"error":null})"},
        {"a take running", to_json(recording),
         R"({"input":"Monitor of DeckA","rate":48000,"channels":2,"recording":true,)"
         R"("take":{"path":"/music/Rec/Fri.wav","first":2,"seconds":1.5,"bytes":432080,)"
         R"("clipped":3,"dropped":0},"error":null})"},
        {"a take ended by an error", to_json(ended),
         R"({"input":"Monitor of DeckA","rate":48000,"channels":2,"recording":false,)"
         R"("take":{"path":"/music/Rec/Fri.wav","first":2,"seconds":1.5,"bytes":432080,)"
         R"("clipped":3,"dropped":0},"error":"DeckA went away at 0:00:01; the take is saved"})"},
        {"input devices",
         to_json(std::vector<InputDevice>{{"Line", 1, 44100}, {"Mk 2", 12, 96000}}),
         R"([{"name":"Line","channels":1,"rate":44100},{"name":"Mk 2","channels":12,"rate":96000}])"},
        {"no input devices", to_json(std::vector<InputDevice>{}), "[]"},
        // Levels are f32 and written as their own shortest text.
        {"levels", levels_json({0.1f, 1.0f, 0.0f, 0.874571f}), "[0.1,1.0,0.0,0.874571]"},
        {"no levels", levels_json({}), "[]"},
    };
    // Whole strings are compared, so a change in key order or number format fails as much as a
    // wrong value.
    for (const auto& c : cases) EXPECT_EQ(json_text(c.value), c.text) << c.name;
}

// Levels and status per tick (ticks count from 1).
struct Script {
    std::function<std::vector<float>(int)> levels;
    std::function<RecorderStatus(int)> status;
};

// The events of `ticks` ticks, each marked with its tick.
std::vector<std::string> run_ticks(const Script& script, int ticks) {
    auto sink = std::make_shared<Sink>();
    TempDir dir;
    auto state = make_app_state(dir.path() / "library.db");
    EXPECT_TRUE(state);
    const AppHandle app(*state, sink);
    // Both readings capture this counter by reference, so each sees the tick in progress and the
    // script alone decides what the emitter finds there.
    int now = 0;
    record::Emitter emitter(
        {[&] { return script.levels(now); }, [&] { return script.status(now); }});
    for (now = 1; now <= ticks; ++now) {
        // Must come before the tick, or its events would carry the number of the tick before.
        sink->set_prefix(std::to_string(now) + " ");
        emitter.tick(app);
    }
    return sink->sent();
}

// Picks the tick numbers of one event out of marked lines. In "16 recorder {...}" the first space
// is at 2, the name is compared from 3 on and "16" is the result. The space added to the name
// makes the match cover the whole name, not just its beginning.
std::vector<int> ticks_of(const std::vector<std::string>& sent, const std::string& event) {
    std::vector<int> out;
    for (const auto& line : sent) {
        const auto space = line.find(' ');
        if (line.compare(space + 1, event.size() + 1, event + " ") == 0)
            out.push_back(std::stoi(line.substr(0, space)));
    }
    return out;
}

RecorderStatus open_deck() {
    return RecorderStatus{"Deck", 44100, 2, false, std::nullopt, std::nullopt};
}

const std::string initial =
    R"({"input":null,"rate":0,"channels":0,"recording":false,"take":null,"error":null})";

// Levels are looked at on every tick, the status only on every eighth, and an unchanged status is
// not sent again: of the checks at 8, 16, 24, 32 and 40 in the first run, only the one at 8 sends.
TEST(RecorderEvents, LevelsAndStatusOverScriptedTicks) {
    // No input from the start: one empty list at the first tick, the initial status at the 8th.
    EXPECT_EQ(
        run_ticks({[](int) { return std::vector<float>{}; }, [](int) { return RecorderStatus{}; }},
                  40),
        (std::vector<std::string>{"1 rec-levels []", "8 recorder " + initial}));

    // An input open for 10 ticks, then closed.
    const auto closing =
        run_ticks({[](int t) {
                       return t <= 10 ? std::vector<float>{0.5f, 0.25f} : std::vector<float>{};
                   },
                   [](int t) { return t <= 10 ? open_deck() : RecorderStatus{}; }},
                  30);
    std::vector<std::string> expected;
    // Open levels go out on each tick even though their values stay the same; only the empty list
    // is held back after its first sending.
    for (int t = 1; t <= 10; ++t) {
        expected.push_back(std::to_string(t) + " rec-levels [0.5,0.25]");
        if (t == 8) {
            expected.push_back(
                R"(8 recorder {"input":"Deck","rate":44100,"channels":2,"recording":false,)"
                R"("take":null,"error":null})");
        }
    }
    expected.push_back("11 rec-levels []");
    // The input closes at tick 11, but the next status check after 8 is at 16, so the closed
    // status comes five ticks later than the empty levels.
    expected.push_back("16 recorder " + initial);
    EXPECT_EQ(closing, expected);

    // During a take the seconds move, so the status goes out at every check, also across the
    // tick counter's wrap from 255 to 0.
    const auto take = run_ticks({[](int) {
                                     return std::vector<float>{0.1f, 0.1f};
                                 },
                                 [](int t) {
                                     RecorderStatus s = open_deck();
                                     s.recording = true;
                                     // The seconds grow by 0.033 a tick, so no two checks see an
                                     // equal status and none is held back.
                                     s.take = Take{"/r/t.wav", 0, t * 0.033, 0, 0, 0};
                                     return s;
                                 }},
                                300);
    std::vector<int> checks;
    // The checks are 8, 16 and so on up to 296, 37 in all. As 256 is a multiple of 8, a counter
    // that wraps there keeps the same spacing.
    for (int t = 8; t <= 300; t += 8) checks.push_back(t);
    EXPECT_EQ(ticks_of(take, "recorder"), checks);
    EXPECT_EQ(ticks_of(take, "rec-levels").size(), 300u);
}

// A recorder on a scripted host in the state, as start-up makes it.
struct Fixture {
    TempDir dir;
    std::shared_ptr<lumbra_audio::FakeHost> host = std::make_shared<lumbra_audio::FakeHost>();
    std::shared_ptr<AppState> state;

    Fixture() {
        lumbra_audio::StreamConfig stereo;
        stereo.channels = 2;
        stereo.rate = 44100;
        host->add_device(
            {.id = "a", .name = "Line", .output = false, .input = true, .config = stereo});
        stereo.rate = 96000;
        host->add_device(
            {.id = "b", .name = "Deck", .output = false, .input = true, .config = stereo});
        // Makes "Line" the input that an open without a name must find, while "Deck" can be
        // reached by name only.
        host->set_default(lumbra_audio::Direction::Input, "a");
        auto made = make_app_state(dir.path() / "library.db");
        EXPECT_TRUE(made);
        state = *made;
        lumbra_recorder::RecorderOptions options;
        options.host = host;
        options.wake = std::chrono::milliseconds(20);
        state->recorder = lumbra_recorder::Recorder::spawn(std::move(options)).value();
    }

    // The recorder's status once `ready` holds; a guard, not a measure of speed.
    RecorderStatus await(const std::function<bool(const RecorderStatus&)>& ready) {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        RecorderStatus s = state->recorder->status();
        // The condition is tested on the same copy that is returned, so a caller never gets a
        // status newer than the one that passed.
        while (!ready(s) && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            s = state->recorder->status();
        }
        // Running out of time marks the test failed and prints the last status, but still returns
        // it, so the caller goes on.
        EXPECT_TRUE(ready(s)) << json_text(to_json(s));
        return s;
    }
};

// The cases build on one another: each starts from the input the one before left open or closed,
// so their order matters.
TEST(RecordCommands, OpenAndCloseTheInput) {
    Fixture f;
    Dispatcher dispatcher(AppHandle(f.state, nullptr));
    const struct {
        const char* message;
        std::optional<std::string> input;
    } cases[] = {
        {R"({"cmd":"record_open","args":{"name":"Deck"}})", "Deck"},
        {R"({"cmd":"record_close","args":{}})", std::nullopt},
        {R"({"cmd":"record_open","args":{}})", "Line"},  // no name: the default
        {R"({"cmd":"record_open","args":{"name":"Deck"}})", "Deck"},
        {R"({"cmd":"record_open","args":{"name":null}})", "Line"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(dispatcher, c.message), "ok null") << c.message;
        // The command's answer alone doesn't show which input is open, so the status is polled
        // until it names the expected one.
        const RecorderStatus s =
            f.await([&](const RecorderStatus& s) { return s.input == c.input; });
        EXPECT_EQ(s.error, std::nullopt) << c.message;
    }
    // A missing name and a null both mean the default, but a value of another type is refused.
    EXPECT_EQ(call(dispatcher, R"({"cmd":"record_open","args":{"name":7}})"),
              "error invalid args `name` for command `record_open`: invalid type: integer `7`, "
              "expected a string");
}

TEST(RecorderEvents, TheThreadSendsUntilStopped) {
    Fixture f;
    auto sink = std::make_shared<Sink>();
    const AppHandle app(f.state, sink);
    f.state->recorder->open("Deck");
    // The input must be open before the emitter starts, or the first levels could be the empty
    // list instead of two silent channels.
    f.await([](const RecorderStatus& s) { return s.input.has_value(); });
    record::emit(app, *f.state->recorder);
    record::emit(app, *f.state->recorder);  // a second call starts nothing
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto has_status = [&] {
        for (const auto& line : sink->sent())
            if (line.starts_with("recorder ")) return true;
        return false;
    };
    while (!has_status() && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    record::stop_emit(*f.state);
    const auto sent = sink->sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "rec-levels [0.0,0.0]");
    // The status stays the same throughout, so one line is expected. A second sender started by
    // the repeated call would add its own.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const auto& l) { return l.starts_with("recorder "); }),
              1);
    EXPECT_EQ(sink->sent().size(), sent.size());  // nothing after the stop
}

}  // namespace
}  // namespace lumbra_app_lib
