// The player's status and meter threads as the program runs them, on a player whose scripted
// host this program pumps in real time (480 frames every 10 ms at 48 kHz): events per second by
// name and the two threads' CPU time as a share of one core, idle, playing, and paused after the
// meters' trailing frames.
// Usage: player_events_bench [seconds per phase=5] [folder=/tmp]

#include <pthread.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "../tests/wav_fixture.hpp"
#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/player_events.hpp"
#include "lumbra_audio/fake_host.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts events by name and drops their contents. The mutex is needed because the player's event
// threads emit while the main thread collects.
class CountingSink : public lumbra_app_lib::EventSink {
  public:
    void emit(std::string event, lumbra_app_lib::Json) override {
        std::lock_guard hold(mutex_);
        ++counts_[event];
    }
    // Hands over the counts and leaves an empty map in one locked step, so an event arriving at
    // that moment falls in one phase or the next, never in both or neither.
    std::map<std::string, long> take() {
        std::lock_guard hold(mutex_);
        return std::exchange(counts_, {});
    }

  private:
    std::mutex mutex_;
    std::map<std::string, long> counts_;
};

// CPU time another thread of this process has used so far, read from that thread's own clock. The
// thread must not have been joined yet. Where no clock can be had the result is 0.
double cpu_seconds(pthread_t thread) {
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0) return 0;
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    const std::filesystem::path base = argc > 2 ? argv[2] : "/tmp";
    const auto dir = base / ("player-events-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Only the threads are measured: no media controls.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Removed as well because D-Bus clients commonly look for the session bus in this directory
    // when its address is not set. Both go before any thread is started here, as changing the
    // environment while other threads read it is unsafe.
    unsetenv("XDG_RUNTIME_DIR");

    // Stays 1 until the whole run is through. The inner scope closes the state, host and player
    // before the folder they use is removed.
    int status = 1;
    {
        const auto db = dir / "library.db";
        auto state = lumbra_app_lib::make_app_state(db);
        if (!state) {
            std::fprintf(stderr, "catalogue: %s\n", state.error().full().c_str());
            return 1;
        }
        const auto tone = dir / "tone.wav";
        // Twice the phase plus 10 s, so 20 s for the default 5: the tone cannot run out during the
        // playing phase.
        lumbra_app_lib::testing::write_wav(tone, seconds * 2 + 10, 48000);
        sqlite3* handle = nullptr;
        sqlite3_open(db.c_str(), &handle);
        const std::string sql =
            "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, artist, added_at) "
            "VALUES (1, '" +
            tone.string() + "', 5, 1, 'f', 'Tone', 'Bench', 1)";
        sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(handle);

        auto host = std::make_shared<lumbra_audio::FakeHost>();
        host->add_device({"a", "Speakers", true, false, {}});
        host->set_default(lumbra_audio::Direction::Output, "a");
        auto player = lumbra_player::Player::spawn({host, 1s});
        if (!player) return 1;
        (*state)->player = *player;
        (*state)->audio_host = host;
        auto sink = std::make_shared<CountingSink>();
        const lumbra_app_lib::AppHandle app(*state, sink);
        // Takes nothing but the handle, so the player and host are put in the state beforehand.
        lumbra_app_lib::start_player_events(app);
        // Copied under the lock and used after it is released. They stay valid until
        // stop_player_events below, and no phase runs after that.
        pthread_t threads[2];
        {
            auto held = (*state)->player_threads.lock();
            threads[0] = (*held)->status.native_handle();
            threads[1] = (*held)->meters.native_handle();
        }

        // Measures one stretch of time. Events left from the step before are thrown away first,
        // and CPU time is taken as a difference, so neither setup nor an earlier phase is counted.
        const auto phase = [&](const char* name, bool pump) {
            sink->take();
            const double status0 = cpu_seconds(threads[0]), meters0 = cpu_seconds(threads[1]);
            const auto start = Clock::now();
            auto next = start;
            while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
                if (pump) host->pull(480);
                // The deadline moves by a fixed 10 ms rather than from the time of waking, so a
                // late wake is made up and the host still gets 48000 frames a second on average.
                next += 10ms;
                std::this_thread::sleep_until(next);
            }
            // The loop can overrun by a few milliseconds, so rates are divided by the time really
            // spent.
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            const double status_cpu = cpu_seconds(threads[0]) - status0;
            const double meters_cpu = cpu_seconds(threads[1]) - meters0;
            std::printf("%-8s", name);
            const auto counts = sink->take();
            for (const char* event : {"player", "level", "spectrum"}) {
                const auto found = counts.find(event);
                // A name that was not emitted in the phase is missing from the map and prints as
                // 0.
                std::printf("  %s %5.1f/s", event,
                            (found == counts.end() ? 0 : found->second) / wall);
            }
            std::printf("  of a core: status %.3f %%, meters %.3f %%\n", 100 * status_cpu / wall,
                        100 * meters_cpu / wall);
        };

        std::this_thread::sleep_for(500ms);  // the first status and the two dark spectra
        phase("idle", false);
        player->load(1, tone.string(), std::nullopt, 0, true);
        phase("playing", true);
        player->pause();
        // 200 steps of 10 ms are about 2 s, twice what the meters need, and the host is pumped
        // meanwhile so that the paused phase starts with them at rest.
        for (int i = 0; i < 200; ++i) {  // the meters fall back to 0 within about a second
            host->pull(480);
            std::this_thread::sleep_for(10ms);
        }
        phase("paused", true);
        // The event threads are stopped before the player is let go.
        lumbra_app_lib::stop_player_events(**state);
        (*state)->player.reset();
        status = 0;
    }
    std::filesystem::remove_all(dir);
    return status;
}
