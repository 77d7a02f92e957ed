// Playback costs: the pull callback per 1024-frame buffer, the time from opening a file to its
// first sample in the callback, the seek latency, and (with a sound server's address) the CPU of
// the audio and decoder threads while a FLAC and an MP3 play.
//
// lumbra_playback_bench [server-address [seconds-per-file]]
// Fixtures are made with ffmpeg in a temporary folder.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lumbra_audio/pulse_host.hpp"
#include "lumbra_player/player.hpp"
#include "lumbra_player/source_queue.hpp"
#include "lumbra_player/stream_source.hpp"
#include "lumbra_player/tap_source.hpp"

using namespace lumbra_player;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Sorts its own copy, so the caller's order stays. Of the 20 opens or seeks, p = 0.95 picks index
// 19, the slowest; of the 4000 callback times, p = 0.99 picks index 3960.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// The fixtures are noise from start to end, so a non-zero sample shows that decoded audio has
// arrived.
bool has_sound(const std::vector<float>& v) {
    return std::any_of(v.begin(), v.end(), [](float x) { return x != 0.0f; });
}

// utime + stime of this process's threads of that name, in seconds.
double thread_cpu(const std::string& name) {
    // Sums over all threads of that name alive now. A thread that has ended is gone from
    // /proc/self/task and its time with it, so two readings compare only while the same threads
    // live.
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The name stands in parentheses and may itself hold spaces or a ')', so the split starts
        // after the last one.
        const auto close = line.rfind(')');
        std::vector<std::string> fields;
        std::string field;
        // Skipping ") " makes the state field 0. The last field is never pushed, as no space
        // follows it, but only 11 and 12 are read.
        for (char c : line.substr(close + 2)) {
            if (c == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        // Fields after the name: state is 0, utime 11, stime 12.
        total += (std::stod(fields[11]) + std::stod(fields[12])) / sysconf(_SC_CLK_TCK);
    }
    return total;
}

// Plays the part of the device: it calls render itself, so only the queue, tap and decoder are
// measured. Each of the 20 rounds starts from a new queue and a newly opened file.
void offline(const std::filesystem::path& file, const char* label) {
    const lumbra_audio::StreamConfig config{2, 44100, lumbra_audio::SampleFormat::F32,
                                            std::nullopt};
    std::vector<float> buffer(1024 * 2);
    std::vector<double> opens, seeks, renders;
    auto ring = std::make_shared<spectrum::SharedRing>();
    for (int round = 0; round < 20; ++round) {
        SourceQueue queue;
        queue.bind(config);
        // Taken before open, so opening the file and starting the decoder thread count towards the
        // first sample.
        const auto t0 = Clock::now();
        auto source = StreamSource::open(file);
        if (!source) {
            std::fprintf(stderr, "%s\n", source.error().full().c_str());
            std::exit(1);
        }
        // Taken before the source moves into the tap; the queue needs it for the end, the position
        // and the seek.
        StreamSource* stream = source->get();
        (void)queue.append(std::make_unique<TapSource>(std::move(*source), ring), stream);
        // Renders without pause until the decoder thread has delivered something; the buffer is
        // reused, so this relies on render overwriting it.
        do {
            queue.render(buffer);
        } while (!has_sound(buffer));
        opens.push_back(ms_since(t0));
        // A buffer every 23 ms is what the device asks for; here faster, with short waits.
        for (int i = 0; i < 200; ++i) {
            // Times the render call alone, not the sleep. The 200 buffers hold 204800 frames,
            // about 4.6 s of audio, so playback is still far short of the first seek target.
            const auto t = Clock::now();
            queue.render(buffer);
            renders.push_back(ms_since(t));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Targets run from 60 s to 198.7 s in round 19, inside the 360 s fixtures.
        const auto t1 = Clock::now();
        (void)queue.seek(60.0 + round * 7.3);
        // While the seek is pending, position() already reports the target, so the test must be
        // strictly greater; equality would end the timing before any new sample was read.
        for (;;) {
            queue.render(buffer);
            // Past the target only once the old samples are dropped and new ones read.
            if (has_sound(buffer) && stream->position() > 60.0 + round * 7.3) break;
        }
        seeks.push_back(ms_since(t1));
    }
    std::printf(
        "%s: open to first sample median %.2f ms p95 %.2f ms; seek median %.2f ms p95 "
        "%.2f ms; callback (1024 frames) median %.4f ms p99 %.4f ms\n",
        label, percentile(opens, 0.5), percentile(opens, 0.95), percentile(seeks, 0.5),
        percentile(seeks, 0.95), percentile(renders, 0.5), percentile(renders, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    // The process id keeps the folders of concurrent runs apart.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("lumbra-playback-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto flac = dir / "six.flac", mp3 = dir / "six.mp3";
    for (const auto& [path, codec] :
         {std::pair{flac, "-c:a flac"}, std::pair{mp3, "-c:a libmp3lame -b:a 320k"}}) {
        // The noise source gives one channel; -ac 2 makes it stereo, matching the two-channel
        // stream in offline. The quotes keep a path with spaces as one shell argument.
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=360:r=44100:a=0.3' -ac 2 " +
            std::string(codec) + " '" + path.string() + "'";
        if (std::system(command.c_str()) != 0) return 1;
    }
    offline(flac, "FLAC");
    offline(mp3, "MP3");

    if (argc > 1) {
        const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
        auto player = Player::spawn({std::make_shared<lumbra_audio::PulseHost>(argv[1])});
        if (!player) return 1;
        for (const auto& [path, label] : {std::pair{flac, "FLAC"}, std::pair{mp3, "MP3"}}) {
            const double audio0 = thread_cpu("audio");
            player->load(1, path.string(), 360.0, 0, true);
            // load only queues a command, so this gives the audio thread time to open the file and
            // start its decoder.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Read after the load because each stream source starts a decoder thread of its own; a
            // baseline from the previous file's thread would not fit the new one.
            const double decoder0 = thread_cpu("decoder");
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            // Uses the measured time, since a sleep may last longer than asked.
            const double wall = ms_since(t0) / 1000;
            const double audio = thread_cpu("audio") - audio0,
                         decoder = thread_cpu("decoder") - decoder0;
            std::printf(
                "%s on the server, %.0f s: audio thread %.2f %%, decoder thread %.2f %% of a "
                "core, together %.2f %%\n",
                label, wall, 100 * audio / wall, 100 * decoder / wall,
                100 * (audio + decoder) / wall);
        }
    }
    // The player went out of scope with the block above, which joined its audio thread, so
    // playback has stopped before the fixtures are deleted.
    std::filesystem::remove_all(dir);
}
