#pragma once
// The media keys: remote commands of the system's controls acting on the player, or, for next
// and previous, told to the page, which owns the play order.
//
// Threading: runs on the controls' callback thread. It only queues player commands (never
// blocking), reads the player's status and sends events; it takes no lock of AppState.

#include <memory>

#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/media_controls.hpp"
#include "lumbra_player/player.hpp"

namespace lumbra_app_lib {

// What the media keys act on: the player, or a script in tests.
class MediaTarget {
  public:
    virtual ~MediaTarget() = default;
    virtual lumbra_player::Status status() const = 0;
    virtual void play() const = 0;
    virtual void pause() const = 0;
    virtual void toggle() const = 0;
    virtual void seek(double seconds) const = 0;
};

std::shared_ptr<const MediaTarget> media_target(lumbra_player::Player player);

// Play, pause, toggle and seeks act on the player (stop pauses and keeps the item; a backward
// seek stops at 0); next and previous send "media"; volume, open URI, raise and quit do nothing.
void handle_media_event(const MediaEvent& event, const MediaTarget& player, const AppHandle& app);

// A handler holding its own player handle and application handle.
MediaHandler media_handler(std::shared_ptr<const MediaTarget> player, AppHandle app);

}  // namespace lumbra_app_lib
