#pragma once
// Peak and envelope bytes of bucketed samples, and a file's zoomable waveform.
// Plain functions without state: any number of calls may run at once on different threads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "lumbra_engine/error.hpp"
#include "lumbra_engine/spectral.hpp"

namespace lumbra_engine {

// The zoomable waveform: one peak and one envelope byte per bucket, `per_second` as requested.
struct DetailWaveform {
    std::uint32_t per_second = 0;
    std::vector<std::uint8_t> peaks;
    std::vector<std::uint8_t> envelope;

    bool operator==(const DetailWaveform&) const = default;
};

// Loudest absolute sample of each of at most `buckets` buckets, 0..255.
std::vector<std::uint8_t> waveform_peaks(std::span<const float> samples, std::size_t buckets);

// RMS level of each of at most `buckets` buckets on a 36 dB scale, 0..255.
std::vector<std::uint8_t> envelope(std::span<const float> samples, std::size_t buckets);

// Decodes the file and buckets it at `per_second`; the decoder's errors unchanged.
Result<DetailWaveform> detail_waveform(const std::filesystem::path& path, std::uint32_t per_second);

// Buckets of the overview that an analysis row stores.
inline constexpr std::size_t kOverviewBuckets = 800;

// What analysis rows analysed without them get later: the overview envelope and the spectral
// values. The overview peaks are not part of it.
struct Extras {
    std::vector<std::uint8_t> envelope;  // kOverviewBuckets buckets
    SpectralValues values;

    bool operator==(const Extras&) const = default;
};

// Decodes the file once for both; the decoder's errors unchanged.
Result<Extras> extras_of_file(const std::filesystem::path& path);

}  // namespace lumbra_engine
