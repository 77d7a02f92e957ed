#pragma once
// One libpulse context on its own threaded main loop. Streams keep a share of the connection they
// were made on, so a connection outlives the host's switch to a new one after the server went away.
//
// Threading: everything that touches `context()` or a stream holds Lock. Callbacks run on the
// main loop's thread with the lock held.

#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>
#include <string>

#include "lumbra_common/error.hpp"

namespace lumbra_audio {

class PulseConnection {
  public:
    // Connects without ever starting a server; waits until the context is ready or has failed.
    static lumbra_common::Result<std::shared_ptr<PulseConnection>> open(
        const std::optional<std::string>& server);
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    ~PulseConnection();  // never from the main loop's thread

    class Lock {
      public:
        explicit Lock(PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* loop_;
    };

    pa_context* context() const { return context_; }
    // With the lock held: the context is connected and ready.
    bool ready() const;
    // With the lock held: waits for a signal from the main loop.
    void wait() { pa_threaded_mainloop_wait(loop_); }
    // From a callback: wakes every waiter.
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }
    // With the lock held: `call` and libpulse's text for the context's last error.
    lumbra_common::Error error(const std::string& call) const;

    // With the lock held: waits until the operation is done; an error naming `call` when it could
    // not start, was cancelled or the connection died meanwhile. Takes the operation's reference.
    lumbra_common::Result<void> await(pa_operation* operation, const std::string& call);

  private:
    PulseConnection() = default;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace lumbra_audio
