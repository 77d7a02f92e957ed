/*
 * Carries media events to the player or the page. media_handler wraps a target and an app handle
 * in a callback, which passes each event to handle_media_event; that picks a branch by the event's
 * type, calling the target for playback and seeking and emitting a "media" message for next and
 * previous. PlayerTarget is the target that forwards to a real player.
 */
#include "lumbra_app_lib/media_keys.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace lumbra_app_lib {
namespace {

constexpr double kSeekStep = 10;  // seconds, for a seek without a span

class PlayerTarget final : public MediaTarget {
  public:
    explicit PlayerTarget(lumbra_player::Player player) : player_(std::move(player)) {}
    lumbra_player::Status status() const override { return player_.status(); }
    void play() const override { player_.play(); }
    void pause() const override { player_.pause(); }
    void toggle() const override { player_.toggle(); }
    void seek(double seconds) const override { player_.seek(seconds); }

  private:
    lumbra_player::Player player_;
};

// Turns a relative seek into an absolute one from the position read just before it.
void seek_by(const MediaTarget& player, SeekDirection direction, double by) {
    const double position = player.status().position;
    if (direction == SeekDirection::forward) {
        player.seek(position + by);
    } else {
        // A step back past the start lands on it: from 4 with a step of 10, max(-6, 0) gives 0.
        player.seek(std::max(position - by, 0.0));
    }
}

}  // namespace

std::shared_ptr<const MediaTarget> media_target(lumbra_player::Player player) {
    return std::make_shared<PlayerTarget>(std::move(player));
}

void handle_media_event(const MediaEvent& event, const MediaTarget& player, const AppHandle& app) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // The choice is made at compile time, so fields such as e.by are only looked up for
            // the event types that have them.
            if constexpr (std::is_same_v<E, media_event::Play>) {
                player.play();
            } else if constexpr (std::is_same_v<E, media_event::Pause> ||
                                 std::is_same_v<E, media_event::Stop>) {
                player.pause();  // a stop keeps the item loaded
            } else if constexpr (std::is_same_v<E, media_event::Toggle>) {
                player.toggle();
            } else if constexpr (std::is_same_v<E, media_event::Next>) {
                app.emit("media", "next");
            } else if constexpr (std::is_same_v<E, media_event::Previous>) {
                app.emit("media", "previous");
            } else if constexpr (std::is_same_v<E, media_event::Seek>) {
                seek_by(player, e.direction, kSeekStep);
            } else if constexpr (std::is_same_v<E, media_event::SeekBy>) {
                seek_by(player, e.direction, e.by.in_seconds());
            } else if constexpr (std::is_same_v<E, media_event::SetPosition>) {
                player.seek(e.at.in_seconds());
            }
            // Volume, open URI, raise and quit: nothing.
        },
        event);
}

MediaHandler media_handler(std::shared_ptr<const MediaTarget> player, AppHandle app) {
    // The callback owns the target and its app handle, so it can outlive the caller that made it.
    return [player = std::move(player), app = std::move(app)](const MediaEvent& event) {
        handle_media_event(event, *player, app);
    };
}

}  // namespace lumbra_app_lib
