// Refresh passes, their "library" events, coalescing and the catalogue poll, in process with a
// recording event sink and short periods.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../crates/engine/tests/music.hpp"
#include "../../crates/engine/tests/wav_file.hpp"
#include "app_test_support.hpp"
#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/refresh.hpp"
#include "lumbra_app_lib/watching.hpp"
#include "lumbra_library/runs.hpp"

namespace lumbra_app_lib {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Every event as "kind" or "analyzing d/t", in arrival order.
class RecordingSink : public EventSink {
  public:
    // emit reads this without the lock on whichever thread is reporting, so assign or clear it
    // only while nothing is emitting. An empty function is allowed and is passed over.
    std::function<void(const std::string&)> on_event;  // called outside the sink's lock

    // Turns an event and its payload into one line of text that tests can compare. A payload with
    // kind "progress", stage "fingerprints", done 1 and total 3 is stored as "progress
    // fingerprints 1/3". The line is stored before waiters are woken and before the callback runs,
    // so both already find it in the list.
    void emit(std::string event, Json payload) override {
        std::string text = event == "library" ? payload.at("kind").get<std::string>() : event;
        if (text == "analyzing") {
            // rfind with position 0 is a prefix test. It pins the key order of the written JSON as
            // well as its values: with sorted keys the text would begin with "done" and the check
            // would fail.
            EXPECT_EQ(payload.dump().rfind(R"({"kind":"analyzing","done":)", 0), 0u) << payload;
            text += " " + std::to_string(payload.at("done").get<std::uint64_t>()) + "/" +
                    std::to_string(payload.at("total").get<std::uint64_t>());
        } else if (text == "progress") {
            EXPECT_EQ(payload.dump().rfind(R"({"kind":"progress","stage":)", 0), 0u) << payload;
            text += " " + payload.at("stage").get<std::string>() + " " +
                    std::to_string(payload.at("done").get<std::uint64_t>()) + "/" +
                    std::to_string(payload.at("total").get<std::uint64_t>());
        } else if (text == "status") {
            // "status" and the problems it names: "status", "status absent", "status models".
            EXPECT_EQ(payload.dump().rfind(R"({"kind":"status","folder":)", 0), 0u) << payload;
            // A null folder adds nothing and both problems can show at once, in this order, so an
            // absent folder together with absent models reads "status absent models".
            if (!payload.at("folder").is_null())
                text += " " + payload.at("folder").get<std::string>();
            if (!payload.at("models").is_null()) text += " models";
        }
        {
            // The inner block drops the lock before the callback below runs. A callback may
            // therefore sleep, or call count or events on this sink, without blocking itself or
            // the other readers.
            std::lock_guard hold(mutex_);
            events_.push_back(text);
        }
        wake_.notify_all();
        if (on_event) on_event(text);
    }

    // Hands out a copy, so a test can walk the list while a background pass is still adding to it.
    std::vector<std::string> events() const {
        std::lock_guard hold(mutex_);
        return events_;
    }
    // Compares the whole stored text, not a prefix. count("status") leaves out "status models",
    // and count("analyzing") finds nothing because those entries carry their numbers.
    std::size_t count(const std::string& kind) const {
        std::lock_guard hold(mutex_);
        return std::count(events_.begin(), events_.end(), kind);
    }
    // A guard against a hang, not a measure of speed.
    bool wait_for(const std::string& kind, std::size_t times = 1) {
        std::unique_lock hold(mutex_);
        // The predicate counts from the start of the recording, so an event that came before the
        // call satisfies it at once. To wait for a new one, take count first and ask for that
        // number plus one. The result is false if the time runs out.
        return wake_.wait_for(hold, 120s, [&] {
            return std::count(events_.begin(), events_.end(), kind) >= std::ptrdiff_t(times);
        });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> events_;
};

// The third value is the sleep between tries for the analysis lock, the one
// StopEndsALongWaitForTheLock raises to an hour. Tests that must sleep use multiples of the poll
// and watch_quiet members, so a change here stretches or shortens them too.
constexpr RefreshPeriods kShort{20ms, 20ms, 20ms, 20ms, 100ms};

// Gives a test its own temporary home, catalogue file, app state and recording sink. Passes can be
// run in the calling thread with refresh_once, or requested with refresh and then followed through
// wait_for and wait_idle.
class RefreshTest : public ::testing::Test {
  protected:
    // Also called by hand in EventsOfAPassWithoutAnalysis, so it has to work more than once on the
    // same object. dir_ is not renewed by a second call, which therefore opens the same library.db
    // again.
    void SetUp() override {
        std::filesystem::create_directories(dir_.path() / "home");
        setenv("HOME", (dir_.path() / "home").c_str(), 1);
        // The model folder is looked for below this path;
        // ThreeFilesAreAnalysedWithProgressAndFingerprinted expects it at
        // data/local.lumbra.app/models.
        setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
        // A closed loopback port: the embedder's download fails at once, never reaching out.
        setenv("LUMBRA_MODEL_BASE_URL", "http://127.0.0.1:9", 1);
        auto made = make_app_state(dir_.path() / "library.db");
        ASSERT_TRUE(made) << made.error().full();
        state_ = *made;
        // Swap in the short periods before the handle exists and before any pass or watch starts,
        // so that all background work uses this one Refresh object.
        state_->refresh = std::make_shared<Refresh>(kShort);
        sink_ = std::make_shared<RecordingSink>();
        app_.emplace(state_, sink_);
    }
    void TearDown() override {
        // state_ is still null when make_app_state failed, because the fatal assertion left SetUp
        // early and TearDown runs all the same. Background work has to end here, before the
        // members it uses are destroyed.
        if (state_) stop_background(*state_);
        unsetenv("LUMBRA_MODEL_BASE_URL");
    }

