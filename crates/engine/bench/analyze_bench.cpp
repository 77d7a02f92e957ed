// Times the per-file analysis of one file stage by stage, beside ffmpeg decoding the same file
// alone on one thread to mono f32 and `aubio tempo` on it. Times are CPU times (this thread's, and
// the tools' user plus system time), which a busy machine disturbs less than wall time; pin the
// run to one core with taskset. Usage: analyze_bench [FILE [record [ROUNDS]]]; with "record" only
// `analyze_file` is timed, with its peak memory, ROUNDS times (1) each after an ffmpeg decode.
// Without a file a 6-minute 44.1 kHz 320 kbit/s MP3 of generated music on which the tempo
// escalation fires is made in the current folder (needs ffmpeg).

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "golden/tracks.hpp"
#include "lumbra_engine/analyze.hpp"
#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/grid.hpp"
#include "lumbra_engine/spectral.hpp"
#include "lumbra_engine/waveform.hpp"
#include "pipeline/steps.hpp"
#include "wav_file.hpp"
#include "zorvat_dsp/zorvat_dsp.hpp"

namespace {

// This thread's CPU time in milliseconds.
struct Clock {
    using time_point = double;
    static double now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    }
};

// The process's peak resident memory so far, MB.
double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double ms_since(double t) {
    return Clock::now() - t;
}

// CPU time of the finished child processes so far, in milliseconds.
double children_ms() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

