#pragma once
// Helpers for the playback tests: a player on a scripted host, catalogue rows for it, a sink that
// keeps every event, and media controls that note what they are told.

#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_test_support.hpp"
#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/media_controls.hpp"
#include "lumbra_audio/fake_host.hpp"
#include "lumbra_player/player.hpp"

namespace lumbra_app_lib::testing {

using namespace std::chrono_literals;

// Every event as "name payload", in arrival order.
class EventLog : public EventSink {
  public:
    void emit(std::string event, Json payload) override {
        {
            std::lock_guard hold(mutex_);
            events_.push_back(event + " " + json_text(payload));
        }
        wake_.notify_all();
    }
    std::vector<std::string> take() {
        std::lock_guard hold(mutex_);
        return std::exchange(events_, {});
    }
    std::vector<std::string> named(const std::string& name) {
        std::lock_guard hold(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_) {
            if (e.starts_with(name + " ")) out.push_back(e.substr(name.size() + 1));
        }
        return out;
    }
    // A guard against a hang, not a measure of speed.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done) {
        std::unique_lock hold(mutex_);
        return wake_.wait_for(hold, 60s, [&] { return done(events_); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> events_;
};

// Notes each call as "metadata title|album|artist|duration" or "playing 1.5" / "paused 0".
class NotedControls : public MediaControls {
  public:
    explicit NotedControls(std::shared_ptr<std::vector<std::string>> notes)
        : notes_(std::move(notes)) {}
    void set_metadata(const NowPlaying& now) override {
        notes_->push_back("metadata " + now.title + "|" + now.album + "|" + now.artist + "|" +
                          (now.duration ? json_text(Json(*now.duration)) : "none"));
    }
    void set_playback(bool playing, double elapsed) override {
        notes_->push_back(std::string(playing ? "playing " : "paused ") + json_text(Json(elapsed)));
    }

  private:
    std::shared_ptr<std::vector<std::string>> notes_;
};

// A track row (and, with a duration, an analysis row carrying it).
inline void add_track(const std::filesystem::path& db, std::int64_t id,
                      const std::filesystem::path& file, const std::string& title,
                      const std::string& artist, std::optional<double> duration) {
    RawDb raw(db);
    insert_track(raw, {.id = id, .path = file.string(), .title = title, .artist = artist});
    if (duration) {
        raw.exec(
            "INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, "
            "key_confidence, key_clarity, grid_stability, peaks, analyzed_at) VALUES (" +
            std::to_string(id) + ", 1, " + std::to_string(*duration) +
            ", 120, 1, '8A', 1, 1, 1, x'00', 1)");
    }
}

// A player on a scripted host with two outputs, "Speakers" the default.
struct PlayerRig {
    std::shared_ptr<lumbra_audio::FakeHost> host = std::make_shared<lumbra_audio::FakeHost>();
    std::optional<lumbra_player::Player> player;

    PlayerRig() {
        for (auto [id, name] : {std::pair{"a", "Speakers"}, std::pair{"b", "Headphones"}}) {
            host->add_device({id, name, true, false,
                              lumbra_audio::StreamConfig{2, 48000, lumbra_audio::SampleFormat::F32,
                                                         std::nullopt}});
        }
        host->set_default(lumbra_audio::Direction::Output, "a");
        auto spawned = lumbra_player::Player::spawn({host, 50ms});
        EXPECT_TRUE(spawned);
        player = std::move(*spawned);
        wait_until([](const lumbra_player::Status& s) { return s.output.has_value(); });
    }
    // Waits (bounded, not timed) until the status satisfies `done`; pumps the host meanwhile
    // when `pump` is set, so that a playing item moves.
    bool wait_until(const std::function<bool(const lumbra_player::Status&)>& done,
                    bool pump = false) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (done(player->status())) return true;
            if (pump) host->pull(480);
            std::this_thread::sleep_for(2ms);
        }
        return done(player->status());
    }
};

}  // namespace lumbra_app_lib::testing
