// Times the analysis files: anlz::ext of a 2-hour track (1.08 million scrolling entries from a
// detail waveform of 150 values a second) and anlz::dat of a 6-minute track. Prints the best and
// median time of each and the EXT's size and rate.
//
// usage: lumbra_anlz_bench [runs]     (default 20)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "lumbra_export/anlz.hpp"

using lumbra_export::anlz::AnlzInput;
using lumbra_export::anlz::ByteSpan;
using lumbra_export::anlz::DetailBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// Milliseconds of each of `runs` calls, sorted; `size` gets the image's size.
std::vector<double> time_runs(int runs, const std::function<Bytes()>& make, std::size_t& size) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const Bytes image = make();
        const auto end = std::chrono::steady_clock::now();
        size = image.size();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

struct Track {
    Bytes peaks = noise(800, 1), envelope = noise(800, 2), detail_peaks, detail_envelope;
    AnlzInput input(double seconds) {
        detail_peaks = noise(static_cast<std::size_t>(seconds * 150), 3);
        detail_envelope = noise(detail_peaks.size(), 4);
        AnlzInput in;
        in.bpm = 128;
        in.first_downbeat = 0.12;
        in.cues = {1.0, 30.0, 61.5, 90.25};
        in.path = "/Contents/Artist/Album/A long track title.mp3";
        in.peaks = peaks;
        in.envelope = ByteSpan(envelope);
        in.detail = DetailBytes{detail_peaks, detail_envelope};
        in.duration = seconds;
        return in;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    Track long_track, short_track;
    const AnlzInput two_hours = long_track.input(7200);
    const AnlzInput six_minutes = short_track.input(360);

    std::size_t ext_size = 0, dat_size = 0, short_ext_size = 0;
    const auto ext_ms = time_runs(
        runs, [&] { return *lumbra_export::anlz::ext(two_hours); }, ext_size);
    const auto dat_ms = time_runs(
        runs, [&] { return *lumbra_export::anlz::dat(six_minutes); }, dat_size);
    const auto short_ext_ms = time_runs(
        runs, [&] { return *lumbra_export::anlz::ext(six_minutes); }, short_ext_size);

    auto report = [runs](const char* what, const std::vector<double>& ms, std::size_t size) {
        const double median = ms[ms.size() / 2];
        std::printf("%-22s best %8.3f ms  median %8.3f ms  %9zu bytes  %7.1f MB/s  (%d runs)\n",
                    what, ms.front(), median, size, size / 1e3 / median, runs);
    };
    report("ext, 2 hours", ext_ms, ext_size);
    report("dat, 6 minutes", dat_ms, dat_size);
    report("ext, 6 minutes", short_ext_ms, short_ext_size);
    return 0;
}
