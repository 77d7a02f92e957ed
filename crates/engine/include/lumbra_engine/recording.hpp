#pragma once
// Set recordings: a small streaming reader for the recorder's RIFF/RF64 WAV takes, and the two
// whole-recording operations built on it, which work one minute at a time so that memory stays
// bounded however long the set. Files the reader does not accept go through the general decoder.
// Plain functions; a `WavStream` belongs to one caller at a time.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "lumbra_engine/error.hpp"
#include "lumbra_engine/fingerprint.hpp"
#include "lumbra_engine/waveform.hpp"

namespace lumbra_engine::fingerprint {

// An open WAV file positioned by byte offsets; owns the file and closes it when destroyed.
class WavStream {
  public:
    WavStream(WavStream&& other) noexcept;
    WavStream& operator=(WavStream&& other) noexcept;
    WavStream(const WavStream&) = delete;
    WavStream& operator=(const WavStream&) = delete;
    ~WavStream();

    std::uint64_t data_start() const { return data_start_; }  // byte offset of the first sample
    std::uint64_t frames() const { return frames_; }          // as the header states them
    std::uint16_t channels() const { return channels_; }
    std::uint16_t bytes_per_sample() const { return bytes_per_sample_; }  // 2 or 3
    std::uint32_t sample_rate() const { return sample_rate_; }

  private:
    friend Result<WavStream> open_wav_stream(const std::filesystem::path& path);
    friend Result<std::vector<float>> read_frames(const WavStream& stream, std::uint64_t first,
                                                  std::uint64_t count);
    WavStream() = default;

    int fd_ = -1;
    std::uint64_t data_start_ = 0;
    std::uint64_t frames_ = 0;
    std::uint16_t channels_ = 0;
    std::uint16_t bytes_per_sample_ = 0;
    std::uint32_t sample_rate_ = 0;
};

// Accepts 16- and 24-bit integer PCM (format tag 1 or extensible) in "RIFF" or "RF64" files at
// the rates the decoder accepts (1,000 .. 2,822,400 Hz); the data size of an RF64 file comes from
// its "ds64" chunk.
Result<WavStream> open_wav_stream(const std::filesystem::path& path);

// Mono values (the channel mean scaled to -1..1) of frames first .. first + count - 1, cut short
// at the header's frame count. Samples the file does not hold are a read error.
Result<std::vector<float>> read_frames(const WavStream& stream, std::uint64_t first,
                                       std::uint64_t count);

struct RecordingPeaks {
    std::vector<Peak> peaks;  // sorted by frame, then bin; frames of the whole recording
    float duration = 0.0f;    // seconds
};

// The fingerprint peaks of a whole recording. Errors once a WAV stream is open end the work; a
// file the reader refuses is decoded whole instead, and the decoder's error is returned. A stop
// asked for is seen before each minute of a stream (a whole-file decode runs to its end) and
// ends the work with "stopped".
Result<RecordingPeaks> recording_peaks(const std::filesystem::path& path,
                                       std::stop_token stop = {});

// The zoomable waveform of a recording with `per_second` buckets per second (must be positive);
// a file the reader refuses goes through `detail_waveform`.
Result<DetailWaveform> recording_waveform(const std::filesystem::path& path,
                                          std::uint32_t per_second);

}  // namespace lumbra_engine::fingerprint
