#pragma once
// The take's disk thread, "recorder-disk": empties the ring into the take file, keeps the header
// at most about 5 seconds behind, and finishes the file once stopped with the ring empty.
//
// Threading: the thread is the ring's only consumer and the sink's only user; it writes `frames`
// and `bytes` (relaxed) and reads `stop` (acquire). DiskThread owns its thread and joins it.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "lumbra_audio/spsc_ring.hpp"
#include "lumbra_common/error.hpp"
#include "lumbra_recorder/wav.hpp"

namespace lumbra_recorder::disk {

struct DiskShares {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<std::uint64_t>> frames;  // frames taken from the ring
    std::shared_ptr<std::atomic<std::uint64_t>> bytes;   // the take file's size so far
};

inline constexpr auto header_interval = std::chrono::seconds(5);
inline constexpr auto idle_sleep = std::chrono::milliseconds(20);

// The body of the thread. `Sink` is the take's WavWriter, or a stand-in with its operations
// (write, update_header, finish, data_bytes). Returns the final file size or the I/O error that
// ended it; after an error the sink is dropped without a header update.
template <class Sink>
lumbra_common::Result<std::uint64_t> disk_writer(std::shared_ptr<lumbra_audio::SpscRing> ring,
                                                 Sink sink, DiskShares shares) {
    auto last_update = std::chrono::steady_clock::now();
    for (;;) {
        // Read before draining: a stop seen with the ring empty afterwards means nothing is left.
        const bool stopping = shares.stop->load(std::memory_order_acquire);
        const std::size_t waiting = ring->available();
        const std::size_t even = waiting & ~std::size_t{1};
        if (even > 0) {
            const auto slices = ring->read_slices();
            const auto first = slices.first.subspan(0, std::min(even, slices.first.size()));
            if (auto r = sink.write(first); !r) return lumbra_common::fail(r.error());
            if (even > first.size()) {
                if (auto r = sink.write(slices.second.subspan(0, even - first.size())); !r)
                    return lumbra_common::fail(r.error());
            }
            ring->release(even);
            shares.frames->fetch_add(waiting / 2, std::memory_order_relaxed);
            shares.bytes->store(sink.data_bytes() + wav::header_bytes, std::memory_order_relaxed);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last_update > header_interval) {
            if (auto r = sink.update_header(); !r) return lumbra_common::fail(r.error());
            last_update = now;
        }
        if (even > 0) continue;
        if (stopping) return std::move(sink).finish();
        std::this_thread::sleep_for(idle_sleep);
    }
}

// The running thread of one take.
class DiskThread {
  public:
    template <class Sink>
    static std::unique_ptr<DiskThread> start(std::shared_ptr<lumbra_audio::SpscRing> ring,
                                             Sink sink, DiskShares shares) {
        auto self = std::unique_ptr<DiskThread>(new DiskThread);
        self->thread_ = std::jthread([state = self->state_, ring = std::move(ring),
                                      sink = std::move(sink),
                                      shares = std::move(shares)]() mutable {
            ::pthread_setname_np(::pthread_self(), "recorder-disk");
            // A failure the body does not return (an exception out of the sink, memory
            // running out) ends the thread without a result: join() reports it as a crash
            // instead of taking the process down with the take.
            try {
                state->result = disk_writer(std::move(ring), std::move(sink), std::move(shares));
            } catch (...) {
            }
            state->done.store(true, std::memory_order_release);
        });
        return self;
    }
    DiskThread(const DiskThread&) = delete;
    DiskThread& operator=(const DiskThread&) = delete;

    // True once the thread has ended (stopped, or failed on its own).
    bool finished() const { return state_->done.load(std::memory_order_acquire); }

    // True once the thread has ended without a result of its own.
    bool crashed() const { return finished() && !state_->result; }

    // Waits for the thread; its final file size or the error that ended it.
    lumbra_common::Result<std::uint64_t> join() {
        if (thread_.joinable()) thread_.join();
        if (!state_->result) return lumbra_common::fail("the recorder's disk thread crashed");
        return *state_->result;
    }

  private:
    struct State {
        std::atomic<bool> done{false};
        std::optional<lumbra_common::Result<std::uint64_t>> result;
    };
    DiskThread() = default;

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::jthread thread_;
};

}  // namespace lumbra_recorder::disk
