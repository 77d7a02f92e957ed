/*
 * Starts the sources of events: player, recorder if there is one, database and library folder,
 * then the first refresh if the caller wants it.
 */
#include "lumbra_app_lib/setup.hpp"

#include "lumbra_app_lib/player_events.hpp"
#include "lumbra_app_lib/record_events.hpp"
#include "lumbra_app_lib/refresh.hpp"
#include "lumbra_app_lib/watching.hpp"

namespace lumbra_app_lib {

void setup(const AppHandle& app, bool first_refresh) {
    start_player_events(app);
    if (app.state().recorder) record::emit(app, *app.state().recorder);
    watch_database(app);
    // Filled under the library lock but used after its release; empty when locking fails.
    std::optional<std::filesystem::path> root;
    if (auto library = app.state().library.lock()) {
        // An error counts as no folder.
        if (auto found = (*library)->root_or_default(); found) root = *found;
    }
    if (root) start_watching(app, *root);
    if (first_refresh) refresh(app);
}

}  // namespace lumbra_app_lib
