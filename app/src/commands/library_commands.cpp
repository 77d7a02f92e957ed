// The catalogue's commands.

#include <system_error>
#include <thread>

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/records.hpp"
#include "lumbra_common/text.hpp"

namespace lumbra_app_lib {
namespace {

// Everything the library view shows, read under one lock so that the parts agree.
lumbra_common::Result<LibraryState> read_library_state(lumbra_library::Library& catalogue) {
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

// The page reads the whole library after every change it makes and on every "changed" notice,
// so the answer is kept as text with the catalogue's change stamp: asked again with nothing
// changed, it is not read again. Otherwise the text is written straight from the records, after
// the lock is released: a sync waiting for it need not wait for that; nor does the answer wait
// for the records to be freed.
Answer library_state(const Context& context) {
    AppState& app = *context.state;
    lumbra_library::Library::ChangeStamp stamp;
    LibraryState state;
    std::shared_ptr<const std::string> kept;
    {
        auto library = app.library.lock();
        if (!library) return std::unexpected(library.error());
        auto at = (*library)->change_stamp();
        if (!at) return std::unexpected(at.error());
        stamp = *at;
        {
            auto cached = app.library_answer.lock();
            if (!cached) return std::unexpected(cached.error());
            if ((*cached)->text && (*cached)->stamp == stamp) kept = (*cached)->text;
        }
        if (!kept) {
            auto read = read_library_state(**library);
            if (!read) return std::unexpected(read.error());
            state = std::move(*read);
        }
    }
    if (kept) return written_json(*kept);
    auto text = std::make_shared<std::string>();
    append_json(*text, state);
    auto answer = written_json(*text);
    {
        auto cached = app.library_answer.lock();
        if (!cached) return std::unexpected(cached.error());
        (*cached)->stamp = stamp;
        (*cached)->text = text;
        auto& freeing = (*cached)->freeing;
        if (freeing.joinable()) freeing.join();
        try {
            freeing = std::jthread(
                [records = std::move(state)]() mutable { const auto gone = std::move(records); });
        } catch (const std::system_error&) {
            // No thread to be had: the records are freed here as the call ends.
        }
    }
    return answer;
}

}  // namespace

void register_library_commands(CommandTable& table) {
    table.add(make_row("library_state", Needs::state, library_state));
}

}  // namespace lumbra_app_lib
