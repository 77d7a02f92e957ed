// The recording's waveform: streamed where the reader can, else the track waveform's decoder path.

#include "fingerprint/recording_stream.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_engine/waveform.hpp"

namespace lumbra_engine::fingerprint {

Result<DetailWaveform> recording_waveform(const std::filesystem::path& path,
                                          std::uint32_t per_second) {
    if (per_second == 0) return fail("a waveform needs at least one bucket per second");
    auto stream = open_wav_stream(path);
    if (!stream) return detail_waveform(path, per_second);
    DetailWaveform out;
    out.per_second = per_second;
    auto streamed = stream_waveform(*stream, per_second,
                                    [&](std::span<const float> samples, std::size_t buckets) {
                                        const auto p = waveform_peaks(samples, buckets);
                                        const auto e = envelope(samples, buckets);
                                        out.peaks.insert(out.peaks.end(), p.begin(), p.end());
                                        out.envelope.insert(out.envelope.end(), e.begin(), e.end());
                                    });
    if (!streamed) return std::unexpected(streamed.error());
    return out;
}

}  // namespace lumbra_engine::fingerprint
