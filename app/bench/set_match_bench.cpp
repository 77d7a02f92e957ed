// Set matching and the recordings folder, in process, as the program runs them:
//   set_match_bench make FOLDER          an hour's take and catalogues of 60, 2,000 and 10,000
//   set_match_bench match FOLDER TRACKS  finish_take of the take against that catalogue
//   set_match_bench recordings FOLDER N  `recordings` over a folder of N takes
// Run each in a process of its own (set_match_bench.sh does), so that each peak memory is its own.
//
// The take: a DJ set of 24 generated 3-minute tracks that share one drum kit (different bass
// lines, chords and leads), one entering every 150 s with a 16-bar blend, under crowd noise at
// 16 dB, one of them on a turntable at +2 %, 48 kHz 24-bit stereo, 1 GB. Each catalogue holds the
// played tracks but one, fingerprinted from their own samples, and synthetic tracks whose 13,000
// landmarks follow the bin, dbin and dt frequencies of the real ones' pairs (drawn
// independently), as the engine's own match benchmark builds its library.

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../../crates/engine/tests/fingerprint/kit_mix.hpp"
#include "../tests/wav_fixture.hpp"
#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/dispatcher.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/record.hpp"
#include "lumbra_engine/fingerprint.hpp"
#include "lumbra_library/library.hpp"
#include "lumbra_library/versions.hpp"

namespace {

namespace fp = lumbra_engine::fingerprint;
namespace wav = lumbra_app_lib::testing;
using Clock = std::chrono::steady_clock;
using lumbra_app_lib::Json;

constexpr std::uint32_t kRate = 48000;
constexpr int kRealTracks = 24;  // played in id order, 1 to 24
constexpr double kTrackSeconds = 180.0;
constexpr double kEvery = 150.0;  // seconds from one track's entry to the next one's
constexpr int kLeftOut = 8;       // played, but not in the catalogue
constexpr int kTurntable = 17;    // played at +2 %, pitch and all
constexpr std::size_t kSyntheticLandmarks = 13000;
const int kSizes[] = {60, 2000, 10000};

// When track `id` becomes the louder one: halfway through its blend in; the first from the start.
double leads_from(int id) {
    return id == 1 ? 0.0 : kEvery * (id - 1) + fp::testing::kBlend / 2;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec) + u.ru_utime.tv_usec / 1e6 +
           static_cast<double>(u.ru_stime.tv_sec) + u.ru_stime.tv_usec / 1e6;
}

// The process's peak resident memory, from the kernel's high-water mark.
double peak_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "set_match_bench: %s\n", what.c_str());
    std::exit(1);
}

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        die(std::string(what) + ": " + sqlite3_errmsg(db));
}

struct RealTrack {
    std::vector<fp::Landmark> landmarks;
    std::vector<fp::Pair> pairs;
};

// Writes the take, and gives the landmarks and pairs of its tracks.
std::vector<RealTrack> make_take(const std::filesystem::path& path) {
    std::vector<RealTrack> real;
    std::vector<float> set;
    for (int id = 1; id <= kRealTracks; ++id) {
        std::vector<float> x = fp::testing::render_kit_track(700 + 13 * static_cast<unsigned>(id),
                                                             kTrackSeconds, kRate);
        real.push_back({fp::landmarks(x, kRate), fp::pairs(fp::peaks(x, kRate))});
        if (id == kTurntable) x = fp::testing::vinyl(x, 1.02);
        fp::testing::add_play(set, x, static_cast<std::size_t>(kEvery * (id - 1) * kRate), kRate);
        std::printf("  track %d of %d made\n", id, kRealTracks);
        std::fflush(stdout);
    }
    fp::testing::add_crowd(set, kRate, 16.0);

    std::ofstream take(path, std::ios::binary | std::ios::trunc);
    take << wav::take_header(set.size(), kRate);
    std::string bytes;
    constexpr std::size_t kChunk = 1 << 20;
    for (std::size_t first = 0; first < set.size(); first += kChunk) {
        bytes.clear();
        for (std::size_t i = first; i < std::min(set.size(), first + kChunk); ++i) {
            const float v = std::clamp(set[i], -1.0f, 1.0f);
            const auto q = static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 8388607.0f));
            for (int side = 0; side < 2; ++side) wav::put_le(bytes, q, 3);
        }
        take.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (!take) die("writing " + path.string());
    return real;
}

