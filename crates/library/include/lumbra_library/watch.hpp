#pragma once
// Watching the music folder: file-system events that name audio files, gathered until the folder
// has been quiet for a while, become one call of an action.
//
// Threading: a Watch owns two threads, the reader of the kernel's events and the gatherer that
// runs the action; dropping the Watch stops and joins both (so it must not be dropped from inside
// its own action).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "lumbra_common/error.hpp"

namespace lumbra_library::watch {

class Watch {
  public:
    virtual ~Watch() = default;
};

// Called with the message of a problem found while the watch runs (running out of watches),
// once per watch.
using Complaint = std::function<void(const lumbra_common::Error&)>;

// Watches `folder` and everything below it (links followed, folders sync skips left out).
// `action` runs on the gatherer after each burst of events followed by `quiet` without one.
// Error: the folder cannot be watched; nothing is left running.
lumbra_common::Result<std::unique_ptr<Watch>> watch(const std::filesystem::path& folder,
                                                    std::chrono::milliseconds quiet,
                                                    std::function<void()> action,
                                                    Complaint complaint = {});

}  // namespace lumbra_library::watch
