// The recorder thread and its events, run by hand:
//   recorder_shell_bench [seconds]   (default 10 seconds per part)
// 1. Metering an idle 12-channel scripted input fed in real time: the recorder thread's share of
//    a core, with the event thread reading its levels every 33 ms.
// 2. A take on a scripted stereo input fed in real time: how old the status is against the disk
//    thread's own count of frames, the events sent per second, the recorder thread's share.
// 3. A take on a private PulseAudio of its own (deckA's monitor while paplay plays): the recorder
//    thread's share of a core.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/app_state.hpp"
#include "lumbra_app_lib/record_events.hpp"
#include "lumbra_audio/fake_host.hpp"
#include "lumbra_audio/pulse_host.hpp"
#include "lumbra_audio_testing/private_pulse.hpp"
#include "lumbra_recorder/recorder.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lumbra_recorder::Recorder;
using lumbra_recorder::RecorderOptions;
using lumbra_recorder::Status;

// CPU seconds of the process's thread named `name` (the scheduler's nanosecond count).
double thread_cpu(const std::string& name) {
    // Finds the thread by the name the kernel keeps for it, since the recorder's thread handle is
    // not at hand here. The result is -1 when the task folder cannot be opened or no thread has
    // the name. With several of the same name the last one listed wins, so one recorder at a time
    // should be alive.
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return -1;
    double total = -1;
    while (dirent* entry = ::readdir(tasks)) {
        // Skips "." and ".."; the other entries are thread ids.
        if (entry->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        // getline drops the newline that ends the file, so the text compares equal to the bare
        // name. A thread that ended since the folder was listed leaves the text empty and is
        // passed over. The kernel cuts names at 15 characters, which "recorder" fits.
        std::getline(std::ifstream(dir + "/comm"), comm);
        if (comm != name) continue;
        // The first number in schedstat is the time spent on a CPU, in nanoseconds; the rest of
        // the line is not read.
        unsigned long long ns = 0;
        std::ifstream(dir + "/schedstat") >> ns;
        total = static_cast<double>(ns) / 1e9;
    }
    ::closedir(tasks);
    return total;
}

// Sorts events into two counters: "rec-levels" in one, every other name in the other. They are
// atomic because the event thread adds to them while the main thread reads. They run on across the
// parts of the bench, so a part must compare with its own starting values.
class CountingSink : public lumbra_app_lib::EventSink {
  public:
    void emit(std::string event, lumbra_app_lib::Json) override {
        (event == "rec-levels" ? levels : status).fetch_add(1);
    }
    std::atomic<std::uint64_t> levels{0}, status{0};
};

// The take file, with the time each write brought the frame count to its new value.
class TimedSink final : public lumbra_recorder::TakeSink {
  public:
    struct Mark {
        Clock::time_point at;
        std::uint64_t frames;
    };
    // The mutex and the marks are shared with the bench, which reads them while the recorder owns
    // this sink. Shared ownership keeps them alive whichever side ends first.
    TimedSink(std::unique_ptr<lumbra_recorder::TakeSink> inner, std::shared_ptr<std::mutex> mutex,
              std::shared_ptr<std::vector<Mark>> marks)
        : inner_(std::move(inner)), mutex_(std::move(mutex)), marks_(std::move(marks)) {}
    lumbra_common::Result<void> write(std::span<const float> samples) override {
        // The inner write comes first, so a mark's time is the moment the data had been handed on,
        // not when it arrived.
        auto r = inner_->write(samples);
        // Samples are interleaved and this sink is used for stereo takes alone: 960 samples are
        // 480 frames. The count only grows, which keeps the marks sorted for the search in
        // fake_take.
        frames_ += samples.size() / 2;
        // Held for the append alone, so a reader of the marks does not wait for the disk.
        std::lock_guard hold(*mutex_);
        marks_->push_back({Clock::now(), frames_});
        return r;
    }
    lumbra_common::Result<void> update_header() override { return inner_->update_header(); }
    lumbra_common::Result<std::uint64_t> finish() override { return inner_->finish(); }
    std::uint64_t data_bytes() const override { return inner_->data_bytes(); }

  private:
    std::unique_ptr<lumbra_recorder::TakeSink> inner_;
    std::shared_ptr<std::mutex> mutex_;
    std::shared_ptr<std::vector<Mark>> marks_;
    std::uint64_t frames_ = 0;
};

// The id "in" is the one feeder pushes to, and the name "Interface" the one the recorders open;
// these have to stay in step.
lumbra_audio::FakeHost::DeviceSpec input(std::uint16_t channels) {
    lumbra_audio::StreamConfig config;
    config.channels = channels;
    config.rate = 48000;
    return {.id = "in", .name = "Interface", .output = false, .input = true, .config = config};
}

// Feeds the device 10 ms buffers in real time until stopped.
std::jthread feeder(std::shared_ptr<lumbra_audio::FakeHost> host, std::uint16_t channels) {
    // The thread holds its own reference to the host. Destroying the returned jthread asks it to
    // stop and joins it, so the feed lasts as long as the caller's variable.
    return std::jthread([host, channels](std::stop_token stop) {
        // 480 frames are 10 ms at the 48 kHz set in input(); with 12 channels a block is 5760
        // floats.
        std::vector<float> block(480 * std::size_t{channels});
        std::uint64_t n = 0;
        auto next = Clock::now();
        while (!stop.stop_requested()) {
            // A tone at a thousandth of full scale: close to silence, yet not zeros. The counter
            // runs on from block to block, so there is no jump where they meet.
            for (float& x : block) x = 0.001f * static_cast<float>(std::sin(0.01 * double(n++)));
            host->push_input("in",
                             {std::as_bytes(std::span(block)), lumbra_audio::SampleFormat::F32});
            // Deadlines are spaced from the first one, not from each wake, so the input keeps to
            // real time on average even when a sleep runs long.
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });
}

// Polls the status every 2 ms until it satisfies `ready`, for at most 20 s. The last status is
// returned either way, so a caller that depends on the condition must test it again.
Status await(const Recorder& r, bool (*ready)(const Status&)) {
    const auto guard = Clock::now() + 20s;
    Status s = r.status();
    while (!ready(s) && Clock::now() < guard) {
        std::this_thread::sleep_for(2ms);
        s = r.status();
    }
    return s;
}

// CPU time used since `cpu_before` as a share of the period: 0.05 s over 10 s is 0.5 %. The caller
// must have waited about that long between the two readings.
double busy_percent(double cpu_before, std::chrono::seconds period) {
    return 100.0 * (thread_cpu("recorder") - cpu_before) / static_cast<double>(period.count());
}

void idle_metering(const lumbra_app_lib::AppHandle& app, std::chrono::seconds period) {
    auto host = std::make_shared<lumbra_audio::FakeHost>();
    host->add_device(input(12));
    RecorderOptions options;
    options.host = host;
    auto recorder = Recorder::spawn(options).value();
    recorder.open("Interface");
    // Waits for the input to be open, so that opening it is not measured as metering.
    await(recorder, [](const Status& s) { return s.input.has_value(); });
    auto feed = feeder(host, 12);
    lumbra_app_lib::record::emit(app, recorder);
    // Read after the feed and the events are running, so the figure covers steady metering.
    const double before = thread_cpu("recorder");
    std::this_thread::sleep_for(period);
    std::printf("metering 12 idle channels: recorder thread %.3f %% of a core (goal < 1 %%)\n",
                busy_percent(before, period));
    // The event thread is stopped while the recorder still exists. On return the feed, declared
    // last, is joined first and the recorder goes after it.
    lumbra_app_lib::record::stop_emit(app.state());
}

void fake_take(const lumbra_app_lib::AppHandle& app, const std::shared_ptr<CountingSink>& events,
               const std::filesystem::path& folder, std::chrono::seconds period) {
    auto host = std::make_shared<lumbra_audio::FakeHost>();
    host->add_device(input(2));
    auto mutex = std::make_shared<std::mutex>();
    auto marks = std::make_shared<std::vector<TimedSink::Mark>>();
    RecorderOptions options;
    options.host = host;
    // Wraps the ordinary WAV sink, so the take is written to disk as usual and each write is also
    // timed. A failure to open the file is passed on to the recorder unchanged.
    options.make_sink = [mutex, marks](const std::filesystem::path& path, std::uint16_t channels,
                                       std::uint32_t rate)
        -> lumbra_common::Result<std::unique_ptr<lumbra_recorder::TakeSink>> {
        auto inner = lumbra_recorder::wav_sink(path, channels, rate);
        if (!inner) return std::unexpected(inner.error());
        return std::make_unique<TimedSink>(std::move(*inner), mutex, marks);
    };
    options.make_activity = [] { return std::make_unique<lumbra_recorder::Activity>(); };
    auto recorder = Recorder::spawn(options).value();
    recorder.open("Interface");
    await(recorder, [](const Status& s) { return s.input.has_value(); });
    auto feed = feeder(host, 2);
    const auto path = folder / ("bench-take-" + std::to_string(::getpid()) + ".wav");
    recorder.start(path.string(), 0);
    // Sampling starts once the recorder reports a take, so its start-up does not count as delay.
    await(recorder, [](const Status& s) { return s.recording; });
    lumbra_app_lib::record::emit(app, recorder);
    // The same sink already counted the metering part's events, so the rates below come from
    // differences.
    const auto levels_before = events->levels.load(), status_before = events->status.load();
    const double before = thread_cpu("recorder");
    const auto start = Clock::now();
    // Each sample: how long ago the disk counted past the frames the status shows.
    std::vector<double> behind_ms;
    while (Clock::now() - start < period) {
        // 7 ms against a feed of 10 ms makes the readings fall at changing points of the feed's
        // cycle instead of the same one each time.
        std::this_thread::sleep_for(7ms);
        const Status s = recorder.status();
        // Taken right after the status and before the lock, so a wait for the mutex does not make
        // the status look older.
        const auto now = Clock::now();
        if (!s.take) continue;
        // Rounded, not cut off: 1.5 s must give 72000, and a tiny floating-point error downwards
        // would otherwise yield 71999 and make the matching mark look like one past it.
        const auto shown = static_cast<std::uint64_t>(std::llround(s.take->seconds * 48000));
        std::lock_guard hold(*mutex);
        // Finds the first mark with more frames than the status shows. With marks at 480, 960 and
        // 1440 and 960 shown, that is the one at 1440, and the age is the time since that write.
        const auto next = std::upper_bound(
            marks->begin(), marks->end(), shown,
            [](std::uint64_t f, const TimedSink::Mark& m) { return f < m.frames; });
        // The status is older than the first count past it; when the disk has not moved since,
        // it is current.
        const double age = next == marks->end()
                               ? 0.0
                               : std::chrono::duration<double, std::milli>(now - next->at).count();
        behind_ms.push_back(age);
    }
    const double cpu = busy_percent(before, period);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    lumbra_app_lib::record::stop_emit(app.state());
    recorder.stop();
    // Sorted for the median in the middle and the largest at the end.
    std::sort(behind_ms.begin(), behind_ms.end());
    std::printf(
        "take on a scripted input: status behind the disk's count by %.0f ms median, %.0f ms at "
        "most over %zu readings (goal <= 250 ms)\n",
        behind_ms[behind_ms.size() / 2], behind_ms.back(), behind_ms.size());
    std::printf("  events: %.1f rec-levels and %.2f recorder per second (goals ~30 and ~4)\n",
                static_cast<double>(events->levels - levels_before) / elapsed,
                static_cast<double>(events->status - status_before) / elapsed);
    std::printf("  recorder thread %.3f %% of a core\n", cpu);
    std::filesystem::remove(path);
}

void pulse_take(const std::filesystem::path& folder, std::chrono::seconds period) {
    // Without a private server this part is left out with a message, and the bench as a whole
    // still succeeds.
    auto server = lumbra_audio_testing::OwnPulseServer::start();
    if (!server) {
        std::printf("pulse take: no private server: %s\n", server.error().full().c_str());
        return;
    }
    const auto tone = folder / ("bench-tone-" + std::to_string(::getpid()) + ".wav");
    // The tone lasts 5 s longer than the measured period, 15 s for the default 10, which leaves
    // room for the recorder to open and start while it plays.
    lumbra_audio_testing::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(),
                               "synth", std::to_string(period.count() + 5), "sine", "440", "vol",
                               "0.3"});
    auto player = lumbra_audio_testing::Child::spawn(
        {"paplay", "--server=" + server->server(), "-d", "deckA", tone.string()});
    RecorderOptions options;
    options.host = std::make_shared<lumbra_audio::PulseHost>(server->server());
    options.make_activity = [] { return std::make_unique<lumbra_recorder::Activity>(); };
    auto recorder = Recorder::spawn(options).value();
    recorder.open("Monitor of DeckA");
    // An error ends the wait too; otherwise a failed open would sit out the full 20 s.
    await(recorder, [](const Status& s) { return s.input.has_value() || s.error.has_value(); });
    const auto path = folder / ("bench-pulse-" + std::to_string(::getpid()) + ".wav");
    recorder.start(path.string(), 0);
    const Status started = await(recorder, [](const Status& s) { return s.recording; });
    // Either an error or the timeout leads here; the status's own message is printed if it has
    // one.
    if (!started.recording) {
        std::printf("pulse take: %s\n", started.error.value_or("did not start").c_str());
        return;
    }
    const double before = thread_cpu("recorder");
    std::this_thread::sleep_for(period);
    const double cpu = busy_percent(before, period);
    recorder.stop();
    // The length and the dropped count are read from a status in which recording has ended, not
    // from one taken mid-take.
    const Status s = await(recorder, [](const Status& s) { return !s.recording; });
    std::printf(
        "take on a private PulseAudio: recorder thread %.3f %% of a core (goal < 1 %%), %.2f s, "
        "%llu dropped\n",
        cpu, s.take ? s.take->seconds : 0.0,
        static_cast<unsigned long long>(s.take ? s.take->dropped : 0));
    std::filesystem::remove(path);
    std::filesystem::remove(tone);
}

}  // namespace

// Runs the parts one after the other on one state and one sink. Each part makes its own recorder
// and lets it go on return, which thread_cpu relies on to find the right thread by name.
int main(int argc, char** argv) {
    const std::chrono::seconds period(argc > 1 ? std::atoi(argv[1]) : 10);
    const auto folder = std::filesystem::temp_directory_path() /
                        ("lumbra-recorder-bench-" + std::to_string(::getpid()));
    // The inner scope that follows closes the catalogue and drops the sink before the folder
    // holding them is deleted.
    std::filesystem::create_directories(folder);
    {
        auto state = lumbra_app_lib::make_app_state(folder / "library.db");
        if (!state) {
            std::fprintf(stderr, "catalogue: %s\n", state.error().full().c_str());
            return 1;
        }
        auto events = std::make_shared<CountingSink>();
        const lumbra_app_lib::AppHandle app(*state, events);
        idle_metering(app, period);
        fake_take(app, events, folder, period);
        pulse_take(folder, period);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
