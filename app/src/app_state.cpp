#include "lumbra_app_lib/app_state.hpp"

#include <malloc.h>

#include "lumbra_app_lib/agent.hpp"

namespace lumbra_app_lib {

AppState::~AppState() {
    // A poisoned slot cannot be emptied here; its record then stops its agent as it goes, and
    // the output reader, finding the lock poisoned, leaves the slot alone.
    (void)agent_stop(agent);
}

void keep_large_blocks() {
    constexpr int kLarge = 1 << 30;
    (void)mallopt(M_MMAP_THRESHOLD, kLarge);
    (void)mallopt(M_TRIM_THRESHOLD, kLarge);
}

lumbra_common::Result<std::shared_ptr<AppState>> make_app_state(std::filesystem::path db_path) {
    auto library = lumbra_library::Library::open(db_path);
    if (!library) return std::unexpected(library.error());
    // Opened after the first, which made and migrated the file, and before any write starts.
    auto reads = lumbra_library::Library::open(db_path);
    if (!reads) return std::unexpected(reads.error());
    return std::shared_ptr<AppState>(new AppState{
        .db_path = std::move(db_path),
        .library = Guarded<lumbra_library::Library>(std::move(*library)),
        .library_reads = Guarded<lumbra_library::Library>(std::move(*reads)),
        .player = std::nullopt,
        .recorder = std::nullopt,
        .waveforms = Guarded<WaveformCache>(WaveformCache{}),
        .recording_waveforms = Guarded<WaveformCache>(WaveformCache{}),
        .watcher = Guarded<WatcherSlot>(WatcherSlot{}),
        .refresh = std::make_shared<Refresh>(),
        .agent = Guarded<AgentSlot>(AgentSlot{}),
        .recorder_events = {},
        .exports = {},
    });
}

}  // namespace lumbra_app_lib
