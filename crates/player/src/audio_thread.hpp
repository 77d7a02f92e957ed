#pragma once
// The audio thread's side of the player: the command channel and the thread's main function.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "lumbra_audio/host.hpp"
#include "lumbra_player/player.hpp"
#include "lumbra_player/spectrum.hpp"

namespace lumbra_player::detail {

// An unbounded first-in-first-out channel with one receiver. Senders never block; once either
// side has closed it, sends are dropped.
class Channel {
  public:
    void send(PlayerCommand command);
    // A command, or none after `timeout`. `closed` is set once the senders are gone and the
    // queue is drained.
    std::optional<PlayerCommand> receive(std::chrono::milliseconds timeout, bool& closed);
    void close();  // senders gone, or receiver ended

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<PlayerCommand> queue_;
    bool closed_ = false;
};

struct SharedStatus {
    std::mutex mutex;
    Status status;  // guarded by mutex
};

struct AudioThreadContext {
    std::shared_ptr<lumbra_audio::Host> host;
    std::shared_ptr<Channel> channel;
    std::shared_ptr<SharedStatus> status;
    std::shared_ptr<spectrum::SharedRing> ring;
    std::chrono::steady_clock::duration device_check_interval;
};

void audio_thread_main(AudioThreadContext context);

}  // namespace lumbra_player::detail
