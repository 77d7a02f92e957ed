#pragma once
// The recorder's command channel: unbounded, first in first out, any number of senders and one
// receiver. Senders never block. Once closed (the last handle went), sends are dropped and the
// receiver still gets what was queued before it learns of the close.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "lumbra_recorder/recorder.hpp"

namespace lumbra_recorder::detail {

class Channel {
  public:
    void send(RecorderCommand command) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            queue_.push_back(std::move(command));
        }
        ready_.notify_one();
    }

    // A command, or none at `deadline`; `closed` is set once the queue is empty and closed.
    std::optional<RecorderCommand> receive(std::chrono::steady_clock::time_point deadline,
                                           bool& closed) {
        std::unique_lock lock(mutex_);
        ready_.wait_until(lock, deadline, [&] { return closed_ || !queue_.empty(); });
        closed = false;
        if (!queue_.empty()) {
            RecorderCommand command = std::move(queue_.front());
            queue_.pop_front();
            return command;
        }
        closed = closed_;
        return std::nullopt;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<RecorderCommand> queue_;
    bool closed_ = false;
};

}  // namespace lumbra_recorder::detail
