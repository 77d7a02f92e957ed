#pragma once
// The player's events for the page ("player", "level", "spectrum") and the system's Now Playing,
// kept in step with what plays by two threads: the status thread every 100 ms and the meter
// thread every 33 ms.
//
// Threading: the emitters hold the state of one thread between its ticks and are used by that
// thread alone. The status tick takes AppState::media and, while holding it, AppState::library
// for one lookup at a time (media before library). start_player_events and stop_player_events
// run on the setup step's and the exit's thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/media_controls.hpp"
#include "lumbra_player/player.hpp"

namespace lumbra_app_lib {

// Equal exactly when the two statuses agree on everything but the duration, the position taken
// to the nearest tenth of a second.
std::string change_key(const lumbra_player::Status& status);

// Shows the item: album "tavik", no cover, the duration when given.
void set_now_playing(MediaControls& controls, std::string title, std::string artist,
                     std::optional<double> duration);

// What Now Playing calls a recording: its file name without the last extension (a name that
// starts with a dot and has no other dot is its own stem), empty without a file name.
std::string recording_title(const std::filesystem::path& path);

// One tick of the status thread after another.
class StatusEmitter {
  public:
    // Sends "player" when the status changed, and updates Now Playing when the item or the
    // playing state changed.
    void tick(const lumbra_player::Status& status, const AppHandle& app);

  private:
    void update_now_playing(const lumbra_player::Status& status, const AppHandle& app);

    std::string key_;  // empty before the first tick
    std::optional<std::int64_t> track_;
    std::optional<std::int64_t> recording_;
    bool playing_ = false;
};

// One tick of the meter thread after another.
class SpectrumEmitter {
  public:
    using Bands = std::array<std::uint8_t, lumbra_player::spectrum::band_count>;
    // "level" while this or the previous level is above 0; "spectrum" while a band is lit and
    // for two ticks after.
    void tick(const Bands& bands, float level, const AppHandle& app);

  private:
    float level_ = 0;
    std::uint32_t dark_ = 0;  // consecutive all-zero spectra
};

// Setup's part for playback: makes the media controls (none without a session bus) with the
// media-key handler, stores them in AppState::media, then starts the status and meter threads on
// a copy of AppState::player. Without a player only the controls are made. Always succeeds.
void start_player_events(const AppHandle& app);

// Stops and joins both threads and drops the media controls. Call before the state is let go.
void stop_player_events(AppState& state);

}  // namespace lumbra_app_lib
