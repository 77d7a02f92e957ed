// Take finishing: the probe windows and their progress, and a take registered and matched.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "lumbra_app_lib/record.hpp"
#include "lumbra_library/recording_match.hpp"
#include "wav_fixture.hpp"

namespace lumbra_app_lib {
namespace {

using testing::TempDir;

TEST(RecordingMatch, ProbesAndProgress) {
    struct Case {
        float duration;
        std::size_t probes;
        std::vector<std::size_t> told;
    };
    // Starts lie 5 s apart, and the counts fit a start being used only while more than 7.5 s
    // remain after it. So 20 s gives 0, 5 and 10, 12.5 s gives only 0, and 12.51 s just admits 5.
    // Progress is not told per probe: 25 probes are told at 20 and at the end.
    const Case cases[] = {
        {20.0f, 3, {3}},        {7.5f, 0, {}},   {7.4f, 0, {}},    {60.0f, 11, {11}},
        {130.0f, 25, {20, 25}}, {12.5f, 1, {1}}, {12.51f, 2, {2}},
    };
    // With nothing in the index no probe can match, so the result is an empty list and only the
    // progress is of interest.
    const lumbra_engine::fingerprint::Index empty;
    for (const auto& c : cases) {
        const auto starts = lumbra_library::recordings::probe_starts(c.duration);
        ASSERT_EQ(starts.size(), c.probes) << c.duration;
        for (std::size_t k = 0; k < starts.size(); ++k) EXPECT_EQ(starts[k], 5.0f * k);
        std::vector<std::size_t> told;
        auto found = lumbra_library::recordings::match_pairs(
            empty, {}, c.duration, [&](std::size_t done, std::size_t total) {
                EXPECT_EQ(total, c.probes);
                told.push_back(done);
            });
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->empty());
        EXPECT_EQ(told, c.told) << c.duration;
    }
    // The stop is asked for before the call, and the result must be an error. An empty list would
    // look like a finished match that found nothing.
    std::stop_source stop;
    stop.request_stop();
    auto stopped = lumbra_library::recordings::match_pairs(
        empty, {}, 60.0f, [](std::size_t, std::size_t) {}, stop.get_token());
    EXPECT_FALSE(stopped);
}

// Collects events as text, name first and then the payload. Jobs emit from their own threads while
// the test reads, so the list is touched only under the mutex.
class TakeEvents : public EventSink {
  public:
    void emit(std::string event, Json payload) override {
        {
            std::lock_guard hold(mutex_);
            seen_.push_back(event + " " + payload.dump());
        }
        wake_.notify_all();
    }
    std::vector<std::string> take() {
        std::lock_guard hold(mutex_);
        // Hands over the list and leaves an empty one, so each call returns just the events since
        // the last.
        return std::exchange(seen_, {});
    }
    // A guard against a job that never gets there, not a measure of speed.
    bool await_any() {
        std::unique_lock hold(mutex_);
        // The condition is tested before any waiting, so an event that came earlier is not missed.
        // The events stay in the list for take(), and false means that none came in time.
        return wake_.wait_for(hold, std::chrono::seconds(60), [&] { return !seen_.empty(); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> seen_;
};

TEST(FinishTake, RegistersAndMatches) {
    TempDir dir;
    auto state = make_app_state(dir.path() / "library.db").value();
    auto events = std::make_shared<TakeEvents>();
    AppHandle app(state, events);
    const std::string changed = R"(recordings {"kind":"changed"})";
    // Returns the id and the duration stored for a path, either of which may be absent. It takes
    // the library lock until it returns, so it must not be called by code that already holds that
    // lock.
    auto stored = [&](const std::filesystem::path& path) {
        auto library = state->library.lock();
        auto id = (*library)->recording_id(path).value();
        auto where = (*library)->recording_path(id.value_or(-1)).value();
        return std::make_pair(id, where ? where->duration : std::nullopt);
    };

    const auto take = dir.path() / "take.wav";
    testing::write_wav(take, 20.0, 16000);
    // The length of 99 s is wrong on purpose, as the file holds 20 s. The events then run in
    // order: listed, matched with 3 of 3 probes as 20 s gives, and changed again.
    record::finish_take(app, take.string(), 99.0);
    const auto first = stored(take);
    ASSERT_TRUE(first.first);
    ASSERT_TRUE(first.second);
    EXPECT_NEAR(*first.second, 20.0, 0.01);  // the measured length replaces the given one
    EXPECT_EQ(events->take(),
              (std::vector<std::string>{changed,
                                        R"(recordings {"kind":"matching","path":")" +
                                            take.string() + R"(","done":3,"total":3})",
                                        changed}));
    // Finishing the same file again must find the entry it already has, not add a second one.
    record::finish_take(app, take.string(), std::nullopt);
    EXPECT_EQ(stored(take).first, first.first);
    // Throws away the events of the second run, so that the loop below compares only its own.
    events->take();

