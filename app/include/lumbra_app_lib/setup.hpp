#pragma once
// The setup step: starts the background work once the window's loop is ready.
//
// Threading: called once on the main thread; the threads it starts are owned by the state
// (stop_background in refresh.hpp, stop_player_events in player_events.hpp and record::stop_emit
// in record_events.hpp join them).

#include "lumbra_app_lib/app_handle.hpp"

namespace lumbra_app_lib {

// Makes the media controls and starts the player's event threads and the recorder's, then the
// catalogue poll, the watch of the music folder when there is one, and, with `first_refresh`,
// the first refresh, which runs on its own thread. Always succeeds.
void setup(const AppHandle& app, bool first_refresh = true);

}  // namespace lumbra_app_lib
