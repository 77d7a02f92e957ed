#pragma once
// The export slot of the application state: the export-running flag and the export thread.
//
// Threading: `running` is swapped by the command that accepts an export and cleared by the export
// thread; `thread` and `closing` change only under `mutex`.

#include <atomic>
#include <mutex>
#include <thread>

namespace lumbra_app_lib::usb {

struct Exports {
    Exports() = default;
    Exports(const Exports&) = delete;
    Exports& operator=(const Exports&) = delete;
    ~Exports();

    std::atomic<bool> running{false};  // from acceptance until the runner returned
    std::mutex mutex;
    std::jthread thread;   // the latest export thread; joined by the next export or at exit
    bool closing = false;  // set at exit: no export starts any more
};

}  // namespace lumbra_app_lib::usb
