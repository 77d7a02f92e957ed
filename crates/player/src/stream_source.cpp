/*
 * Decodes a file ahead of playback on its own thread and hands the samples over through a ring, so
 * that read neither locks nor waits for the decoder. Seeks are numbered: seek raises requested_,
 * the decoder thread repositions and publishes that number in flushed_, the reader drops the stale
 * samples and copies it to acknowledged_, and then decoding goes on. Comparing these numbers tells
 * whether a position or an end belongs to the newest seek.
 */
#include "lumbra_player/stream_source.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumbra_player {
namespace {

constexpr double kAheadSeconds = 0.75;      // decoded ahead of the output
constexpr std::size_t kBlockFrames = 2048;  // decoded per step
// The consumer cannot signal (it must not lock), so the decoder looks again after a while: soon
// when a seek waits for the consumer, later when the ring is full (it holds 0.75 s).
constexpr auto kAckWait = std::chrono::milliseconds(2);
constexpr auto kFullWait = std::chrono::milliseconds(25);
// Where an item states no length, a seek still lands on a frame whose number fits: about 30 years.
constexpr double kLongestSeconds = 1e9;

}  // namespace

lumbra_common::Result<std::unique_ptr<StreamSource>> StreamSource::open(
    const std::filesystem::path& path) {
    auto decoder = lumbra_engine::StreamDecoder::open(path);
    if (!decoder) return lumbra_common::fail(decoder.error());
    std::unique_ptr<StreamSource> source(new StreamSource(std::move(*decoder)));
    try {
        // The thread keeps the raw address, which stays the same when the owning pointer is moved
        // to the caller.
        source->thread_ = std::jthread([s = source.get()](std::stop_token stop) { s->run(stop); });
    } catch (const std::system_error& e) {
        return lumbra_common::fail(
            lumbra_common::Error("spawn decoder thread", lumbra_common::Error(e.what())));
    }
    return source;
}

// channels_ and rate_ are read from decoder_, and ring_ is sized from both, so the members must be
// declared in that order. At 48000 Hz and two channels the ring is asked for 36000 frames, or
// 72000 samples; very low rates still get one whole block.
StreamSource::StreamSource(lumbra_engine::StreamDecoder decoder)
    : decoder_(std::move(decoder)),
      channels_(decoder_.channels()),
      rate_(decoder_.rate()),
      duration_(decoder_.duration()),
      ring_(std::max<std::size_t>(kBlockFrames, static_cast<std::size_t>(rate_ * kAheadSeconds)) *
            channels_) {}

StreamSource::~StreamSource() {
    // Joined here, while the ring and the decoder that the thread uses still exist.
    if (thread_.joinable()) {
        thread_.request_stop();
        wake_.notify_all();
        thread_.join();
    }
}

void StreamSource::run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "decoder");
    std::vector<float> block(kBlockFrames * channels_);
    std::size_t block_size = 0, block_at = 0;
    std::uint64_t generation = 0;
    bool at_end = false;
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        // Read under the mutex, like the frame below, so the two belong to the same seek. Several
        // quick seeks collapse into the last: going from 1 to 3 repositions once.
        const std::uint64_t wanted = requested_.load(std::memory_order_acquire);
        if (wanted != generation) {
            const std::int64_t frame = requested_frame_;
            lock.unlock();
            // A target the container cannot reach (past the end) ends the item.
            at_end = !decoder_.seek(static_cast<double>(frame) / rate_);
            block_size = block_at = 0;
            generation = wanted;
            // The frame goes first: the release store below makes it visible to a reader that sees
            // the new number.
            flushed_frame_.store(frame, std::memory_order_relaxed);
            flushed_.store(generation, std::memory_order_release);
            lock.lock();
            continue;
        }
        // Until the consumer has dropped what was queued before the seek, nothing new goes in.
        const bool acknowledged = acknowledged_.load(std::memory_order_acquire) == generation;
        if (acknowledged && !at_end && block_at == block_size) {
            lock.unlock();
            block_size = decoder_.read(block);
            block_at = 0;
            lock.lock();
            if (block_size == 0) at_end = true;
        }
        if (acknowledged && block_at < block_size) {
            const std::size_t room = ring_.free_slots() / channels_ * channels_;
            const std::size_t n = std::min(room, block_size - block_at);
            block_at += ring_.push(std::span(block).subspan(block_at, n));
        }
        if (acknowledged && at_end && block_at == block_size) {
            // Stored after the last push, so whoever sees the end also sees the samples queued
            // before it.
            ended_.store(generation, std::memory_order_release);
        }
        const bool busy = acknowledged && block_at < block_size && ring_.free_slots() >= channels_;
        const bool more = acknowledged && !at_end && block_at == block_size;
        if (!busy && !more) {
            // Ring full, at the end or waiting for the consumer.
            wake_.wait_for(lock, stop, acknowledged ? kFullWait : kAckWait, [&] {
                return requested_.load(std::memory_order_relaxed) != generation;
            });
        }
    }
}

// Returns samples, not frames, and fewer than asked when the decoder is behind. An empty span
// still takes the acknowledgement step, which is how a paused queue lets a seek through.
std::size_t StreamSource::read(std::span<float> out) {
    const std::uint64_t flushed = flushed_.load(std::memory_order_acquire);
    if (flushed != acknowledged_.load(std::memory_order_relaxed)) {
        ring_.release(ring_.available());
        // Must be in place before acknowledged_ is released, or position() could pair the new
        // number with the old count.
        frames_read_.store(flushed_frame_.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
        acknowledged_.store(flushed, std::memory_order_release);
    }
    const std::size_t whole = std::min(out.size(), ring_.available()) / channels_ * channels_;
    const std::size_t n = ring_.pop(out.first(whole));
    frames_read_.fetch_add(static_cast<std::int64_t>(n / channels_), std::memory_order_relaxed);
    return n;
}

lumbra_common::Result<void> StreamSource::seek(double seconds) {
    // Written this way round so that NaN becomes 0 as well.
    if (!(seconds > 0)) seconds = 0;
    // A place past the end is the end.
    seconds = std::min(seconds, duration_ && std::isfinite(*duration_) ? std::max(*duration_, 0.0)
                                                                       : kLongestSeconds);
    const auto frame = static_cast<std::int64_t>(std::llround(seconds * rate_));
    {
        std::lock_guard lock(mutex_);
        requested_frame_ = frame;
        requested_target_.store(frame, std::memory_order_relaxed);
        requested_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    return {};
}

bool StreamSource::finished() const {
    const std::uint64_t wanted = requested_.load(std::memory_order_acquire);
    return acknowledged_.load(std::memory_order_acquire) == wanted &&
           ended_.load(std::memory_order_acquire) == wanted && ring_.available() == 0;
}

// Until the reader has acknowledged the newest seek, its target is reported, so the position does
// not show the old place for a moment.
double StreamSource::position() const {
    const std::uint64_t wanted = requested_.load(std::memory_order_acquire);
    const std::int64_t frame = acknowledged_.load(std::memory_order_acquire) == wanted
                                   ? frames_read_.load(std::memory_order_relaxed)
                                   : requested_target_.load(std::memory_order_relaxed);
    return static_cast<double>(frame) / rate_;
}

}  // namespace lumbra_player
