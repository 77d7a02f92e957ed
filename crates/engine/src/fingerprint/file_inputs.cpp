// The fingerprint operations that may decode a whole file, apart from the pure computation they
// feed.

#include "fingerprint/recording_stream.hpp"
#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/decode_stop.hpp"
#include "lumbra_engine/fingerprint.hpp"
#include "lumbra_engine/recording.hpp"

namespace lumbra_engine::fingerprint {

Result<std::vector<Landmark>> landmarks_of_file(const std::filesystem::path& path) {
    auto decoded = decode_mono(path);
    if (!decoded) return std::unexpected(decoded.error());
    return landmarks(decoded->samples, decoded->sample_rate);
}

Result<RecordingPeaks> recording_peaks(const std::filesystem::path& path, std::stop_token stop) {
    auto stream = open_wav_stream(path);
    if (stream) return stream_peaks(*stream, stop);
    // Not a take the reader streams (another format, float WAV ...): decode it whole, the stop
    // watched while it decodes.
    auto decoded = [&] {
        DecodeStop watched(stop);
        return decode_mono(path);
    }();
    if (!decoded) return std::unexpected(decoded.error());
    if (stop.stop_requested()) return fail("stopped");
    RecordingPeaks out;
    out.peaks = peaks(decoded->samples, decoded->sample_rate);
    out.duration =
        static_cast<float>(decoded->samples.size()) / static_cast<float>(decoded->sample_rate);
    return out;
}

}  // namespace lumbra_engine::fingerprint
