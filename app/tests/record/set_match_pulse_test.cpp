// A set recorded and matched end to end on the private sound server: six generated tracks synced,
// analysed and fingerprinted by a refresh; the player plays A, then B 40 s later, into deckA while
// the recorder takes deckA's monitor; the stopped take's tracklist names A, then B from about 40 s.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "../../../crates/engine/tests/fingerprint/synth.hpp"
#include "app_test_support.hpp"
#include "lumbra_app_lib/app_state.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/record.hpp"
#include "lumbra_app_lib/recorder_records.hpp"
#include "lumbra_app_lib/refresh.hpp"
#include "lumbra_audio_testing/private_pulse.hpp"
#include "wav_fixture.hpp"

namespace lumbra_app_lib {
namespace {

using namespace std::chrono_literals;
using lumbra_recorder::Status;
using testing::call;
using testing::TempDir;

// Counts "recordings" {"kind":"changed"}.
class ChangedCount : public EventSink {
  public:
    void emit(std::string event, Json payload) override {
        if (event != "recordings" || payload.value("kind", "") != "changed") return;
        {
            std::lock_guard hold(mutex_);
            ++count_;
        }
        wake_.notify_all();
    }
    // A guard against a job that never gets there, not a measure of speed.
    bool await(int times) {
        std::unique_lock hold(mutex_);
        return wake_.wait_for(hold, 300s, [&] { return count_ >= times; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    int count_ = 0;
};

// Sets an environment variable for the test's lifetime.
class EnvSet {
  public:
    EnvSet(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvSet() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SetMatchPulse, APlayedSetIsRecordedAndItsTracklistNamesItsTracks) {
    LUMBRA_REQUIRE_PRIVATE_PULSE();
    TempDir dir;
    EnvSet home("HOME", (dir.path() / "home").string());
    EnvSet data("XDG_DATA_HOME", (dir.path() / "data").string());
    // A closed loopback port: the embedder's download fails at once, never reaching out.
    EnvSet models("LUMBRA_MODEL_BASE_URL", "http://127.0.0.1:9");

    // Six tracks of a minute, each with a pitch set and timbre of its own.
    const auto music = dir.path() / "home/Music/tracks";
    std::filesystem::create_directories(music);
    const std::string names[] = {"A", "B", "C", "D", "E", "F"};
    for (unsigned k = 0; k < 6; ++k) {
        const auto track = lumbra_engine::fingerprint::testing::make_track(4100 + k, 60.0);
        testing::write_pcm_wav(music / (names[k] + ".wav"),
                               lumbra_engine::fingerprint::testing::render(track, 44100), 44100);
    }

    auto state = make_app_state(dir.path() / "library.db").value();
    state->player = lumbra_player::Player::spawn().value();
    state->recorder = lumbra_recorder::Recorder::spawn().value();
    auto events = std::make_shared<ChangedCount>();
    const AppHandle app(state, events);
    {
        auto library = state->library.lock();
        ASSERT_TRUE((*library)->set_root(music));
    }
    ::testing::internal::CaptureStderr();  // the embedder's failure to fetch its models
    auto refreshed = refresh_once(app);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(refreshed) << refreshed.error().full();
    std::map<std::string, std::int64_t> ids;
    {
        auto library = state->library.lock();
        ASSERT_TRUE((*library)->missing_fingerprints().value().empty());
        const auto tracks = (*library)->tracks().value();
        for (const auto& t : tracks) ids[std::filesystem::path(t.path).stem().string()] = t.id;
    }
    ASSERT_EQ(ids.size(), 6u);

    Dispatcher dispatcher(app);
    auto run = [&](const std::string& message) { return call(dispatcher, message); };
    auto await = [&](const std::function<bool(const Status&)>& ready) {
        const auto guard = std::chrono::steady_clock::now() + 20s;
        Status s = state->recorder->status();
        while (!ready(s) && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(5ms);
            s = state->recorder->status();
        }
        EXPECT_TRUE(ready(s)) << json_text(to_json(s));
        return s;
    };
    auto play = [&](const std::string& name) {
        EXPECT_EQ(run(R"({"cmd":"player_load","args":{"id":)" + std::to_string(ids[name]) +
                      R"(,"play":true}})"),
                  "ok null");
    };

    ASSERT_EQ(run(R"({"cmd":"record_open","args":{"name":"Monitor of DeckA"}})"), "ok null");
    ASSERT_EQ(await([](const Status& s) { return s.input || s.error; }).input, "Monitor of DeckA");
    const auto started = run(R"({"cmd":"record_start","args":{"name":"Set","pair":0}})");
    ASSERT_TRUE(started.starts_with("ok ")) << started;
    const auto path = Json::parse(started.substr(3)).get<std::string>();
    await([](const Status& s) { return s.recording; });
    play("A");
    std::this_thread::sleep_for(40s);
    play("B");
    std::this_thread::sleep_for(40s);
    EXPECT_EQ(run(R"({"cmd":"record_stop","args":{}})"), "ok null");
    // Registered, then matched.
    ASSERT_TRUE(events->await(2));
    record::stop_take_jobs(*state);
    stop_background(*state);

    std::optional<lumbra_library::Recording> set;
    {
        auto library = state->library.lock();
        const auto recordings = (*library)->recordings().value();
        for (const auto& r : recordings)
            if (r.path == path) set = r;
    }
    ASSERT_TRUE(set) << path;
    ASSERT_TRUE(set->duration);
    EXPECT_NEAR(*set->duration, 80.0, 3.0);
    std::string heard;
    for (const auto& t : set->tracks) {
        std::string name = "?";
        for (const auto& [n, id] : ids)
            if (t.track_id == id) name = n;
        const auto text = [](std::optional<double> v) { return v ? std::to_string(*v) : "-"; };
        heard += name + " " + std::to_string(t.heard_from) + "-" + std::to_string(t.heard_until) +
                 " leads " + text(t.leads_from) + " at " + text(t.track_at) + " rate " +
                 text(t.rate) + "; ";
    }
    std::printf("tracklist: %s\n", heard.c_str());
    ASSERT_EQ(set->tracks.size(), 2u) << heard;
    EXPECT_EQ(set->tracks[0].track_id, ids["A"]) << heard;
    EXPECT_EQ(set->tracks[1].track_id, ids["B"]) << heard;
    // B's own start, where its place at the entry's start puts it: within -5/+10 s of 40 s. (The
    // entry itself starts with the first window that reaches into B, up to one before it.)
    const auto& b = set->tracks[1];
    ASSERT_TRUE(b.track_at && b.rate) << heard;
    const double b_starts = b.heard_from - *b.track_at / *b.rate;
    EXPECT_GE(b_starts, 40.0 - 5.0) << heard;
    EXPECT_LE(b_starts, 40.0 + 10.0) << heard;
    EXPECT_GE(b.heard_from, b_starts - 15.0) << heard;
    EXPECT_LE(b.heard_from, b_starts) << heard;
}

}  // namespace
}  // namespace lumbra_app_lib
