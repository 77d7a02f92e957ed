/*
 * Moves float samples between one producer and one consumer without a lock, through a fixed array
 * and two running counters. The producer fills write_slices() and then calls commit(); the
 * consumer reads read_slices() and then calls release(); push() and pop() wrap those pairs with a
 * copy. Each side stores its own counter with release order and loads the other's with acquire
 * order, so samples and freed slots change hands only once they are finished.
 */
#include "lumbra_audio/spsc_ring.hpp"

#include <algorithm>
#include <cassert>

namespace lumbra_audio {

// A capacity of 0 still allocates one float, but free_slots() and available() then stay 0, so
// range() returns before its modulo.
SpscRing::SpscRing(std::size_t capacity)
    : capacity_(capacity),
      storage_(std::make_unique<float[]>(std::max<std::size_t>(capacity, 1))) {}

// Maps a running position to at most two spans, split where the array wraps. With capacity 8, from
// 14 and count 5, start is 6 and head is 2: slots 6 to 7, then 0 to 2.
Slices<float> SpscRing::range(std::uint64_t from, std::size_t count) const {
    if (count == 0) return {};
    const std::size_t start = static_cast<std::size_t>(from % capacity_);
    const std::size_t head = std::min(count, capacity_ - start);
    return {std::span<float>(storage_.get() + start, head),
            std::span<float>(storage_.get(), count - head)};
}

std::size_t SpscRing::free_slots() const {
    const std::uint64_t written = write_.load(std::memory_order_relaxed);
    // Acquire pairs with the store in release(): the consumer is done with these slots before they
    // are written again.
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    return capacity_ - static_cast<std::size_t>(written - read);
}

Slices<float> SpscRing::write_slices() {
    return range(write_.load(std::memory_order_relaxed), free_slots());
}

void SpscRing::commit(std::size_t count) {
    assert(count <= free_slots());
    write_.store(write_.load(std::memory_order_relaxed) + count, std::memory_order_release);
}

std::size_t SpscRing::push(std::span<const float> samples) {
    const Slices<float> free = write_slices();
    const std::size_t n = std::min(samples.size(), free.size());
    const std::size_t head = std::min(n, free.first.size());
    std::copy_n(samples.begin(), head, free.first.begin());
    std::copy_n(samples.begin() + head, n - head, free.second.begin());
    commit(n);
    return n;
}

std::size_t SpscRing::available() const {
    const std::uint64_t written = write_.load(std::memory_order_acquire);
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    return static_cast<std::size_t>(written - read);
}

Slices<const float> SpscRing::read_slices() const {
    const Slices<float> waiting = range(read_.load(std::memory_order_relaxed), available());
    return {waiting.first, waiting.second};
}

void SpscRing::release(std::size_t count) {
    assert(count <= available());
    read_.store(read_.load(std::memory_order_relaxed) + count, std::memory_order_release);
}

std::size_t SpscRing::pop(std::span<float> out) {
    const Slices<const float> waiting = read_slices();
    const std::size_t n = std::min(out.size(), waiting.size());
    const std::size_t head = std::min(n, waiting.first.size());
    std::copy_n(waiting.first.begin(), head, out.begin());
    std::copy_n(waiting.second.begin(), n - head, out.begin() + head);
    release(n);
    return n;
}

}  // namespace lumbra_audio
