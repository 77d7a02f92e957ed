// The recorder's hot paths, run by hand:
//   lumbra_recorder_bench [folder [minutes]]   (default /tmp, 60 minutes of audio)
// 1. WavWriter::write: f32 to 24-bit conversion into a file under `folder`, in MB/s of output.
// 2. The disk thread fed by a producer at ten times real time with `minutes` of 48 kHz stereo, into
//    a sink that only counts: dropped frames and resident memory before and after.
// 3. capture_callback in ns per frame for 2 and 12 channels.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lumbra_recorder/capture.hpp"
#include "lumbra_recorder/disk.hpp"
#include "lumbra_recorder/wav.hpp"

namespace {

using namespace lumbra_recorder;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads the VmRSS line, which the kernel gives in kB; stol skips the blanks before the number and
// stops at the unit. Returns -1 if the file or the line is missing.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The peak of 0.9 stays under the 0.999 at which the capture callback counts a frame as clipped.
std::vector<float> signal(std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = 0.9f * static_cast<float>(std::sin(0.0131 * static_cast<double>(i)));
    return out;
}

void bench_write(const std::filesystem::path& folder) {
    // The process id keeps two runs in the same folder from writing to one file.
    const auto path = folder / ("lumbra-bench-" + std::to_string(::getpid()) + ".wav");
    auto writer = wav::WavWriter::create(path, 2, 48000);
    if (!writer) {
        std::printf("write: %s\n", writer.error().full().c_str());
        return;
    }
    const auto batch = signal(48000 * 2 / 50 * 10);  // one 200 ms drain
    const auto start = Clock::now();
    // 2000 batches of 19200 samples at 3 bytes each come to 115.2 MB. The batch is built before
    // the clock starts, and finishing and removing the file come after it stops.
    for (int i = 0; i < 2000; ++i) (void)writer->write(batch);
    const double s = seconds_since(start);
    // Has to be read before finish(), which consumes the writer.
    const double mb = static_cast<double>(writer->data_bytes()) / 1e6;
    (void)std::move(*writer).finish();
    std::filesystem::remove(path);
    std::printf("WavWriter::write: %.0f MB of output in %.2f s = %.0f MB/s\n", mb, s, mb / s);
}

// Offers the four operations disk_writer calls but touches no file, so the run measures the ring
// and the thread and not the disk.
struct CountingSink {
    std::uint64_t bytes = 0;
    lumbra_common::Result<void> write(std::span<const float> samples) {
        // Three bytes for each 24-bit sample, as in the real file.
        bytes += samples.size() * 3;
        return {};
    }
    lumbra_common::Result<void> update_header() { return {}; }
    lumbra_common::Result<std::uint64_t> finish() && { return 80 + bytes; }
    std::uint64_t data_bytes() const { return bytes; }
};

// Plays the producer against a real DiskThread. At ten times real time the default 60 minutes
// become 360,000 blocks of 1 ms, so the run takes about six minutes.
void bench_disk_thread(int minutes) {
    constexpr std::uint32_t rate = 48000;
    // Widened first because the product would overflow 32 bits from 1492 minutes on.
    const std::uint64_t total_frames = std::uint64_t{rate} * 60 * minutes;
    constexpr std::size_t block = 480;  // 10 ms of audio every 1 ms: ten times real time
    // Thirty seconds of stereo, which this producer fills in about three, so frames drop only if
    // the disk thread falls that far behind.
    auto ring = capture::take_ring(rate);
    disk::DiskShares shares{std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<std::atomic<std::uint64_t>>(0),
                            std::make_shared<std::atomic<std::uint64_t>>(0)};
    auto thread = disk::DiskThread::start(ring, CountingSink{}, shares);
    const long rss_before = resident_kib();
    const auto frames = signal(block * 2);
    std::uint64_t dropped = 0, pushed = 0;
    const auto start = Clock::now();
    auto next = start;
    for (; pushed < total_frames; pushed += block) {
        // A block goes in whole or is dropped whole. Either way it counts towards `pushed`, so
        // drops do not lengthen the run.
        if (ring->free_slots() < frames.size())
            dropped += block;
        else
            ring->push(frames);
        // Deadlines are counted from the start and not from the last wake-up, so a late wake-up is
        // caught up and the average rate holds.
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
    }
    const long rss_after = resident_kib();
    // Set after the last push: the thread reads the flag before it drains, so what is still in the
    // ring gets written. The frame count below is final only after join().
    shares.stop->store(true);
    auto size = thread->join();
    std::printf(
        "disk thread: %d min of 48 kHz stereo in %.0f s, %llu frames written, %llu dropped, "
        "RSS %ld -> %ld KiB\n",
        minutes, seconds_since(start), static_cast<unsigned long long>(shares.frames->load()),
        static_cast<unsigned long long>(dropped), rss_before, rss_after);
    (void)size;
}

// All channels are metered but only the pair starting at channel 0 is recorded, so the 12-channel
// run mainly adds metering work.
void bench_callback(std::uint16_t channels) {
    constexpr std::size_t frames = 1024;
    std::vector<float> buffer = signal(frames * channels);
    capture::CaptureState state{
        channels, std::make_shared<capture::Peaks>(channels),
        capture::Recording{std::make_shared<lumbra_audio::SpscRing>(frames * 2),
                           std::make_shared<std::atomic<std::uint64_t>>(0),
                           std::make_shared<std::atomic<std::uint64_t>>(0), 0}};
    auto& ring = *state.recording->ring;
    std::vector<float> drain(frames * 2);
    const auto bytes = std::as_bytes(std::span(buffer));
    const int rounds = 20000;
    double busy = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        capture::capture_callback<lumbra_audio::SampleFormat::F32>(state, bytes);
        // Only the callback is timed; emptying the ring stays outside.
        busy += seconds_since(start);
        // Makes room for the next round. Without it the ring would fill up and later rounds would
        // time the dropping of frames instead of the copying.
        ring.pop(drain);
    }
    std::printf("capture_callback, %u channels: %.1f ns per frame\n", channels,
                busy * 1e9 / (double(rounds) * frames));
}

}  // namespace

// The disk thread run comes last because it takes minutes. The length is the second argument, so
// setting it means naming the folder too; text that is not a number gives 0 and no blocks are
// sent.
int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "/tmp";
    bench_write(folder);
    bench_callback(2);
    bench_callback(12);
    bench_disk_thread(argc > 2 ? std::atoi(argv[2]) : 60);
}