// A catalogue of `tracks` present tracks with fingerprints: the played ones first (ids 1..24),
// the left-out one's place taken by a synthetic track.
void make_catalogue(const std::filesystem::path& path, int tracks,
                    const std::vector<RealTrack>& real) {
    std::filesystem::remove(path);
    if (auto made = lumbra_library::Library::open(path); !made) die(made.error().full());
    std::vector<fp::Pair> model;
    for (const auto& r : real) model.insert(model.end(), r.pairs.begin(), r.pairs.end());
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* track = nullptr;
    sqlite3_stmt* print = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, "
                             "artist, added_at) VALUES (?1, ?2, 1, 0, 'f', ?3, 'Bench', ?1)",
                             -1, &track, nullptr),
          db, "prepare");
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO track_fingerprints (track_id, version, landmarks, "
                             "computed_at) VALUES (?1, ?2, ?3, 1)",
                             -1, &print, nullptr),
          db, "prepare");
    std::mt19937 rng(1);
    std::uniform_int_distribution<std::size_t> pick(0, model.size() - 1);
    std::uniform_int_distribution<std::uint32_t> frame(0, 360 * 62);
    std::vector<fp::Landmark> synthetic(kSyntheticLandmarks);
    for (int id = 1; id <= tracks; ++id) {
        const std::string file = "/music/" + std::to_string(id) + ".mp3";
        const std::string title = "Title " + std::to_string(id);
        sqlite3_bind_int64(track, 1, id);
        sqlite3_bind_text(track, 2, file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(track, 3, title.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(track), db, "track");
        sqlite3_reset(track);
        const std::vector<fp::Landmark>* landmarks = &synthetic;
        if (id <= kRealTracks && id != kLeftOut) {
            landmarks = &real[static_cast<std::size_t>(id - 1)].landmarks;
        } else {
            for (fp::Landmark& l : synthetic) {
                const fp::Pair& a = model[pick(rng)];
                const fp::Pair& b = model[pick(rng)];
                const fp::Pair& c = model[pick(rng)];
                l = {fp::landmark_hash(a.bin, b.dbin, c.dt), frame(rng)};
            }
        }
        const auto blob = fp::encode_landmarks(*landmarks);
        sqlite3_bind_int64(print, 1, id);
        sqlite3_bind_int64(print, 2, lumbra_library::FINGERPRINT_VERSION);
        sqlite3_bind_blob(print, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(print), db, "fingerprint");
        sqlite3_reset(print);
    }
    sqlite3_finalize(track);
    sqlite3_finalize(print);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

int make(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    auto t0 = Clock::now();
    const auto real = make_take(folder / "take.wav");
    std::printf("take: %.1f s\n", seconds_since(t0));
    for (int size : kSizes) {
        t0 = Clock::now();
        make_catalogue(folder / ("catalogue-" + std::to_string(size) + ".db"), size, real);
        std::printf("catalogue of %d tracks: %.1f s\n", size, seconds_since(t0));
    }
    return 0;
}

// Notes when finish_take's events arrive: "changed" once the index is built, "matching" every
// 20 probes, "changed" once the tracklist is saved.
class Clocked : public lumbra_app_lib::EventSink {
  public:
    struct Mark {
        Clock::time_point at;
        double cpu;  // the process's CPU seconds: finish_take's thread is the only busy one
        std::string kind;
        std::size_t done = 0;
    };
    void emit(std::string event, Json payload) override {
        if (event != "recordings") return;
        std::lock_guard hold(mutex_);
        marks_.push_back(
            {Clock::now(), cpu_seconds(), payload.value("kind", ""), payload.value("done", 0u)});
    }
    std::vector<Mark> marks() {
        std::lock_guard hold(mutex_);
        return marks_;
    }

  private:
    std::mutex mutex_;
    std::vector<Mark> marks_;
};

int match(const std::filesystem::path& folder, int tracks) {
    const auto take = folder / "take.wav";
    auto state =
        lumbra_app_lib::make_app_state(folder / ("catalogue-" + std::to_string(tracks) + ".db"));
    if (!state) die(state.error().full());
    auto sink = std::make_shared<Clocked>();
    const lumbra_app_lib::AppHandle app(*state, sink);
    std::printf("finish_take of a 1-hour take against %d fingerprinted tracks (load %s)\n", tracks,
                load_average().c_str());
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    lumbra_app_lib::record::finish_take(app, take.string(), 3600.0);
    const double total = seconds_since(t0);
    const double cpu = cpu_seconds() - cpu0;

    const auto marks = sink->marks();
    std::vector<Clocked::Mark> matching;
    for (const auto& m : marks)
        if (m.kind == "matching") matching.push_back(m);
    if (marks.size() < 2 || matching.size() < 2 || marks.back().kind != "changed")
        die("finish_take did not get to the end");
    const auto at = [&](Clock::time_point t) {
        return std::chrono::duration<double>(t - t0).count();
    };
    const double indexed = at(marks.front().at);
    const Clocked::Mark& first = matching.front();
    const Clocked::Mark& last = matching.back();
    // The searches start where the first twenty probes' pace, taken back from its event, puts them.
    const double per_probe =
        (at(last.at) - at(first.at)) / static_cast<double>(last.done - first.done);
    const double per_probe_cpu =
        (last.cpu - first.cpu) / static_cast<double>(last.done - first.done);
    const double searching = at(first.at) - per_probe * static_cast<double>(first.done);
    const double searching_cpu = first.cpu - cpu0 - per_probe_cpu * static_cast<double>(first.done);
    const double searched = at(last.at);
    const double saved = at(marks.back().at);
    const double indexed_cpu = marks.front().cpu - cpu0;
    const double searched_cpu = last.cpu - cpu0;
    const double saved_cpu = marks.back().cpu - cpu0;
    std::printf("  %-26s %8s %8s\n", "", "wall s", "CPU s");
    std::printf("  %-26s %8.2f %8.2f\n", "index from the catalogue", indexed, indexed_cpu);
    std::printf("  %-26s %8.2f %8.2f\n", "peaks and pairs", searching - indexed,
                searching_cpu - indexed_cpu);
    std::printf("  %-26s %8.2f %8.2f   %.1f ms a probe (%zu)\n", "searches", searched - searching,
                searched_cpu - searching_cpu, 1000.0 * per_probe, last.done);
    std::printf("  %-26s %8.2f %8.2f\n", "tracklist and save", saved - searched,
                saved_cpu - searched_cpu);
    std::printf("  %-26s %8.2f %8.2f   peak memory %.0f MiB\n", "total", total, cpu, peak_mib());

    auto library = (*state)->library.lock();
    const auto all = (*library)->recordings().value();
    for (const auto& r : all) {
        if (r.path != take.string()) continue;
        // An entry is right when it names a played catalogue track not named before; the played
        // ones should come in id order, each from about when it takes the lead.
        std::vector<bool> named(kRealTracks + 1, false);
        int right = 0, in_order = 0, over_left_out = 0, last = 0;
        double worst_lead = 0.0;
        for (const auto& t : r.tracks) {
            const std::int64_t id = t.track_id.value_or(0);
            const double at = t.leads_from.value_or(t.heard_from);
            if (at > leads_from(kLeftOut) + 5.0 && at < leads_from(kLeftOut + 1) - 5.0)
                ++over_left_out;
            if (id < 1 || id > kRealTracks || id == kLeftOut || named[id]) continue;
            named[id] = true;
            ++right;
            if (id > last) ++in_order;
            last = static_cast<int>(std::max<std::int64_t>(last, id));
            worst_lead = std::max(worst_lead, std::abs(at - leads_from(static_cast<int>(id))));
        }
        const int played = kRealTracks - 1;
        std::printf(
            "  tracklist: %zu entries, %d right: precision %.1f %%, recall %.1f %% (%d of %d), "
            "%d in order, lead time off by at most %.1f s, %d over the track not in the "
            "catalogue\n",
            r.tracks.size(), right,
            r.tracks.empty() ? 100.0 : 100.0 * right / static_cast<double>(r.tracks.size()),
            100.0 * right / played, right, played, in_order, worst_lead, over_left_out);
        if (!r.tracks.empty()) {
            const auto& first = r.tracks.front();
            std::printf(
                "  first entry: track %lld from %.1f s (the first track leads from %.1f s)\n",
                static_cast<long long>(first.track_id.value_or(0)),
                first.leads_from.value_or(first.heard_from), leads_from(1));
        }
    }
    return 0;
}

// One `recordings` call through the dispatcher, timed to its answer's bridge text.
double timed_recordings(lumbra_app_lib::Dispatcher& dispatcher) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    auto call = lumbra_app_lib::parse_call(R"({"cmd":"recordings","args":{}})");
    const auto t0 = Clock::now();
    dispatcher.invoke(std::move(*call), [done](lumbra_app_lib::Answer a) {
        done->set_value(a ? lumbra_app_lib::json_text(*a) : "error " + a.error().message());
    });
    const std::string text = answer.get();
    const double ms = seconds_since(t0) * 1000.0;
    if (text.starts_with("error ")) die(text);
    return ms;
}

