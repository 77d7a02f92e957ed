#pragma once
// The system's media controls: what it shows as playing (Now Playing) and the remote commands its
// media keys and controls send back.
//
// Ownership and threading: the setup step makes one object and keeps it in AppState::media; the
// player-status thread updates it under that slot's lock. Implementations guard their own state
// with a leaf lock, so the calls may come from any thread. Remote commands reach the handler on
// the implementation's own callback thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace lumbra_app_lib {

// What the controls show of the item on deck.
struct NowPlaying {
    std::string title;
    std::string album;
    std::string artist;
    std::optional<double> duration;  // seconds; none: not shown
    bool operator==(const NowPlaying&) const = default;
};

class MediaControls {
  public:
    virtual ~MediaControls() = default;
    virtual void set_metadata(const NowPlaying& now) = 0;
    // `elapsed` in seconds at the moment of the call; while playing the controls count on.
    virtual void set_playback(bool playing, double elapsed) = 0;
};

// AppState::media: empty until the setup step fills it, and when there is no way to the system's
// controls.
struct MediaSlot {
    std::unique_ptr<MediaControls> controls;
};

// A span of time as the controls give it: whole seconds and nanoseconds.
struct MediaSpan {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;  // below 10^9
    double in_seconds() const { return double(seconds) + double(nanos) / 1e9; }
};

enum class SeekDirection : std::uint8_t { forward, backward };

// The remote commands, one kind each.
namespace media_event {
struct Play {};
struct Pause {};
struct Toggle {};
struct Next {};
struct Previous {};
struct Stop {};
struct Seek {
    SeekDirection direction = SeekDirection::forward;
};
struct SeekBy {
    SeekDirection direction = SeekDirection::forward;
    MediaSpan by;
};
struct SetPosition {
    MediaSpan at;
};
struct SetVolume {
    double level = 1;
};
struct OpenUri {
    std::string uri;
};
struct Raise {};
struct Quit {};
}  // namespace media_event

using MediaEvent =
    std::variant<media_event::Play, media_event::Pause, media_event::Toggle, media_event::Next,
                 media_event::Previous, media_event::Stop, media_event::Seek, media_event::SeekBy,
                 media_event::SetPosition, media_event::SetVolume, media_event::OpenUri,
                 media_event::Raise, media_event::Quit>;

// Called for every remote command; must not block.
using MediaHandler = std::function<void(const MediaEvent&)>;

}  // namespace lumbra_app_lib
