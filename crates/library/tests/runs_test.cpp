/*
 * Tests the runs that work through a list of tracks on worker threads: how many workers are used,
 * who may hold the lock file, how progress is reported, what counts as stored and how a stop takes
 * effect. Most tests pass `jobs::run` a small job whose per-file function turns a path into text
 * and whose store function writes that text as the track's notes, so the outcome can be read back
 * as plain rows. The lock is probed from outside through a separate open of its file. Where
 * another process matters, one is spawned.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "job_runner.hpp"
#include "lumbra_engine/decode.hpp"
#include "lumbra_library/runs.hpp"
#include "test_db.hpp"

// POSIX leaves this declaration to the program. The spawned tools below are given the environment
// of the test through it.
extern char** environ;

namespace lumbra_library {
namespace {

using testing::RawDb;
using testing::TempDir;

TEST(Runs, WorkerCount) {
    constexpr std::uint64_t GiB = 1ull << 30;
    struct Case {
        unsigned cores;
        std::uint64_t memory;
        unsigned workers;
    };
    // The expected values fit the smaller of a quarter of the cores and one worker per 8 GiB, held
    // between 1 and 4. For 32 cores and 24 GiB that is the smaller of 8 and 3, so 3; 64 cores and
    // 512 GiB stop at 4. Slightly less than a full step still counts, 15.5 GiB giving 2, and a
    // zero for either value gives one worker.
    const Case cases[] = {
        {10, 16 * GiB, 2}, {8, 8 * GiB, 1},   {16, 64 * GiB, 4}, {64, 512 * GiB, 4},
        {2, 24 * GiB, 1},  {0, 64 * GiB, 1},  {16, 0, 1},        {16, 15 * GiB + GiB / 2, 2},
        {12, 7 * GiB, 1},  {32, 24 * GiB, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(analysis_workers_for(c.cores, c.memory), c.workers)
            << c.cores << " cores, " << c.memory << " bytes";
    }
    const unsigned here = analysis_workers();
    EXPECT_GE(here, 1u);
    EXPECT_LE(here, 4u);
}

TEST(Runs, LowerPriorityRaisesTheThreadsNiceValue) {
    int before = 0, after = 0;
    // Runs in a thread of its own because on Linux the nice value belongs to the thread, and an
    // unprivileged thread usually cannot lower it again. The temporary is joined at once, so both
    // values are ready below.
    std::jthread([&] {
        before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        lower_priority();
        after = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    }).join();
    // The value is raised to 10 but never reduced: a thread starting at 0 ends at 10, one starting
    // at 15 stays at 15.
    EXPECT_EQ(after, std::max(before, 10));
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), before);  // only that thread
}

TEST(Runs, LockFileSitsBesideTheDatabase) {
    EXPECT_EQ(analysis_lock_path("/a/library.db"), "/a/library.analysis.lock");
    EXPECT_EQ(analysis_lock_path("/a/library"), "/a/library.analysis.lock");
}

// A missing lock file counts as free. A `flock` lock belongs to the open file and not to the
// process, so this separate open conflicts even with a lock held by the same process. The trial
// lock is dropped again when the descriptor is closed.
bool lock_is_free(const std::filesystem::path& db) {
    const int fd = ::open(analysis_lock_path(db).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A job over fake files: the path's text is the result; paths starting with "bad" fail.
jobs::Job<std::string> notes_job() {
    // The parts are the job's name, the function run for each path and the function that stores
    // its result under the track's id. A path that fails in the first never reaches the second.
    return {"test",
            [](const std::string& path) -> Result<std::string> {
                if (path.starts_with("bad")) return lumbra_common::fail("cannot decode");
                return path;
            },
            [](Library& library, std::int64_t id, std::string&& value) {
                return library.set_notes(id, value);
            }};
}

class Run : public ::testing::Test {
  protected:
    Run() : db_path_(dir_.path() / "library.db") {
        { Library library = testing::open_or_die(db_path_); }
        raw_.emplace(db_path_);
    }
    std::int64_t add(const std::string& path) { return testing::add_track(*raw_, path); }

    TempDir dir_;
    std::filesystem::path db_path_;
    // Optional because it can be opened only after the constructor has created the database. The
    // library used for that is closed again at once, so the run opens its own.
    std::optional<RawDb> raw_;
};

TEST_F(Run, EmptyListIsDoneAtOnceWithoutLockOrCatalogue) {
    // Neither this folder nor the database exists. Taking the lock or opening the catalogue would
    // need the folder, so its absence afterwards shows that neither was tried.
    const auto fresh = dir_.path() / "fresh/library.db";
    auto r = jobs::run<std::string>(fresh, {}, 2, notes_job(), {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, RunOutcome::done(0));
    EXPECT_FALSE(std::filesystem::exists(fresh.parent_path()));
}

TEST_F(Run, FiveItemsTwoFailing) {
    WorkList list;
    for (const std::string path : {"a", "bad1", "b", "bad2", "c"})
        list.emplace_back(add(path), path);
    // One track deleted before its result arrives: its store fails and it is not counted.
    const auto gone = add("gone");
    list.emplace_back(gone, "gone");
    // The id stays in the work list although its row is gone, as when a track is deleted while a
    // run is under way.
    raw_->exec("DELETE FROM tracks WHERE id = " + std::to_string(gone));

    const auto caller = std::this_thread::get_id();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    bool all_on_caller = true;
    auto job = notes_job();
    // Looks the track up before writing, so that the deleted one becomes a store failure. An empty
    // title result means that there is no such row.
    job.store = [](Library& library, std::int64_t id, std::string&& value) -> Result<void> {
        auto exists = library.track_title(id);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) return lumbra_common::fail("no such track");
        return library.set_notes(id, value);
    };
    auto r = jobs::run<std::string>(db_path_, list, 3, job,
                                    [&](std::uint64_t done, std::uint64_t total) {
                                        calls.emplace_back(done, total);
                                        all_on_caller &= std::this_thread::get_id() == caller;
                                    });
    ASSERT_TRUE(r.has_value()) << r.error().full();
    // Six items, less two that fail in the per-file function and one that fails in the store,
    // leave 3.
    EXPECT_EQ(*r, RunOutcome::done(3));
    // Progress counts finished items whether or not they succeeded, so it still goes from 1 to 6
    // without a gap.
    ASSERT_EQ(calls.size(), 6u);
    for (std::uint64_t i = 0; i < 6; ++i)
        EXPECT_EQ(calls[i], (std::pair<std::uint64_t, std::uint64_t>(i + 1, 6)));
    EXPECT_TRUE(all_on_caller);
    EXPECT_EQ(raw_->rows("SELECT path, notes FROM tracks ORDER BY path"),
              "a|a\nb|b\nbad1|NULL\nbad2|NULL\nc|c");
    // The lock file stays behind after a run; only the lock on it is released.
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "library.analysis.lock"));
    EXPECT_TRUE(lock_is_free(db_path_));
}

TEST_F(Run, AChildStartedDuringTheRunDoesNotKeepTheLock) {
    pid_t child = 0;
    auto job = notes_job();
    // The child starts while the run holds the lock. A `flock` lock lasts until the last copy of
    // its descriptor is closed, so a copy inherited by the child would keep it taken for the five
    // seconds of the sleep.
    job.per_file = [&](const std::string& path) -> Result<std::string> {
        char sleep_arg[] = "sleep";
        char seconds[] = "5";
        char* argv[] = {sleep_arg, seconds, nullptr};
        posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ);
        return path;
    };
    auto r = jobs::run<std::string>(db_path_, {{add("a"), "a"}}, 1, job, {});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(lock_is_free(db_path_));  // while the child still runs
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(Run, BusyWhenTheLockIsHeldInThisProcessOrAnother) {
    const WorkList list{{add("a"), "a"}};
    // The folder exists but the database does not, so a database file appearing later would mean
    // that the run opened the catalogue before it had the lock.
    const auto other_db = dir_.path() / "other/library.db";
    std::filesystem::create_directories(other_db.parent_path());

    {  // a second open in this process
        // The outer result says whether the attempt itself worked, the inner one whether the lock
        // was obtained. The holder goes out of scope with this block, which leaves the lock to the
        // `flock` tool below.
        auto held = jobs::AnalysisLock::try_take(other_db);
        ASSERT_TRUE(held.has_value() && held->has_value());
        auto r = jobs::run<std::string>(other_db, list, 1, notes_job(), {});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, RunOutcome::busy());
        EXPECT_FALSE(std::filesystem::exists(other_db));  // no catalogue was opened
    }

    // another process, through the flock tool
    const std::string lock = analysis_lock_path(other_db).string();
    pid_t holder = 0;
    char tool[] = "flock";
    char no_fork[] = "--no-fork";  // so that killing the holder frees the lock
    std::string lock_arg = lock;
    char sleep_arg[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {tool, no_fork, lock_arg.data(), sleep_arg, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&holder, "flock", nullptr, nullptr, argv, environ), 0);
    // Waits up to 200 times 10 ms, about two seconds, for the tool to take the lock. The probe
    // itself holds the lock for a moment, which does no harm because the tool waits for it by
    // default.
    for (int i = 0; i < 200 && lock_is_free(other_db); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto r = jobs::run<std::string>(other_db, list, 1, notes_job(), {});
    // The holder is ended and reaped before any assertion, so a failing one cannot leave it
    // behind.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, RunOutcome::busy());
    EXPECT_FALSE(std::filesystem::exists(other_db));
}

TEST_F(Run, PoolSizeIsClampedToOneToFour) {
    // Each pair is the number of workers asked for and the most that may be seen: 0 is raised to 1
    // and 9 is cut to 4.
    for (const auto& [asked, most] : {std::pair{0u, 1u}, {1u, 1u}, {9u, 4u}}) {
        WorkList list;
        for (int i = 0; i < 12; ++i)
            list.emplace_back(add("t" + std::to_string(asked) + "-" + std::to_string(i)), "x");
        std::mutex mutex;
        std::set<std::thread::id> seen;
        auto job = notes_job();
        job.per_file = [&](const std::string& path) -> Result<std::string> {
            // The sleep comes before the mutex so that workers overlap and each has a chance to
            // take an item. Only an upper limit is checked, because scheduling may still leave a
            // worker without one.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard lock(mutex);
            seen.insert(std::this_thread::get_id());
            return path;
        };
        auto r = jobs::run<std::string>(db_path_, list, asked, job, {});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, RunOutcome::done(12));
        EXPECT_LE(seen.size(), most) << asked;
        // The calling thread never runs the per-file function, even with a single worker.
        EXPECT_FALSE(seen.contains(std::this_thread::get_id()));
    }
}

TEST_F(Run, StopEndsTheRunBetweenItems) {
    WorkList list;
    for (int i = 0; i < 50; ++i) list.emplace_back(add("s" + std::to_string(i)), "x");
    std::stop_source stop;
    auto r = jobs::run<std::string>(
        db_path_, list, 1, notes_job(),
        [&](std::uint64_t done, std::uint64_t) {
            // Runs on the calling thread while the worker may already be ahead, so the exact count
            // is open: at least the 3 items reported, fewer than all 50. A stopped run still ends
            // as `Done`, with the number stored so far.
            if (done == 3) stop.request_stop();
        },
        stop.get_token());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind, RunOutcome::Kind::Done);
    EXPECT_GE(r->stored, 3u);
    EXPECT_LT(r->stored, 50u);
    EXPECT_TRUE(lock_is_free(db_path_));
}

}  // namespace
}  // namespace lumbra_library

namespace lumbra_library {
namespace {

TEST_F(Run, EmbeddingsWithoutModelsFailWithTheEmbeddersErrorEvenWhenBusy) {
    // A model folder of this test's own, empty, and the repository a closed loopback port: the
    // shared embedder cannot load. It keeps its first outcome for the process, so the run happens
    // in a child process of its own, whatever other tests of this binary loaded before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each way to go wrong has its own exit code: 2 when the lock cannot be taken, 3 when the run
    // succeeds or reports busy, 4 when the error is a different one.
    const auto run_without_models = [&] {
        testing::ScopedEnv data("XDG_DATA_HOME", (dir_.path() / "data").c_str());
        testing::ScopedEnv base("LUMBRA_MODEL_BASE_URL", "https://127.0.0.1:1");
        // Held throughout the call. A run that looked at the lock first would answer busy, so
        // getting the embedder's error shows that the models are asked for before the lock.
        auto held = jobs::AnalysisLock::try_take(db_path_);
        if (!held.has_value() || !held->has_value()) return 2;
        auto r = backfill_embeddings(db_path_, {{add("a"), "a.mp3"}}, 1, {});
        if (r.has_value()) return 3;
        std::fprintf(stderr, "%s\n", r.error().full().c_str());
        return r.error().message().starts_with("embedding models unavailable: ") ? 0 : 4;
    };
    EXPECT_EXIT(std::_Exit(run_without_models()), ::testing::ExitedWithCode(0), "");
}

// The run's stop reaches into the file a worker is decoding, not only the choice of the next.
TEST_F(Run, StopReachesIntoTheFileBeingDecoded) {
    // A second of 8 kHz mono silence.
    const auto wav = dir_.path() / "quiet.wav";
    {
        const std::uint32_t rate = 8000, data = rate * 2;
        std::string bytes = "RIFF";
        // Appends the lowest `n` bytes of `v`, least significant first, as WAV headers need. The
        // first call writes 36 + 16000 = 16036, which is 0x3EA4, as A4 3E 00 00.
        const auto le = [&](std::uint32_t v, int n) {
            for (int k = 0; k < n; ++k) bytes.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
        };
        le(36 + data, 4);
        bytes += "WAVEfmt ";
        // The format block: 16 bytes long, PCM, one channel, the sample rate, the bytes per
        // second, 2 bytes per frame and 16 bits per sample.
        le(16, 4), le(1, 2), le(1, 2), le(rate, 4), le(rate * 2, 4), le(2, 2), le(16, 2);
        bytes += "data";
        le(data, 4);
        bytes.append(data, '\0');
        std::ofstream(wav, std::ios::binary) << bytes;
    }
    // The control for this test: since the file decodes here, the failure below can only come from
    // the stop.
    ASSERT_TRUE(lumbra_engine::decode_mono(wav)) << "the file decodes when nothing stops it";
    std::stop_source stop;
    std::mutex mutex;
    std::vector<std::string> seen;
    jobs::Job<std::string> job{
        "test",
        [&](const std::string& path) -> Result<std::string> {
            // The decoder is handed nothing but the path, so it can notice the stop only if the
            // run has made it known to the worker's thread.
            stop.request_stop();  // as the program's end would, while this file is open
            auto decoded = lumbra_engine::decode_mono(path);
            std::lock_guard hold(mutex);
            seen.push_back(decoded ? "decoded" : decoded.error().message());
            // Succeeds whatever the decoder said, so the evidence is in `seen` and not in the
            // run's outcome.
            return std::string("x");
        },
        [](Library&, std::int64_t, std::string&&) -> Result<void> { return {}; }};
    auto r =
        jobs::run<std::string>(db_path_, {{add("a"), wav.string()}}, 1, job, {}, stop.get_token());
    ASSERT_TRUE(r.has_value()) << r.error().full();
    EXPECT_EQ(seen, std::vector<std::string>{"stopped"});
}

TEST_F(Run, FingerprintsStoreWhatTheGivenFunctionFinds) {
    using lumbra_engine::fingerprint::Landmark;
    const auto a = add("a"), b = add("b");
    auto r = backfill_fingerprints(
        db_path_, {{a, "a"}, {b, "bad"}}, 2, {},
        [](const std::filesystem::path& path) -> Result<std::vector<Landmark>> {
            if (path == "bad") return lumbra_common::fail("cannot decode");
            return std::vector<Landmark>{{1, 2}};
        });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, RunOutcome::done(1));
    // The landmark {1, 2} is stored as two 32-bit little-endian numbers, 01000000 and 02000000.
    // The file that failed has no row at all.
    EXPECT_EQ(raw_->rows("SELECT track_id, hex(landmarks) FROM track_fingerprints"),
              std::to_string(a) + "|0100000002000000");
}

}  // namespace
}  // namespace lumbra_library
