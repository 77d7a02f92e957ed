// The player's commands through the dispatcher, on a player with a scripted host.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lumbra_app_lib/player_records.hpp"
#include "player_test_support.hpp"
#include "wav_fixture.hpp"

namespace lumbra_app_lib {
namespace {

using lumbra_player::Status;
using testing::call;
using testing::TempDir;

// Runs commands against a real catalogue file and the rig's scripted player. The handle gets no
// event receiver, so results are read from the command's answer and from the player's status.
class PlayerCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto db = dir.path() / "library.db";
        auto made = make_app_state(db);
        ASSERT_TRUE(made) << made.error().full();
        state = *made;
        state->player = rig.player;
        state->audio_host = rig.host;
        testing::write_wav(dir.path() / "one.wav", 3);
        testing::add_track(db, 1, dir.path() / "one.wav", "One", "A", 3.0);
        dispatcher.emplace(AppHandle(state, nullptr));
    }
    void TearDown() override {
        // The dispatcher goes before the state gives up its player, so no command can still be
        // using it.
        dispatcher.reset();
        state->player.reset();
    }

    TempDir dir;
    testing::PlayerRig rig;
    std::shared_ptr<AppState> state;
    std::optional<Dispatcher> dispatcher;
};

TEST_F(PlayerCommands, LoadingAnUnknownTrackLeavesThePlayerAlone) {
    EXPECT_EQ(call(*dispatcher, R"({"cmd":"player_load","args":{"id":5,"play":true}})"),
              "error unknown track");
    // Several of the audio thread's wakes: a stray load would have reached the status.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(rig.player->status().trackId, std::nullopt);
}

TEST_F(PlayerCommands, ALoadStartsWhereAskedOrAtTheStart) {
    struct Case {
        const char* args;
        double position;
        bool playing;
    };
    // A missing `start` and an explicit null both mean the beginning of the track.
    for (const auto& c : std::vector<Case>{{R"({"id":1,"start":1.5,"play":false})", 1.5, false},
                                           {R"({"id":1,"play":false})", 0, false},
                                           {R"({"id":1,"start":null,"play":true})", 0, true}}) {
        // Without this, track 1 would still be loaded from the second case on, and the wait for it
        // below would pass before the new load had taken effect.
        rig.player->load(99, "/nowhere.wav", std::nullopt, 0, false);  // a different item first
        ASSERT_TRUE(rig.wait_until([](const Status& s) { return s.trackId == 99; }));
        EXPECT_EQ(call(*dispatcher, std::string(R"({"cmd":"player_load","args":)") + c.args + "}"),
                  "ok null");
        ASSERT_TRUE(rig.wait_until([](const Status& s) { return s.trackId == 1; })) << c.args;
        // One copy of the status, so the checks below all describe the same moment.
        const Status s = rig.player->status();
        EXPECT_EQ(s.position, c.position) << c.args;
        EXPECT_EQ(s.playing, c.playing) << c.args;
        EXPECT_EQ(s.duration, 3.0) << c.args;
        EXPECT_EQ(s.error, std::nullopt) << c.args;
    }
}

TEST_F(PlayerCommands, TheOtherRowsReachThePlayer) {
    ASSERT_EQ(call(*dispatcher, R"({"cmd":"player_load","args":{"id":1,"play":false}})"),
              "ok null");
    ASSERT_TRUE(rig.wait_until([](const Status& s) { return s.trackId == 1; }));
    EXPECT_EQ(call(*dispatcher, R"({"cmd":"player_seek","args":{"seconds":2}})"), "ok null");
    EXPECT_TRUE(rig.wait_until([](const Status& s) { return s.position == 2; }));
    EXPECT_EQ(call(*dispatcher, R"({"cmd":"player_toggle","args":{}})"), "ok null");
    EXPECT_TRUE(rig.wait_until([](const Status& s) { return s.playing; }));
    EXPECT_EQ(call(*dispatcher, R"({"cmd":"set_audio_output","args":{"name":"Headphones"}})"),
              "ok null");
    EXPECT_TRUE(rig.wait_until([](const Status& s) { return s.output == "Headphones"; }));
    // Leaving out the name returns to the host's default output, here "Speakers", after the switch
    // to "Headphones".
    EXPECT_EQ(call(*dispatcher, R"({"cmd":"set_audio_output","args":{}})"), "ok null");
    EXPECT_TRUE(rig.wait_until([](const Status& s) { return s.output == "Speakers"; }));
    // A string is refused even when it holds a number; the message names the argument, the command
    // and both types.
    EXPECT_EQ(call(*dispatcher, R"({"cmd":"player_seek","args":{"seconds":"2"}})"),
              "error invalid args `seconds` for command `player_seek`: invalid type: string "
              "\"2\", expected f64");
}

TEST_F(PlayerCommands, OutputsAnswerWhileTheCatalogueIsHeld) {
    std::promise<void> held, done;
    // Keeps the catalogue locked until `done` is set. If audio_outputs needed that lock, the call
    // below would not return, because `done` is set only after it.
    std::thread sync([&] {
        auto library = state->library.lock();
        held.set_value();
        done.get_future().wait();
    });
    // Without this wait the command could run before the thread has the lock, and the test would
    // prove nothing.
    held.get_future().wait();
    EXPECT_EQ(call(*dispatcher, R"({"cmd":"audio_outputs","args":{}})"),
              R"(ok {"devices":["Speakers","Headphones"],"current":"Speakers"})");
    // Has to come before the join, since the thread sits waiting for `done` with the lock held.
    done.set_value();
    sync.join();
}

TEST(PlayerRecords, KeysInOrderWithNullForWhatIsAbsent) {
    Status full;
    full.trackId = 7;
    full.playing = true;
    full.position = 12.5;
    // Given as a whole number but stored as a double, so the text below reads 200.0.
    full.duration = 200;
    full.error = "decode: bad \"frame\"";
    full.output = "Speakers";
    Status odd;
    odd.recordingId = 3;
    // NaN has no JSON form, so the position comes out as null although the field is set.
    odd.position = std::numeric_limits<double>::quiet_NaN();
    odd.ended = true;
    struct Case {
        Json value;
        const char* text;
    };
    for (
        const auto& c : std::vector<Case>{
            {to_json(Status{}),
             R"({"trackId":null,"recordingId":null,"playing":false,"position":0.0,)"
             R"("duration":null,"ended":false,"error":null,"output":null})"},
            {to_json(full),
             R"({"trackId":7,"recordingId":null,"playing":true,"position":12.5,)"
             R"("duration":200.0,"ended":false,"error":"decode: bad \"frame\"","output":"Speakers"})"},
            {to_json(odd), R"({"trackId":null,"recordingId":3,"playing":false,"position":null,)"
                           R"("duration":null,"ended":true,"error":null,"output":null})"},
            {to_json(AudioOutputs{}), R"({"devices":[],"current":null})"},
        }) {
        // Comparing text instead of parsed values makes the order of the keys count, as well as
        // the difference between 0 and 0.0.
        EXPECT_EQ(json_text(c.value), c.text);
    }
}

}  // namespace
}  // namespace lumbra_app_lib
