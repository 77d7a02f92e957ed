#pragma once
// Watching the music folder: changes to its audio files request a refresh once the folder has
// been quiet for the state's `watch_quiet` period.
//
// Threading: any thread; the watch's threads are owned by the handle in AppState.watcher.

#include <filesystem>

#include "lumbra_app_lib/app_handle.hpp"

namespace lumbra_app_lib {

// Replaces the live watch by one of `folder`. When the folder cannot be watched, writes
// "could not watch <folder>: <error>" to standard error and keeps the previous watch.
void start_watching(const AppHandle& app, const std::filesystem::path& folder);

}  // namespace lumbra_app_lib
