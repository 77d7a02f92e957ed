/*
 * Two threads poll the player and turn its readings into page events. The status thread wakes
 * every 100 ms, boils the reading down to a key and, if that key is new, emits "player"; a new
 * item or a play/pause change also goes to the desktop's media controls. The meter thread wakes
 * every 33 ms and sends "level" and "spectrum" until both have gone quiet. The controls are put in
 * place before the threads start and are dropped only after both are joined, because the status
 * thread uses them.
 */
#include "lumbra_app_lib/player_events.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lumbra_app_lib/media_keys.hpp"
#include "lumbra_app_lib/mpris.hpp"
#include "lumbra_app_lib/player_records.hpp"
#include "lumbra_app_lib/records.hpp"
#include "lumbra_common/text.hpp"
#include "refresh/sleep.hpp"

namespace lumbra_app_lib {
namespace {

using namespace std::chrono_literals;
using lumbra_player::Status;

constexpr auto kStatusPeriod = 100ms;
constexpr auto kMeterPeriod = 33ms;
constexpr std::uint32_t kTrailingDark = 2;  // all-zero spectra sent after the last lit one

void append_id(std::string& key, const std::optional<std::int64_t>& id) {
    key += id ? "Some(" + std::to_string(*id) + ")" : "None";
}
// Length-prefixed, so no text can pass for another field.
void append_text(std::string& key, const std::optional<std::string>& text) {
    key += text ? "Some(" + std::to_string(text->size()) + ":" + *text + ")" : "None";
}

// Under the catalogue lock for this one lookup only. A failure counts as nothing found.
template <class Lookup>
auto look_up(const AppHandle& app, Lookup lookup)
    -> std::decay_t<decltype(*lookup(std::declval<lumbra_library::Library&>()))> {
    auto library = app.state().library.lock();
    if (!library) return std::nullopt;
    auto found = lookup(**library);
    if (!found) return std::nullopt;
    // The lookup gives a result around an optional, so a query that worked but found no row comes
    // out as nullopt too, and callers see one kind of "nothing".
    return std::move(*found);
}

}  // namespace

// Two readings with equal keys count as the same for the page. Track 7 playing at 12.34 s, with no
// recording, error or output, gives "Some(7)Nonetrue12.3falseNoneNone". The duration is not part
// of the key.
std::string change_key(const Status& status) {
    std::string key;
    append_id(key, status.trackId);
    append_id(key, status.recordingId);
    key += status.playing ? "true" : "false";
    char position[64];
    // One decimal keeps the key from changing on tiny steps: 12.31 and 12.34 both give "12.3". A
    // paused player therefore keeps one key and sends nothing more.
    std::snprintf(position, sizeof position, "%.1f", status.position);
    key += position;
    key += status.ended ? "true" : "false";
    append_text(key, status.error);
    append_text(key, status.output);
    return key;
}

void set_now_playing(MediaControls& controls, std::string title, std::string artist,
                     std::optional<double> duration) {
    controls.set_metadata(NowPlaying{std::move(title), "tavik", std::move(artist), duration});
}

std::string recording_title(const std::filesystem::path& path) {
    return lumbra_common::path_text(path.stem());
}

void StatusEmitter::tick(const Status& status, const AppHandle& app) {
    auto key = change_key(status);
    if (key == key_) return;
    // A position that merely moves on reaches the page but not the media controls, which hear only
    // of a new item or a play/pause change.
    if (status.trackId != track_ || status.recordingId != recording_ ||
        status.playing != playing_) {
        // Must run before the three fields below are set: it compares them with the status to see
        // whether the item is new.
        update_now_playing(status, app);
        track_ = status.trackId;
        recording_ = status.recordingId;
        playing_ = status.playing;
    }
    app.emit("player", to_json(status));
    key_ = std::move(key);
}

void StatusEmitter::update_now_playing(const Status& status, const AppHandle& app) {
    // The media slot first, then the catalogue for each lookup: the program's lock order.
    auto media = app.state().media.lock();
    if (!media || !(*media)->controls) return;
    MediaControls& controls = *(*media)->controls;
    // After a mere play/pause change the metadata is left alone, which saves the catalogue lookup;
    // the playback state below is still set.
    if (status.trackId != track_ || status.recordingId != recording_) {
        if (status.trackId) {
            auto title = look_up(
                app, [&](lumbra_library::Library& l) { return l.track_title(*status.trackId); });
            if (title) set_now_playing(controls, title->title, title->artist, status.duration);
        } else if (status.recordingId) {
            auto found = look_up(app, [&](lumbra_library::Library& l) {
                return l.recording_path(*status.recordingId);
            });
            // The player's duration, not the catalogue's.
            if (found) {
                set_now_playing(controls, recording_title(found->path), "tavik", status.duration);
            }
        }
    }
    const double elapsed = status.position > 0 ? status.position : 0;  // NaN counts as 0
    controls.set_playback(status.playing, elapsed);
}

void SpectrumEmitter::tick(const Bands& bands, float level, const AppHandle& app) {
    // The remembered level lets one 0 follow the last positive reading, so the page's meter falls
    // to zero before the events stop.
    if (level_ > 0 || level > 0) app.emit("level", number(level));
    const bool lit = std::any_of(bands.begin(), bands.end(), [](std::uint8_t b) { return b != 0; });
    if (lit) {
        // With a limit of 2, the first dark spectrum after a lit one makes the count 1 and the
        // second makes it 2, and both are sent. The third makes it 3 and is held back. The count
        // then stays at 3 until a lit spectrum resets it, so it cannot overflow.
        dark_ = 0;
    } else if (dark_ <= kTrailingDark) {
        ++dark_;
    }
    if (dark_ <= kTrailingDark) {
        Json out(Json::value_t::array);
        for (const auto band : bands) out.push_back(static_cast<std::uint64_t>(band));
        app.emit("spectrum", std::move(out));
    }
    level_ = level;
}

void start_player_events(const AppHandle& app) {
    AppState& state = app.state();
    const std::optional<lumbra_player::Player> player = state.player;
    if (!player) return;

    // The controls with their key handler; without a session bus there are none.
    std::unique_ptr<MediaControls> controls;
    if (const auto address = session_bus_address()) {
        // A failed connection is only reported: the player events run without controls.
        auto made = MprisControls::connect(*address, media_handler(media_target(*player), app));
        if (made) {
            controls = std::move(*made);
        } else {
            std::fprintf(stderr, "media controls: %s\n", made.error().full().c_str());
        }
    }
    {
        auto media = state.media.lock();
        if (!media) {
            std::fprintf(stderr, "media controls: %s\n", media.error().full().c_str());
            std::abort();
        }
        (*media)->controls = std::move(controls);
    }

    // Held until both threads are stored. A joinable status thread means the pair is already
    // running, and no second pair is started.
    auto threads = state.player_threads.lock();
    if (!threads || (*threads)->status.joinable()) return;
    (*threads)->status = std::jthread([app, player = *player](std::stop_token stop) {
        StatusEmitter emitter;
        while (refresh_detail::sleep_for(stop, kStatusPeriod)) emitter.tick(player.status(), app);
    });
    (*threads)->meters = std::jthread([app, player = *player](std::stop_token stop) {
        SpectrumEmitter emitter;
        // The wait comes first, so the first reading is taken one period after the start.
        while (refresh_detail::sleep_for(stop, kMeterPeriod)) {
            const auto bands = player.spectrum();  // before the level, as the ring is read
            emitter.tick(bands, player.level(), app);
        }
    });
}

// No lock is held while the threads are joined. The status thread locks the media slot during a
// tick, so joining it under that lock could wait forever.
void stop_player_events(AppState& state) {
    PlayerThreads threads;
    if (auto held = state.player_threads.lock()) threads = std::move(**held);
    // Both are asked to stop before either is joined, so the two waits overlap instead of adding
    // up.
    threads.status.request_stop();
    threads.meters.request_stop();
    threads = PlayerThreads{};  // joins both
    // After the threads, which use them; dropped outside the slot's lock.
    std::unique_ptr<MediaControls> controls;
    if (auto media = state.media.lock()) controls = std::move((*media)->controls);
    controls.reset();
}

}  // namespace lumbra_app_lib
