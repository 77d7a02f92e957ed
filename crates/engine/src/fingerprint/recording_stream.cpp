#include "fingerprint/recording_stream.hpp"

#include <algorithm>

namespace lumbra_engine::fingerprint {
namespace {

constexpr std::uint64_t kChunkSeconds = 60;
constexpr std::uint64_t kContextSeconds = 4;
constexpr std::int64_t kChunkFrames = 3750;  // 60 s of fingerprint frames

}  // namespace

Result<RecordingPeaks> stream_peaks(const WavStream& stream, std::stop_token stop) {
    const std::uint64_t r = stream.sample_rate();
    const std::uint64_t total = stream.frames();
    RecordingPeaks out;
    for (std::uint64_t k = 0; kChunkSeconds * k * r < total; ++k) {
        if (stop.stop_requested()) return fail("stopped");
        const std::uint64_t off = kChunkSeconds * k;
        const std::uint64_t lead = k == 0 ? 0 : kContextSeconds;
        auto samples =
            read_frames(stream, (off - lead) * r, (kChunkSeconds + kContextSeconds + lead) * r);
        if (!samples) return std::unexpected(samples.error());
        const std::int64_t lo = kChunkFrames * static_cast<std::int64_t>(k);
        const std::int64_t shift = lo - 250 * static_cast<std::int64_t>(lead / kContextSeconds);
        for (const Peak& p : peaks(*samples, stream.sample_rate())) {
            const std::int64_t frame = std::int64_t{p.frame} + shift;
            if (frame >= lo && frame < lo + kChunkFrames) {
                out.peaks.push_back({static_cast<std::uint32_t>(frame), p.bin});
            }
        }
    }
    std::sort(out.peaks.begin(), out.peaks.end(), [](const Peak& a, const Peak& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin;
    });
    out.duration = static_cast<float>(total) / static_cast<float>(r);
    return out;
}

Result<void> stream_waveform(
    const WavStream& stream, std::uint32_t per_second,
    const std::function<void(std::span<const float>, std::size_t)>& block) {
    const std::uint64_t spb = std::max<std::uint64_t>(1, stream.sample_rate() / per_second);
    const std::uint64_t chunk = kChunkSeconds * per_second * spb;
    for (std::uint64_t start = 0; start < stream.frames(); start += chunk) {
        auto samples = read_frames(stream, start, chunk);
        if (!samples) return std::unexpected(samples.error());
        const std::size_t buckets = (samples->size() + spb - 1) / spb;
        block(*samples, buckets);
    }
    return {};
}

}  // namespace lumbra_engine::fingerprint
