#pragma once
// The recorder thread's side: the shared records and the thread's main function.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "channel.hpp"
#include "lumbra_audio/host.hpp"
#include "lumbra_recorder/recorder.hpp"

namespace lumbra_recorder::detail {

struct SharedStatus {
    std::mutex mutex;
    Status status;  // guarded by mutex
};

struct SharedMeters {
    std::mutex mutex;
    Meters meters;  // guarded by mutex
};

struct ThreadContext {
    std::shared_ptr<lumbra_audio::Host> host;
    std::shared_ptr<Channel> channel;
    std::shared_ptr<SharedStatus> status;
    std::shared_ptr<SharedMeters> meters;
    std::chrono::milliseconds wake;
    SinkMaker make_sink;
    ActivityMaker make_activity;
};

// Runs until the channel is closed and drained; a take still running then is ended properly.
void recorder_thread(ThreadContext context);

// Whole seconds as H:MM:SS, hours unpadded.
std::string clock_text(std::uint64_t seconds);

}  // namespace lumbra_recorder::detail
