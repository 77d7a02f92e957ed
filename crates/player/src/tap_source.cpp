/*
 * Passes the decoder's samples through untouched while averaging each frame to mono and gathering
 * the results into chunks for a shared ring. The partial sum and count live across reads, so a
 * frame may be split between two calls.
 */
#include "lumbra_player/tap_source.hpp"

#include <algorithm>

namespace lumbra_player {

TapSource::TapSource(std::unique_ptr<Source> decoder, std::shared_ptr<spectrum::SharedRing> ring)
    : decoder_(std::move(decoder)), ring_(std::move(ring)) {}

std::size_t TapSource::read(std::span<float> out) {
    const std::size_t n = decoder_->read(out);
    const std::uint16_t channels = std::max<std::uint16_t>(decoder_->channels(), 1);
    const float divisor = static_cast<float>(channels);
    for (std::size_t i = 0; i < n; ++i) {
        sum_ += out[i];
        if (++count_ < channels) continue;
        chunk_[chunk_size_++] = sum_ / divisor;
        sum_ = 0;
        count_ = 0;
        if (chunk_size_ == chunk_samples) hand_over_chunk();
    }
    return n;
}

void TapSource::hand_over_chunk() {
    // Never wait for the meters: a busy ring loses this chunk.
    std::unique_lock lock(ring_->mutex, std::try_to_lock);
    if (lock.owns_lock())
        ring_->ring.append(std::span(chunk_).first(chunk_size_), decoder_->rate());
    // Reset even when the chunk was lost, or the next sample would land past the end of the array.
    chunk_size_ = 0;
}

lumbra_common::Result<void> TapSource::seek(double seconds) {
    chunk_size_ = 0;
    return decoder_->seek(seconds);
}

}  // namespace lumbra_player
