/*
 * Starts a watch on a folder whose callback refreshes the application, and puts its handle into
 * the application state in place of the earlier one.
 */
#include "lumbra_app_lib/watching.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "lumbra_app_lib/refresh.hpp"

namespace lumbra_app_lib {

void start_watching(const AppHandle& app, const std::filesystem::path& folder) {
    // Keeps its own copy of the path text, so a later error can be reported after `folder` is
    // gone.
    const auto complain = [text = folder.string()](const lumbra_common::Error& error) {
        std::fprintf(stderr, "could not watch %s: %s\n", text.c_str(), error.full().c_str());
    };
    auto started = lumbra_library::watch::watch(
        folder, app.state().refresh->periods.watch_quiet, [app] { refresh(app); }, complain);
    if (!started) {
        // Returning here, before the swap, leaves any earlier watch in place.
        complain(started.error());
        return;
    }
    std::unique_ptr<lumbra_library::watch::Watch> previous;
    {
        auto watcher = app.state().watcher.lock();
        if (!watcher) {
            std::fprintf(stderr, "%s\n", watcher.error().full().c_str());
            std::abort();
        }
        previous = std::exchange((*watcher)->handle, std::move(*started));
    }
    // Dropped outside the lock: it joins the old watch's threads.
}

}  // namespace lumbra_app_lib
