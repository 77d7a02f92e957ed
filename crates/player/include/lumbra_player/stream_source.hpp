#pragma once
// A decoder running ahead of the output: its own thread ("decoder") decodes the file into a
// lock-free ring, and the output's callback takes samples from that ring, so nothing decodes on
// the real-time path.
//
// Threading: read() belongs to the output's callback thread and never blocks or allocates; it
// returns fewer samples than asked both at the end and when the decoder is behind (finished()
// tells the two apart). seek(), finished() and position() belong to one control thread (the
// audio thread). The destructor stops and joins the decoder thread; the callback must no longer
// use the source by then.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "lumbra_audio/spsc_ring.hpp"
#include "lumbra_engine/stream_decoder.hpp"
#include "lumbra_player/source.hpp"

namespace lumbra_player {

class StreamSource final : public Source {
  public:
    // Opens the file on the caller's thread (so that a load reports its error at once), then
    // starts decoding.
    static lumbra_common::Result<std::unique_ptr<StreamSource>> open(
        const std::filesystem::path& path);
    ~StreamSource() override;

    std::uint16_t channels() const override { return channels_; }
    std::uint32_t rate() const override { return rate_; }
    std::optional<double> total_duration() const override { return duration_; }
    std::size_t read(std::span<float> out) override;
    // Asks the decoder to land on the exact frame; the samples queued before are dropped by the
    // next read(). Never fails here: a target past the end is the end (the stated length, else
    // 1e9 s), which ends the item.
    lumbra_common::Result<void> seek(double seconds) override;

    // Everything decoded has been read and no seek is pending.
    bool finished() const;
    // Seconds: the frames read so far over the rate, or the target of a pending seek.
    double position() const;

  private:
    explicit StreamSource(lumbra_engine::StreamDecoder decoder);
    void run(std::stop_token stop);

    lumbra_engine::StreamDecoder decoder_;  // used by the decoder thread only once started
    const std::uint16_t channels_;
    const std::uint32_t rate_;
    const std::optional<double> duration_;
    lumbra_audio::SpscRing ring_;

    std::mutex mutex_;  // guards the seek request below; the decoder thread waits on it
    std::condition_variable_any wake_;
    std::int64_t requested_frame_ = 0;

    // Seek generations: requested by the control thread, flushed by the decoder thread (which
    // then stops producing), acknowledged by the consumer once it dropped the old samples.
    std::atomic<std::uint64_t> requested_{0};
    std::atomic<std::int64_t> requested_target_{0};  // frame of the newest request
    std::atomic<std::uint64_t> flushed_{0};
    std::atomic<std::int64_t> flushed_frame_{0};  // the frame the flushed generation starts at
    std::atomic<std::uint64_t> acknowledged_{0};
    std::atomic<std::uint64_t> ended_{~std::uint64_t{0}};  // generation whose decoding ended
    std::atomic<std::int64_t> frames_read_{0};             // written by the consumer only

    std::jthread thread_;  // last: started after everything above exists
};

}  // namespace lumbra_player
