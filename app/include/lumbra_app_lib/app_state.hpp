#pragma once
// The application's state: the catalogue and the caches every command body reaches through the
// application handle.
//
// Ownership and threading: one AppState per process, shared by std::shared_ptr; each field is
// behind its own Guarded (or atomic), taken in the documented lock order.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lumbra_app_lib/agent_slot.hpp"
#include "lumbra_app_lib/guarded.hpp"
#include "lumbra_app_lib/media_controls.hpp"
#include "lumbra_app_lib/records.hpp"
#include "lumbra_app_lib/refresh_periods.hpp"
#include "lumbra_app_lib/usb_exports.hpp"
#include "lumbra_audio/host.hpp"
#include "lumbra_common/error.hpp"
#include "lumbra_engine/waveform.hpp"
#include "lumbra_library/library.hpp"
#include "lumbra_library/watch.hpp"
#include "lumbra_player/player.hpp"
#include "lumbra_recorder/recorder.hpp"

namespace lumbra_app_lib {

// Zoomable waveforms by track (or recording) id, shared with the bodies that hand them out.
using WaveformCache =
    std::unordered_map<std::int64_t, std::shared_ptr<const lumbra_engine::DetailWaveform>>;

// The live watch of the music folder, if any; replaced by start_watching (watching.hpp).
struct WatcherSlot {
    std::unique_ptr<lumbra_library::watch::Watch> handle;
};
// The player's status and meter threads (player_events.hpp), joined by stop_player_events.
struct PlayerThreads {
    std::jthread status;
    std::jthread meters;
};

// The threads that finish takes and build tracklists; stopped and joined by
// record::stop_take_jobs at exit. A job sets its `done` as it ends, so that ended ones can be let
// go when the next starts.
struct TakeJob {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
};
struct TakeJobs {
    std::vector<TakeJob> jobs;
};

// What the refresh found that the catalogue cannot show the page: the music folder out of reach
// (the last pass stopped there), and embedding models this run of the program could not load.
struct RefreshStatus {
    std::optional<lumbra_library::RootProblem> folder;
    bool models_unavailable = false;

    bool operator==(const RefreshStatus&) const = default;
};

// At most one catalogue refresh runs; a request while it runs asks for one more pass.
// `running` and `again` change only under `mutex`, so a request made as a pass ends is never lost.
// The threads are owned here and joined by stop_background (refresh.hpp).
struct Refresh {
    explicit Refresh(RefreshPeriods periods = {}) : periods(periods) {}
    ~Refresh();

    RefreshPeriods periods;
    std::atomic<bool> running{false};
    std::atomic<bool> again{false};
    std::mutex mutex;
    std::jthread thread;   // the latest refresh thread, under `mutex`
    std::jthread poll;     // the catalogue poll, under `mutex`
    RefreshStatus status;  // under `mutex`
};

// The last `library_state` answer as text, with the catalogue's change stamp it was read at: an
// answer asked for again with nothing changed in between is this text. Taken after
// `library_reads`.
// After changes of a few tracks only, the next answer is this one with those tracks' texts
// written afresh: `places` tells where each track's text lies.
struct LibraryAnswer {
    lumbra_library::Library::ChangeStamp stamp;
    // Names the text to the page that holds it: one more for each text kept, never reused
    // (a catalogue opened again may repeat its stamps).
    std::uint64_t serial = 0;
    std::shared_ptr<std::string> text;
    std::vector<TrackPlace> places;
};

struct AppState {
    // Stops a running agent first: its output reader takes the agent lock as it ends.
    ~AppState();

    std::filesystem::path db_path;
    Guarded<lumbra_library::Library> library;
    // A second connection to the same catalogue, for `library_state` alone. Under WAL a reader
    // sees the last commit and never waits for a writer, so the page's list is read while a sync
    // holds `library` and its write transaction (at launch, seconds of a large folder); the
    // "changed" sent once the sync is committed leads to the read of what it changed. Never taken
    // with `library`.
    Guarded<lumbra_library::Library> library_reads;
    Guarded<LibraryAnswer> library_answer{LibraryAnswer{}};
    // Set once by run() at start-up, before the state is shared; a copy of run()'s own handle.
    std::optional<lumbra_player::Player> player;
    // Set once by run() at start-up, like the player.
    std::optional<lumbra_recorder::Recorder> recorder;
    Guarded<WaveformCache> waveforms;
    Guarded<WaveformCache> recording_waveforms;
    Guarded<WatcherSlot> watcher;
    std::shared_ptr<Refresh> refresh;
    Guarded<AgentSlot> agent;  // taken alone, never with `library` (agent.hpp)
    // The recorder's event thread (record_events.hpp): started by the setup step on the main
    // thread, joined by record::stop_emit on it.
    std::jthread recorder_events;
    // Playback: the system's media controls (taken before `library`), the host whose outputs
    // `audio_outputs` lists (none: the process's), the event threads.
    Guarded<MediaSlot> media{MediaSlot{}};
    std::shared_ptr<lumbra_audio::Host> audio_host{};
    Guarded<PlayerThreads> player_threads{PlayerThreads{}};
    usb::Exports exports;  // the USB export thread and its running flag
    std::shared_ptr<Guarded<TakeJobs>> take_jobs = std::make_shared<Guarded<TakeJobs>>(TakeJobs{});
};

// Keeps large blocks with the process: a `library_state` answer at 50,000 tracks is tens of MiB,
// and by default each such block is mapped afresh and faulted in page by page, then given back
// to the system when freed, on every answer (most of the cost of an answer kept unchanged). With
// this they come from the heap and their pages are used again. Called once at start-up.
void keep_large_blocks();

// Opens the catalogue at `db_path` and builds the state. Error: Library::open's, unchanged.
lumbra_common::Result<std::shared_ptr<AppState>> make_app_state(std::filesystem::path db_path);

}  // namespace lumbra_app_lib