    // Files that cannot be read are listed without a tracklist, and end at once.
    const auto fifo = dir.path() / "fifo.wav";
    // Opening a pipe that nobody writes to normally blocks the reader, so this case would hang if
    // the file were simply opened and read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = dir.path() / "folder.wav";
    std::filesystem::create_directories(folder);
    const auto text = dir.path() / "text.wav";
    std::ofstream(text) << "not audio";
    for (const auto& path : {fifo, folder, text}) {
        ::testing::internal::CaptureStderr();
        record::finish_take(app, path.string(), std::nullopt);
        const auto said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(said.starts_with("tracklist for " + path.string() + ": ")) << said;
        EXPECT_TRUE(stored(path).first) << path;
        // Still two changes, but no "matching" between them: the take is listed, the read fails,
        // and no probe is ever run.
        EXPECT_EQ(events->take(), (std::vector<std::string>{changed, changed})) << path;
    }

    // Through the command: the job runs on a thread the state owns, joined at exit.
    Dispatcher dispatcher(app);
    const auto other = dir.path() / "other.wav";
    testing::write_wav(other, 10.0, 16000);
    EXPECT_EQ(testing::call(dispatcher, R"({"cmd":"make_tracklist","args":{"path":")" +
                                            other.string() + R"("}})"),
              "ok null");
    // The stop may arrive before the match is through, so only the listing is checked afterwards,
    // not a duration or the events.
    record::stop_take_jobs(*state);
    EXPECT_TRUE(stored(other).first);
}

// An hour's take being matched when the program ends: the job's stop reaches the peak pass, so
// the exit does not wait for the hour, and nothing is saved.
TEST(FinishTake, QuittingDuringALongMatchEndsItAndSavesNothing) {
    TempDir dir;
    auto state = make_app_state(dir.path() / "library.db").value();
    auto events = std::make_shared<TakeEvents>();
    AppHandle app(state, events);
    const auto take = dir.path() / "hour.wav";
    testing::write_sparse_take(take, 3600.0, 48000);

    Dispatcher dispatcher(app);
    EXPECT_EQ(testing::call(dispatcher, R"({"cmd":"make_tracklist","args":{"path":")" +
                                            take.string() + R"("}})"),
              "ok null");
    ASSERT_TRUE(events->await_any());  // registered; the peak pass begins
    // Gives the job time to get well into its work, so that the stop has to interrupt a pass under
    // way and not one that has yet to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto asked = std::chrono::steady_clock::now();
    // Run on a thread of its own so that the wait for it can be given a limit.
    auto stopped = std::async(std::launch::async, [&] { record::stop_take_jobs(*state); });
    // Only a guard against a hang; the time taken is printed.
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::printf("the exit waited %.3f s for the match\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());

    // Just the event for the listing: no progress and no second change, so the match ended before
    // it had anything to report.
    EXPECT_EQ(events->take(), std::vector<std::string>{R"(recordings {"kind":"changed"})"});
    auto library = state->library.lock();
    const auto recordings = (*library)->recordings().value();
    // The take itself stays listed. With neither a duration nor a match time it reads as not yet
    // matched, and not as matched without result.
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].duration, std::nullopt);
    EXPECT_EQ(recordings[0].matched_at, std::nullopt);
}

}  // namespace
}  // namespace lumbra_app_lib
