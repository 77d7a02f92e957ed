#pragma once
// The media controls on Linux: an MPRIS 2 player on the user's session bus, which the desktop
// shows and to which it forwards the media keys. Bus name "org.mpris.MediaPlayer2.tavik", or
// "org.mpris.MediaPlayer2.tavik.instance{pid}" while another instance holds that; object
// "/org/mpris/MediaPlayer2".
//
// Ownership and threading: the object owns its bus connection and one thread running its own
// main context; method calls and property reads are served there, and the remote commands reach
// the handler on that thread. set_metadata and set_playback may be called from any thread (a
// leaf lock of the object's own; the change signals are sent from the caller's thread). The
// destructor stops the thread and leaves the bus.

#include <memory>
#include <optional>
#include <string>

#include "lumbra_app_lib/media_controls.hpp"
#include "lumbra_common/error.hpp"

namespace lumbra_app_lib {

// The session bus the user's desktop runs: $DBUS_SESSION_BUS_ADDRESS, else the bus socket in
// $XDG_RUNTIME_DIR when there is one. Never a bus started on demand.
std::optional<std::string> session_bus_address();

class MprisControls final : public MediaControls {
  public:
    // Connects to the bus at `address` and serves the object; the bus name is asked for without
    // waiting for the answer. Error: the connection's.
    static lumbra_common::Result<std::unique_ptr<MprisControls>> connect(const std::string& address,
                                                                         MediaHandler handler);
    ~MprisControls() override;
    MprisControls(const MprisControls&) = delete;
    MprisControls& operator=(const MprisControls&) = delete;

    void set_metadata(const NowPlaying& now) override;
    void set_playback(bool playing, double elapsed) override;

    // The bus name granted so far, none before the bus answered or when none could be had.
    std::optional<std::string> bus_name() const;

    struct Impl;

  private:
    explicit MprisControls(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumbra_app_lib