int recordings(const std::filesystem::path& folder, int takes) {
    const auto home = folder / "home";
    std::filesystem::remove_all(home);
    const auto dir = home / "Music/tavik Recordings";
    std::filesystem::create_directories(dir);
    const std::string header = wav::take_header(0, kRate);
    for (int k = 0; k < takes; ++k) {
        std::ofstream(dir / ("Set " + std::to_string(k + 1) + ".wav"), std::ios::binary) << header;
    }
    ::setenv("HOME", home.c_str(), 1);
    auto state = lumbra_app_lib::make_app_state(home / "library.db");
    if (!state) die(state.error().full());
    lumbra_app_lib::Dispatcher dispatcher(lumbra_app_lib::AppHandle(*state, nullptr));
    std::printf("recordings over a folder of %d takes (load %s)\n", takes, load_average().c_str());
    std::printf("  first call, registering every take  %8.1f ms\n", timed_recordings(dispatcher));
    std::vector<double> ms;
    for (int k = 0; k < 50; ++k) ms.push_back(timed_recordings(dispatcher));
    std::sort(ms.begin(), ms.end());
    std::printf("  later calls, nothing new: median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
    dispatcher.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "make") return make(argv[2]);
    if (mode == "match" && argc > 3) return match(argv[2], std::atoi(argv[3]));
    if (mode == "recordings" && argc > 3) return recordings(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr,
                 "usage: set_match_bench make FOLDER | match FOLDER TRACKS | recordings FOLDER "
                 "TAKES\n");
    return 2;
}
