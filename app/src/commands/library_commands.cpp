// The catalogue's commands.

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/records.hpp"
#include "lumbra_common/text.hpp"

namespace lumbra_app_lib {
namespace {

// Everything the library view shows, read under one lock so that the parts agree.
lumbra_common::Result<LibraryState> read_library_state(AppState& app) {
    auto library = app.library.lock();
    if (!library) return std::unexpected(library.error());
    auto& catalogue = **library;
    LibraryState state;
    auto root = catalogue.root();
    if (!root) return std::unexpected(root.error());
    if (*root) state.root = lumbra_common::path_text(**root);
    auto tracks = catalogue.tracks();
    if (!tracks) return std::unexpected(tracks.error());
    state.tracks = std::move(*tracks);
    auto crates = catalogue.crates();
    if (!crates) return std::unexpected(crates.error());
    state.crates = std::move(*crates);
    auto folders = catalogue.folders();
    if (!folders) return std::unexpected(folders.error());
    state.folders = std::move(*folders);
    auto sets = catalogue.saved_sets();
    if (!sets) return std::unexpected(sets.error());
    state.saved_sets = std::move(*sets);
    return state;
}

// The JSON is built after the lock is released: a sync waiting for it need not wait for that.
Answer library_state(const Context& context) {
    auto state = read_library_state(*context.state);
    if (!state) return std::unexpected(state.error());
    return to_json(*state);
}

}  // namespace

void register_library_commands(CommandTable& table) {
    table.add(make_row("library_state", Needs::state, library_state));
}

}  // namespace lumbra_app_lib
