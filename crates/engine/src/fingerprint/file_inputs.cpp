// Every fingerprint operation that may decode a whole file lives here, apart from the pure
// computation it feeds.

#include "fingerprint/recording_stream.hpp"
#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/fingerprint.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_engine/waveform.hpp"

namespace lumbra_engine::fingerprint {

Result<std::vector<Landmark>> landmarks_of_file(const std::filesystem::path& path) {
    auto decoded = decode_mono(path);
    if (!decoded) return std::unexpected(decoded.error());
    return landmarks(decoded->samples, decoded->sample_rate);
}

Result<RecordingPeaks> recording_peaks(const std::filesystem::path& path) {
    auto stream = open_wav_stream(path);
    if (stream) return stream_peaks(*stream);
    // Not a take the reader streams (another format, float WAV ...): decode it whole.
    auto decoded = decode_mono(path);
    if (!decoded) return std::unexpected(decoded.error());
    RecordingPeaks out;
    out.peaks = peaks(decoded->samples, decoded->sample_rate);
    out.duration = static_cast<float>(decoded->samples.size()) /
                   static_cast<float>(decoded->sample_rate);
    return out;
}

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
