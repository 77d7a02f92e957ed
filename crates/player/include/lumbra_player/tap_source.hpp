#pragma once
// The sample tap: passes a decoder's samples on unchanged while it copies their mono mix, 512
// samples at a time, into the meters' ring.
//
// Threading: read() runs on the output's callback thread; it only ever tries the ring's lock and
// drops a chunk when the ring is busy, so playback never waits for the meters.

#include <array>
#include <memory>

#include "lumbra_player/source.hpp"
#include "lumbra_player/spectrum.hpp"

namespace lumbra_player {

class TapSource final : public Source {
  public:
    static constexpr std::size_t chunk_samples = 512;

    TapSource(std::unique_ptr<Source> decoder, std::shared_ptr<spectrum::SharedRing> ring);

    std::uint16_t channels() const override { return decoder_->channels(); }
    std::uint32_t rate() const override { return decoder_->rate(); }
    std::optional<double> total_duration() const override { return decoder_->total_duration(); }
    std::size_t read(std::span<float> out) override;
    // Empties the chunk, then seeks the decoder; the frame being averaged is kept.
    lumbra_common::Result<void> seek(double seconds) override;

  private:
    void hand_over_chunk();

    std::unique_ptr<Source> decoder_;
    std::shared_ptr<spectrum::SharedRing> ring_;
    std::array<float, 2 * chunk_samples> chunk_{};  // room for 1024, filled up to 512
    std::size_t chunk_size_ = 0;
    float sum_ = 0;            // of the frame being averaged
    std::uint16_t count_ = 0;  // samples of that frame so far
};

}  // namespace lumbra_player