    // Writes the root straight into the catalogue instead of through the set_root command, so no
    // pass is requested and the test decides when one runs. A failed assertion in here only leaves
    // this helper; the test body goes on.
    void set_root(const std::filesystem::path& root) {
        std::filesystem::create_directories(root);
        auto library = state_->library.lock();
        ASSERT_TRUE(library);
        ASSERT_TRUE((*library)->set_root(root));
    }
    // The folder must exist already, which set_root sees to. The first argument of kick_track
    // grows by 4 per file, so three files t0.wav to t2.wav get 120, 124 and 128 and differ in
    // content.
    void write_wavs(const std::filesystem::path& folder, int n) {
        for (int i = 0; i < n; ++i) {
            lumbra_engine::testing::write_float_wav(
                folder / ("t" + std::to_string(i) + ".wav"),
                lumbra_engine::testing::kick_track(120 + 4 * i, 10.0, 22050), 22050);
        }
    }
    std::size_t pending_count() {
        auto library = state_->library.lock();
        auto list = (*library)->pending_analysis();
        // 999 stands for a failed query. It differs from the 0 and 1 the tests expect, so a
        // catalogue error cannot pass for an empty list.
        return list ? list->size() : 999;
    }
    // Returns at once if no refresh thread is running. When a watcher is going to start the pass,
    // wait for its "syncing" event first, or this may return before the pass has begun. The limit
    // is 120000 sleeps of 1 ms, about two minutes.
    void wait_idle() {
        for (int i = 0; i < 120000 && state_->refresh->running; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_FALSE(state_->refresh->running) << "the refresh thread never ended";
    }
    // The guard is still alive when the exception is thrown, so it is released during unwinding,
    // and that is what marks the lock as poisoned. Later attempts to lock the library give an
    // error, so any setup that needs the library must come first.
    void poison() {
        try {
            auto guard = state_->library.lock();
            throw std::runtime_error("inside");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(state_->library.poisoned());
    }

    // Declared first and so destroyed last: the folder outlives the state whose database lies in
    // it.
    TempDir dir_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<RecordingSink> sink_;
    std::optional<AppHandle> app_;
};

TEST_F(RefreshTest, EventsOfAPassWithoutAnalysis) {
    struct Case {
        const char* name;
        bool folder;
        std::vector<std::string> events;
    };
    // The order matters. Both cases use the same library.db, and the root stored by the second
    // would still be there for a "no music folder" case that came after it.
    const Case cases[] = {{"no music folder", false, {"syncing"}},
                          {"an empty folder", true, {"syncing", "changed"}}};
    for (const auto& c : cases) {
        // The test runner calls SetUp before this body and TearDown after it as well. The extra
        // pair gives each case a new state and an empty sink, so the exact event lists can be
        // compared.
        SetUp();
        if (c.folder) set_root(dir_.path() / "music");
        auto done = refresh_once(*app_);
        ASSERT_TRUE(done) << done.error().full();
        EXPECT_EQ(sink_->events(), c.events) << c.name;
        EXPECT_FALSE(std::filesystem::exists(lumbra_library::analysis_lock_path(state_->db_path)))
            << c.name << ": no run may take the lock file";
        TearDown();
    }
}

TEST_F(RefreshTest, ThreeFilesAreAnalysedWithProgressAndFingerprinted) {
    set_root(dir_.path() / "music");
    write_wavs(dir_.path() / "music", 3);
    ::testing::internal::CaptureStderr();
    // The pass runs in this thread and is over when the call returns, so the captured stderr and
    // the event list are complete without wait_idle.
    auto done = refresh_once(*app_);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << done.error().full();

    const auto events = sink_->events();
    std::vector<std::string> analyzing;
    for (const auto& e : events) {
        if (e.rfind("analyzing", 0) == 0) analyzing.push_back(e);
    }
    EXPECT_EQ(analyzing,
              (std::vector<std::string>{"analyzing 1/3", "analyzing 2/3", "analyzing 3/3"}));
    const auto last = std::find(events.begin(), events.end(), "analyzing 3/3");
    // Both checks come before the dereference below: the first fails if the last file's event is
    // absent, the second if nothing follows it.
    ASSERT_NE(last, events.end());
    ASSERT_NE(last + 1, events.end());
    EXPECT_EQ(*(last + 1), "changed") << "the last file's notice is never throttled away";
    EXPECT_EQ(events.front(), "syncing");

    EXPECT_EQ(pending_count(), 0u);
    // Locked only after pending_count, which takes the same lock itself. This guard lives to the
    // end of the test, so do not call pending_count or set_root further down.
    auto library = state_->library.lock();
    auto unprinted = (*library)->missing_fingerprints();
    ASSERT_TRUE(unprinted);
    EXPECT_TRUE(unprinted->empty()) << "fingerprints stored";
    auto tracks = (*library)->tracks();
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->size(), 3u);
    for (const auto& t : *tracks) EXPECT_TRUE(t.analyzed) << t.path;
    // Models that cannot be loaded do not fail the pass: refresh_once succeeded above, and the
    // reason is found only on stderr and in the status.
    EXPECT_NE(err.find("embeddings skipped: embedding models unavailable: "), std::string::npos)
        << err;

    // Every back-fill stage shows from its start to its end; the models' absence is told once.
    const auto of_stage = [&](const std::string& stage) {
        std::vector<std::string> out;
        for (const auto& e : events) {
            // substr(9) cuts off "progress " with its space, so "progress fingerprints 1/3"
            // becomes "fingerprints 1/3". The space after the stage name in the prefix keeps out
            // stages whose names merely begin the same way.
            if (e.rfind("progress " + stage + " ", 0) == 0) out.push_back(e.substr(9));
        }
        return out;
    };
    EXPECT_EQ(of_stage("fingerprints"),
              (std::vector<std::string>{"fingerprints 0/3", "fingerprints 1/3", "fingerprints 2/3",
                                        "fingerprints 3/3"}));
    EXPECT_EQ(of_stage("embeddings"),
              (std::vector<std::string>{"embeddings 0/3", "embeddings 3/3"}))
        << "the run that could not load its models ends at once";
    EXPECT_EQ(std::count(events.begin(), events.end(), "status models"), 1);
    const auto status = refresh_status(*state_);
    EXPECT_TRUE(status.models_unavailable);
    EXPECT_FALSE(status.folder);
    const Json answer = status_json(status);
    EXPECT_TRUE(answer.at("folder").is_null());
    EXPECT_EQ(answer.at("models").at("folder"),
              (dir_.path() / "data" / "local.lumbra.app" / "models").string());
    EXPECT_EQ(answer.at("models").at("download"), true) << "a mirror is named";
}

// A music folder out of reach stops the pass before sync: the page hears why (the status) and
// nothing is marked missing; once the folder is back, the next pass clears the status, syncs as
// before and watches the folder again.
TEST_F(RefreshTest, AFolderOutOfReachStopsThePassAndComesBack) {
    const auto music = dir_.path() / "music";
    set_root(music);
    write_wavs(music, 2);
    ::testing::internal::CaptureStderr();
    // This first pass puts the two tracks into the catalogue and finds the models absent. That is
    // why the statuses expected below name the models besides the folder.
    ASSERT_TRUE(refresh_once(*app_));
    ::testing::internal::GetCapturedStderr();
    const auto away = dir_.path() / "away";
    // make puts the folder out of reach and undo has to restore it exactly, since the next case
    // starts from the same folder and the same two tracks.
    const struct {
        const char* name;
        std::function<void()> make;
        std::function<void()> undo;
        const char* kind;
        const char* text;
    } cases[] = {
        {"absent", [&] { std::filesystem::rename(music, away); },
         [&] { std::filesystem::rename(away, music); }, "absent", "is not there"},
        {"a plain file",
         [&] {
             std::filesystem::rename(music, away);
             lumbra_engine::testing::write_bytes(music, "x");
         },
         [&] {
             // The plain file has to go first, because a folder cannot be renamed onto a file.
             std::filesystem::remove(music);
             std::filesystem::rename(away, music);
         },
         "notFolder", "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        // Remembers where this pass's events begin. The list keeps growing over all cases, so only
        // the part from here on is compared.
        const auto before = sink_->events().size();
        const auto refused = refresh_once(*app_);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "music folder " + music.string() + " " + c.text);
        const auto events = sink_->events();
        // For the first case the expected part is "syncing" and "status absent models". No
        // "changed" may follow, since the pass ended before it touched the catalogue.
        EXPECT_EQ(
            std::vector<std::string>(events.begin() + before, events.end()),
            (std::vector<std::string>{"syncing", std::string("status ") + c.kind + " models"}))
            << "the first pass found no models";
        EXPECT_EQ(status_json(refresh_status(*state_)).at("folder"), c.kind);
        {
            // The block releases the library before the next refresh_once, which needs the same
            // lock in this thread.
            auto library = state_->library.lock();
            auto tracks = (*library)->tracks();
            ASSERT_TRUE(tracks);
            ASSERT_EQ(tracks->size(), 2u);
            for (const auto& t : *tracks) EXPECT_FALSE(t.missing) << t.path;
        }

        c.undo();
        const auto back = sink_->events().size();
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(refresh_once(*app_));
        ::testing::internal::GetCapturedStderr();
        const auto after = sink_->events();
        // Makes sure the three-element slice below stays inside the list. Only the start is
        // compared, because the later stages of the pass may add more events.
        ASSERT_GE(after.size(), back + 3);
        EXPECT_EQ(std::vector<std::string>(after.begin() + back, after.begin() + back + 3),
                  (std::vector<std::string>{"syncing", "status models", "changed"}));
        EXPECT_FALSE(refresh_status(*state_).folder);
    }
    // Watched again: a new file in the folder requests a pass of its own.
    wait_idle();
    // Counted once the thread is idle, so one more "syncing" can only come from a new pass. The
    // file need not be real audio; its appearance is what the watch reacts to.
    const auto passes = sink_->count("syncing");
    lumbra_engine::testing::write_bytes(music / "new.mp3", "not audio");
    ASSERT_TRUE(sink_->wait_for("syncing", passes + 1));
    wait_idle();
}

TEST_F(RefreshTest, ALockHeldElsewhereIsWaitedForAndLeavesTheFilesPending) {
    set_root(dir_.path() / "music");
    write_wavs(dir_.path() / "music", 1);
    const auto lock = lumbra_library::analysis_lock_path(state_->db_path);
    const auto gate = dir_.path() / "gate";
    lumbra_engine::testing::write_bytes(gate, "x");
    // A second process takes the lock file, and the shell it runs holds it for as long as the gate
    // file exists. "held" is printed only after flock has the lock, so reading that line proves
    // that the lock is taken. The single quotes keep the paths whole for the shell.
    const std::string command = "flock '" + lock.string() + "' sh -c 'echo held; while [ -e '" +
                                gate.string() + "' ]; do sleep 0.01; done'";
    FILE* holder = ::popen(command.c_str(), "r");
    ASSERT_NE(holder, nullptr);
    char line[16] = {};
    // Blocks until the other process reports. Starting the pass sooner could let it win the lock,
    // and then there would be no wait to observe.
    ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
    ASSERT_STREQ(line, "held\n");

    // Let go after three lock-wait notices (the pass's own first "changed" is the first one).
    sink_->on_event = [&, seen = 0](const std::string& e) mutable {
        // seen rises only for "changed", as the left side of && is tested first. The pass's own
        // notice makes it 1 and three waiting notices make it 4, at which point the gate goes and
        // the holder's loop ends within about 10 ms.
        if (e == "changed" && ++seen == 4) std::filesystem::remove(gate);
    };
    auto done = refresh_once(*app_);
    ::pclose(holder);
    // Finding the lock taken is not an error of the pass. It succeeds, and the file simply stays
    // in the pending list.
    ASSERT_TRUE(done) << done.error().full();
    EXPECT_GE(sink_->count("changed"), 4u);
    EXPECT_EQ(sink_->count("analyzing 1/1"), 0u) << "the busy run analysed nothing";
    EXPECT_EQ(pending_count(), 1u) << "left for the next refresh";

    // The handler has done its work and is removed between passes, while nothing emits. The lock
    // is free now, so this second pass analyses the file left over.
    sink_->on_event = {};
    ASSERT_TRUE(refresh_once(*app_));
    EXPECT_EQ(pending_count(), 0u);
}

TEST_F(RefreshTest, RequestsDuringAPassGiveExactlyOneMorePass) {
    {
        auto held = state_->library.lock();  // keeps the first pass inside its first step
        refresh(*app_);
        // The first pass has to be under way before the next two requests are made; otherwise they
        // could be merged into it and the count below would be 1 instead of 2.
        ASSERT_TRUE(sink_->wait_for("syncing"));
        refresh(*app_);
        refresh(*app_);
    }
    // Must come after the block above. While this thread holds the library the first pass cannot
    // go on, and the wait would run into its limit.
    wait_idle();
    EXPECT_EQ(sink_->count("syncing"), 2u);
}

TEST_F(RefreshTest, HammeredRequestsAlwaysEndWithAPassAfterTheLast) {
    std::atomic<int> issued{0};
    std::atomic<int> seen_by_last_pass{-1};
    sink_->on_event = [&](const std::string& e) {
        if (e != "syncing") return;
        // Notes how many requests had been issued when this pass began. The value left at the end
        // belongs to the last pass, which is what each round checks.
        seen_by_last_pass = issued.load();
        std::this_thread::sleep_for(1ms);  // a pass of fixed length
    };
    constexpr int kThreads = 8;
    // Many rounds, so that some last request lands as a pass is ending.
    for (int round = 0; round < 40; ++round) {
        {
            // The jthreads are joined when this block ends, so every refresh call of the round has
            // returned before wait_idle looks at the running flag.
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t) {
                // Spread over about one pass, so that some request lands as a pass ends.
                threads.emplace_back([&, t, round] {
                    // The delays stay below 1500 microseconds and shift with the round. In round 0
                    // the last thread waits 7 * 190 = 1330; in round 5 it waits (185 + 1330) %
                    // 1500 = 15.
                    std::this_thread::sleep_for(
                        std::chrono::microseconds((round * 37 + t * 190) % 1500));
                    // Counted before the request is made, so a pass started for this request
                    // already sees it in issued. The other way round, a correct pass could look
                    // one short.
                    ++issued;
                    refresh(*app_);
                });
            }
        }
        wait_idle();
        // After round 0 both numbers must be 8. Had the last request been dropped as a pass was
        // ending, the last pass would have seen fewer, say 7.
        ASSERT_EQ(seen_by_last_pass.load(), issued.load()) << "round " << round;
    }
}

TEST_F(RefreshTest, ACatalogueErrorEndsThePassWithoutChanged) {
    set_root(dir_.path() / "music");
    // Comes after set_root, which needs the lock in good order. The pass still announces "syncing"
    // and then fails when it tries to use the library.
    poison();
    ::testing::internal::CaptureStderr();
    refresh(*app_);
    wait_idle();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // refresh returns before the pass is done and cannot hand back an error, so this line on
    // stderr is where the failure shows.
    EXPECT_EQ(err, "refresh failed: poisoned lock: another task failed inside\n");
    EXPECT_EQ(sink_->events(), std::vector<std::string>{"syncing"});
}

TEST_F(RefreshTest, PollTellsOnlyOfOtherConnectionsWrites) {
    watch_database(*app_);
    {
        // The block gives the library back before the sleep, so the poll is not held up by this
        // test.
        auto library = state_->library.lock();
        ASSERT_TRUE((*library)->set_root(dir_.path() / "elsewhere"));
    }
    // Enough poll periods for a wrong notice to show.
    std::this_thread::sleep_for(kShort.poll * 10);
    EXPECT_EQ(sink_->count("changed"), 0u) << "the shared connection's write";

    sqlite3* other = nullptr;
    // A second connection to the same file stands in for another program that writes to the
    // catalogue.
    ASSERT_EQ(sqlite3_open(state_->db_path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE poll_probe(a)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    ASSERT_TRUE(sink_->wait_for("changed"));
    // Ten more periods show that one foreign write gives one notice, not one for each poll after
    // it.
    std::this_thread::sleep_for(kShort.poll * 10);
    EXPECT_EQ(sink_->count("changed"), 1u);

    poison();  // passed over: the thread keeps going and still stops when asked
    std::this_thread::sleep_for(kShort.poll * 5);
    // TearDown calls this again, so stopping has to be harmless when everything has already
    // stopped.
    stop_background(*state_);
    EXPECT_EQ(sink_->count("changed"), 1u);
}

TEST_F(RefreshTest, StopEndsALongWaitForTheLock) {
    // Replaced before any background work starts, so nothing still uses the old object. With a
    // wait of an hour, a stop that did not interrupt the sleep would show as a join that hangs.
    state_->refresh = std::make_shared<Refresh>(RefreshPeriods{20ms, 20ms, 3600s, 20ms});
    std::jthread waiter(
        [this](std::stop_token stop) { wait_for_analysis_lock(*app_, state_->db_path, stop); });
    // The request may arrive before the thread has entered the wait or during it; the call has to
    // return in both cases and without a "changed" notice.
    waiter.request_stop();
    waiter.join();  // returns without the hour's sleep
    EXPECT_EQ(sink_->count("changed"), 0u);
}

TEST_F(RefreshTest, SetRootStoresAFolderAndRescanRequestsAPass) {
    Dispatcher dispatcher(*app_);
    const auto music = dir_.path() / "music";
    std::filesystem::create_directories(music);
    // The path is pasted into the JSON as it is, which works only for paths without characters
    // that JSON must escape. The test of odd roots below writes them through Json instead.
    EXPECT_EQ(testing::call(dispatcher,
                            R"({"cmd":"set_root","args":{"root":")" + music.string() + R"("}})"),
              "ok null");
    ASSERT_TRUE(sink_->wait_for("changed")) << "the refresh ran on the new folder";
    wait_idle();
    EXPECT_EQ(testing::call(dispatcher, R"({"cmd":"rescan","args":{}})"), "ok null");
    // wait_for counts from the start: a pass over an empty folder gives one "changed", so the
    // first belongs to set_root and the second to rescan.
    ASSERT_TRUE(sink_->wait_for("changed", 2));
    wait_idle();

    const auto missing = dir_.path() / "not-there";
    EXPECT_EQ(testing::call(dispatcher,
                            R"({"cmd":"set_root","args":{"root":")" + missing.string() + R"("}})"),
              "error not a folder: " + missing.string());
    wait_idle();
    auto library = state_->library.lock();
    auto root = (*library)->root();
    // root gives a result that holds an optional. The first test rules out a query error and the
    // second an unset root, so the double dereference below is valid.
    ASSERT_TRUE(root && *root);
    EXPECT_EQ(**root, music);
}

// A root is stored absolute and normal, and only when it is a folder; a refused one changes
// nothing and starts no pass.
TEST_F(RefreshTest, SetRootStoresAnAbsoluteNormalFolderOrNothing) {
    Dispatcher dispatcher(*app_);
    const auto music = dir_.path() / "music";
    std::filesystem::create_directories(music / "sub/deeper");
    std::ofstream(dir_.path() / "a file") << "x";
    std::filesystem::create_symlink(music, dir_.path() / "link");
    std::filesystem::create_symlink(music / "sub", dir_.path() / "sub link");
    // Relative roots are taken against the working folder.
    const auto was = std::filesystem::current_path();
    std::filesystem::current_path(music / "sub/deeper");
    // Puts the working folder back on every way out, including a failed assertion, and does so
    // before dir_ removes the tree this process stands in.
    struct Back {
        std::filesystem::path to;
        ~Back() { std::filesystem::current_path(to); }
    } back{was};
    struct Case {
        std::string root;
        std::string answer;
        std::filesystem::path stored;  // empty: the one before stays
    };
    // Relative rows start from music/sub/deeper: ".." gives music/sub, and "../../../music/sub"
    // climbs to the temporary folder and comes down again. A link named directly is stored under
    // its own name. For "sub link/.." cutting names would give the temporary folder, but the
    // system follows the link to music/sub and finds music, so music is stored. "a file/.." is
    // refused because no path leads through a plain file.
    const Case cases[] = {
        {music.string(), "ok null", music},
        {music.string() + "/", "ok null", music},
        {music.string() + "/./sub/..//", "ok null", music},
        {(music / "sub").string(), "ok null", music / "sub"},
        {"..", "ok null", music / "sub"},
        {"../..", "ok null", music},
        {".", "ok null", music / "sub/deeper"},
        {"../../../music/sub", "ok null", music / "sub"},
        {(dir_.path() / "link").string(), "ok null", dir_.path() / "link"},
        // By name, link/sub/.. would be link; the system finds music there.
        {(dir_.path() / "link/sub/..").string(), "ok null", dir_.path() / "link"},
        {(dir_.path() / "sub link/..").string(), "ok null", music},
        {(dir_.path() / "a file").string(),
         "error not a folder: " + (dir_.path() / "a file").string(),
         {}},
        {(dir_.path() / "none").string(),
         "error not a folder: " + (dir_.path() / "none").string(),
         {}},
        {(dir_.path() / "a file/..").string(),
         "error not a folder: " + (dir_.path() / "a file/..").string(),
         {}},
        {"", "error not a folder: ", {}},
    };
    // The root last accepted. Refused rows leave it alone, so the check at the end of the loop
    // also shows that a refusal kept the earlier root.
    std::filesystem::path stored;
    for (const auto& c : cases) {
        wait_idle();
        const auto passes = sink_->count("syncing");
        EXPECT_EQ(testing::call(dispatcher, R"({"cmd":"set_root","args":{"root":)" +
                                                Json(c.root).dump() + "}}"),
                  c.answer)
            << c.root;
        if (!c.stored.empty()) {
            stored = c.stored;
            // An accepted root starts a pass even if it equals the one already stored, as in the
            // second and third rows.
            ASSERT_TRUE(sink_->wait_for("syncing", passes + 1)) << c.root;
        }
        wait_idle();
        if (c.stored.empty()) {
            // Checked only once idle, so a pass wrongly started by a refused root would have been
            // counted.
            EXPECT_EQ(sink_->count("syncing"), passes) << c.root;
        }
        // Held only to the end of this round; the next set_root command needs the library again.
        auto library = state_->library.lock();
        auto root = (*library)->root();
        ASSERT_TRUE(root && *root) << c.root;
        EXPECT_EQ(**root, stored) << c.root;
    }
}

TEST_F(RefreshTest, SetRootMovesTheWatchOnlyToAFolderThatCanBeWatched) {
    Dispatcher dispatcher(*app_);
    const auto first = dir_.path() / "first";
    const auto second = dir_.path() / "second";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    const auto set = [&](const std::filesystem::path& root) {
        return testing::call(dispatcher,
                             R"({"cmd":"set_root","args":{"root":")" + root.string() + R"("}})");
    };
    // A change in `folder` requests a refresh: one more pass than before.
    const auto fires = [&](const std::filesystem::path& folder, const char* file) {
        // Lets the passes asked for by earlier steps finish, so that they are not taken for the
        // effect of this write.
        wait_idle();
        const auto passes = sink_->count("syncing");
        lumbra_engine::testing::write_bytes(folder / file, "not audio");
        // The case where nothing fires has no event to wait for, so the helper waits four quiet
        // periods and then for any pass to end. Each call names a new file, so the write is always
        // a fresh change.
        std::this_thread::sleep_for(kShort.watch_quiet * 4);
        wait_idle();
        return sink_->count("syncing") > passes;
    };
    ASSERT_EQ(set(first), "ok null");
    EXPECT_TRUE(fires(first, "a.mp3"));

    // A folder that is not there is refused before any watch; one that cannot be watched keeps
    // the watch there was.
    const auto missing = dir_.path() / "missing";
    EXPECT_EQ(set(missing), "error not a folder: " + missing.string());
    ::testing::internal::CaptureStderr();
    // Called directly because the set_root command refuses an absent folder and would never get as
    // far as the watch.
    start_watching(*app_, missing);
    wait_idle();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not watch " + missing.string() + ": "), std::string::npos) << err;
    EXPECT_TRUE(fires(first, "b.mp3")) << "the old watch stays";

    ASSERT_EQ(set(second), "ok null");
    EXPECT_FALSE(fires(first, "c.mp3")) << "the old folder is no longer watched";
    EXPECT_TRUE(fires(second, "d.mp3"));
}

}  // namespace
}  // namespace lumbra_app_lib
