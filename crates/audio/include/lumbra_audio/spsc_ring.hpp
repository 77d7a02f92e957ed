#pragma once
// A single-producer single-consumer lock-free ring of f32 samples with an exact capacity.
//
// Threading: one thread produces (free_slots, write_slices, commit, push), one other thread
// consumes (available, read_slices, release, pop); capacity() may be read by either. The producer
// publishes samples with a release store of its index and the consumer reads them after an
// acquire load, and the other way round for freed slots. Nothing allocates or blocks after
// construction, so the producer may be a real-time callback.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace lumbra_audio {

// At most two contiguous pieces of the storage, in ring order; `second` is empty unless the range
// wraps around the end of the storage.
template <class T>
struct Slices {
    std::span<T> first;
    std::span<T> second;
    std::size_t size() const { return first.size() + second.size(); }
};

class SpscRing {
  public:
    // Holds exactly `capacity` samples (any size, not rounded to a power of two).
    explicit SpscRing(std::size_t capacity);
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t capacity() const { return capacity_; }

    // Producer side.
    std::size_t free_slots() const;
    // The free slots, oldest first; fill a prefix of them and commit that many.
    Slices<float> write_slices();
    void commit(std::size_t count);
    // Copies as many of `samples` as fit; returns how many were taken.
    std::size_t push(std::span<const float> samples);

    // Consumer side.
    std::size_t available() const;
    // The waiting samples, oldest first; release what has been used.
    Slices<const float> read_slices() const;
    void release(std::size_t count);
    // Copies up to out.size() of the oldest samples into `out` and releases them.
    std::size_t pop(std::span<float> out);

  private:
    // Indices count every sample ever written or read (64 bits never wrap in practice); the slot
    // is the index modulo the capacity.
    Slices<float> range(std::uint64_t from, std::size_t count) const;

    std::size_t capacity_;
    std::unique_ptr<float[]> storage_;
    alignas(64) std::atomic<std::uint64_t> write_{0};  // written only by the producer
    alignas(64) std::atomic<std::uint64_t> read_{0};   // written only by the consumer
};

}  // namespace lumbra_audio
