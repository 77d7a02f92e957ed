#pragma once
// The source queue: plays one source at a time into an output stream, converting its rate and
// channels to the stream's, and keeps the play/pause state and the position.
//
// Threading: render() is the output stream's pull callback (real-time thread); it never
// allocates, and never locks beyond what the source does (the tap's try-lock). Every other call
// belongs to one control thread (the audio thread). clear() waits for a render in progress to
// leave the source before it is destroyed. The stream's callback should hold the queue by
// shared_ptr, so the queue outlives the stream that pulls from it.

#include <atomic>
#include <memory>
#include <span>

#include "lumbra_audio/host.hpp"
#include "lumbra_common/error.hpp"
#include "lumbra_player/source.hpp"
#include "lumbra_player/stream_source.hpp"

namespace lumbra_player {

class SourceQueue {
  public:
    SourceQueue();
    ~SourceQueue();
    SourceQueue(const SourceQueue&) = delete;
    SourceQueue& operator=(const SourceQueue&) = delete;

    // The stream's format; set once, before the stream starts.
    void bind(const lumbra_audio::StreamConfig& output);

    // Queues `head` (the tap over `stream`, or `stream` itself); `stream` gives the end, the
    // position and the seek. The player plays one item at a time, so the queue holds at most one
    // source: whatever was queued is cleared first. The converter is made here.
    lumbra_common::Result<void> append(std::unique_ptr<Source> head, StreamSource* stream);
    void clear();
    void play() { paused_.store(false, std::memory_order_release); }
    void pause() { paused_.store(true, std::memory_order_release); }
    bool paused() const { return paused_.load(std::memory_order_acquire); }
    // No source left to play.
    bool empty() const;
    // Seconds into the current source.
    double position() const;
    lumbra_common::Result<void> seek(double seconds);

    // The pull callback.
    void render(std::span<float> out);

  private:
    struct Item;
    Item* current() const;

    lumbra_audio::StreamConfig output_;
    std::atomic<Item*> current_{nullptr};  // owned; handed to the callback
    std::atomic<int> rendering_{0};
    std::atomic<bool> paused_{false};
};

}  // namespace lumbra_player