std::string quoted(const std::filesystem::path& p) {
    return lumbra_engine::testing::quoted(p);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumbra_engine;
    std::filesystem::path file = argc > 1 ? argv[1] : "bench-6min.mp3";
    if (argc <= 1 && !std::filesystem::exists(file)) {
        const std::filesystem::path wav = "bench-6min.wav";
        testing::TrackSpec spec;
        spec.name = "bench";
        spec.bpm = 110.0;
        spec.tonic = 2;
        spec.minor = false;
        spec.seconds = 360.0;
        spec.first_kick = 0.3;
        testing::write_float_wav(wav, testing::render(spec), 44100);
        if (!testing::run("ffmpeg -nostdin -y -i " + quoted(wav) + " -c:a libmp3lame -b:a 320k " +
                          quoted(file))) {
            std::fprintf(stderr, "could not make %s\n", file.c_str());
            return 1;
        }
        std::filesystem::remove(wav);
    }

    // ffmpeg decoding the file to mono on one thread: its CPU time, or nothing when it failed.
    const auto ffmpeg_decode = [&file]() -> std::optional<double> {
        const double before = children_ms();
        if (!testing::run("ffmpeg -nostdin -threads 1 -i " + quoted(file) +
                          " -ac 1 -f f32le -y /dev/null")) {
            return std::nullopt;
        }
        return children_ms() - before;
    };

    if (argc > 2 && std::string(argv[2]) == "record") {
        // The record alone, as a worker makes it, beside ffmpeg's decode, alternated `rounds`
        // times: on a shared machine either side of one pair can be a third off, so the median
        // of the ratios is the figure.
        const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            const auto ffmpeg_ms = ffmpeg_decode();
            if (!ffmpeg_ms) {
                std::fprintf(stderr, "ffmpeg could not decode %s\n", file.c_str());
                return 1;
            }
            const auto t = Clock::now();
            const auto a = analyze_file(file);
            const double record_ms = ms_since(t);
            if (!a) {
                std::fprintf(stderr, "%s\n", a.error().full().c_str());
                return 1;
            }
            ratios.push_back(record_ms / *ffmpeg_ms);
            std::printf("ffmpeg decode alone  %8.1f ms\n", *ffmpeg_ms);
            std::printf("analyze_file         %8.1f ms  = %.2f x ffmpeg decoding (tempo %.3f)\n",
                        record_ms, ratios.back(), static_cast<double>(a->bpm));
        }
        if (rounds > 1) {
            std::sort(ratios.begin(), ratios.end());
            std::printf("median of %d pairs   %8.2f x ffmpeg decoding (%.2f-%.2f x)\n", rounds,
                        ratios[ratios.size() / 2], ratios.front(), ratios.back());
        }
        std::printf("peak RSS             %8.1f MB\n", peak_mb());
        return 0;
    }

    const auto ffmpeg_ms = ffmpeg_decode();
    if (!ffmpeg_ms) {
        std::fprintf(stderr, "ffmpeg could not decode %s\n", file.c_str());
        return 1;
    }
    const double before_aubio = children_ms();
    const bool aubio = testing::run("aubio tempo " + quoted(file));
    const double aubio_ms = children_ms() - before_aubio;

    auto t = Clock::now();
    const auto decoded = decode_mono(file);
    const double decode_ms = ms_since(t);
    if (!decoded) {
        std::fprintf(stderr, "%s\n", decoded.error().full().c_str());
        return 1;
    }
    const double decoded_mb = peak_mb();
    const auto& samples = decoded->samples;
    const std::uint32_t sr = decoded->sample_rate;
    const auto w = pipeline::analysis_window(samples.size(), sr);
    const std::span<const float> window(samples.data() + w.start, w.end - w.start);

    double package_ms = 0.0;
    float rough_bpm = 126.0f;
    t = Clock::now();
    const auto result = zorvat_dsp::analyze_audio(window, sr, pipeline::analysis_settings());
    package_ms = ms_since(t);
    const double package_mb = peak_mb();
    if (result) rough_bpm = result->bpm;
    const bool escalated = result && result->metadata.multires_triggered.value_or(false);

    t = Clock::now();
    const auto fitted = grid::fit(window, sr, std::nullopt, rough_bpm);
    const double fit_ms = ms_since(t);

    t = Clock::now();
    const auto lufs = pipeline::loudness(samples, sr);
    const double loudness_ms = ms_since(t);

    t = Clock::now();
    const auto peaks = waveform_peaks(samples, kOverviewBuckets);
    const auto env = envelope(samples, kOverviewBuckets);
    const double waveform_ms = ms_since(t);

    t = Clock::now();
    const SpectralValues values = spectral(samples, sr);
    const double spectral_ms = ms_since(t);

    const double total = decode_ms + package_ms + fit_ms + loudness_ms + waveform_ms + spectral_ms;
    std::printf("file %s: %.1f s at %u Hz\n", file.c_str(),
                static_cast<double>(samples.size()) / sr, sr);
    std::printf("ffmpeg decode alone  %8.1f ms\n", *ffmpeg_ms);
    std::printf("decode_mono          %8.1f ms\n", decode_ms);
    if (aubio) std::printf("aubio tempo          %8.1f ms\n", aubio_ms);
    std::printf("analysis package     %8.1f ms  (%.0f x real time, escalation %s)\n", package_ms,
                static_cast<double>(window.size()) / sr * 1e3 / package_ms,
                escalated ? "fired" : "not fired");
    std::printf("grid fit             %8.1f ms  (tempo %.3f)\n", fit_ms,
                fitted ? fitted->tempo : 0.0);
    std::printf("loudness             %8.1f ms  (%.2f LUFS)\n", loudness_ms, lufs.value_or(0.0));
    std::printf("waveforms            %8.1f ms  (%zu + %zu bytes)\n", waveform_ms, peaks.size(),
                env.size());
    std::printf("spectral             %8.1f ms  (%.0f Hz, %.2f/s, %.0f Hz)\n", spectral_ms,
                values.brightness, values.onset_rate, values.cutoff_hz);
    std::printf("whole record         %8.1f ms  = %.2f x ffmpeg decoding\n", total,
                total / *ffmpeg_ms);
    std::printf("peak RSS             %8.1f MB  (%.1f after decoding, %.1f after the package)\n",
                peak_mb(), decoded_mb, package_mb);
    t = Clock::now();
    const auto a = analyze_file(file);
    std::printf("analyze_file         %8.1f ms  (decode_ms %llu, analysis_ms %llu)\n", ms_since(t),
                a ? static_cast<unsigned long long>(a->decode_ms) : 0ull,
                a ? static_cast<unsigned long long>(a->analysis_ms) : 0ull);
    return 0;
}
