// track_waveform and recording_waveform through the dispatcher, on generated WAVs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "lumbra_app_lib/waveform_commands.hpp"
#include "wav_fixture.hpp"

namespace lumbra_app_lib {
namespace {

using testing::call;
using testing::send;
using testing::TempDir;

// A one-shot signal with a bounded wait, so that a fault shows as a failure, not a hang.
class Signal {
  public:
    // The flag changes under the mutex, so a waiter that has just found it false cannot miss the
    // wake-up before it sleeps. Nothing resets it, so a wait that begins after set() returns at
    // once.
    void set() {
        {
            std::lock_guard hold(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    // Gives false only when 20 seconds pass with the flag still unset; the predicate absorbs
    // spurious wake-ups and a set() that came first.
    bool wait() {
        std::unique_lock hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return set_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// Gives each test its own directory, catalogue, state and decode counters. A test that wants other
// decoders must replace `decoders` before it calls dispatcher_for, which copies them. The base
// class needs its leading `::`, because a plain `testing` here finds lumbra_app_lib::testing.
class WaveformCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db = dir.path() / "library.db";
        state = open_state();
        decoders = engine_decoders();
    }

    // Called again within a test, this plays the part of a restart: the new state shares the
    // database file with the old one but none of its in-memory caches. A failure is recorded and
    // gives null; EXPECT is used because ASSERT cannot return from a function with a value.
    std::shared_ptr<AppState> open_state() {
        auto made = make_app_state(db);
        EXPECT_TRUE(made) << made.error().full();
        return made ? *made : nullptr;
    }

    // A track row for `file` (which need not exist), id as given.
    void add_track(std::int64_t id, const std::filesystem::path& file) {
        testing::insert_track(db, {.id = id, .path = file.string()});
    }

    // The dispatcher with the decoders of this test, counting each decode.
    std::unique_ptr<Dispatcher> dispatcher_for(std::shared_ptr<AppState> on) {
        CommandTable table;
        register_library_commands(table);
        // Each wrapper holds its own copy of the decoder but reaches the counters through `this`,
        // so the dispatcher must not outlive the fixture. Counts run on across every dispatcher a
        // test makes, which lets a test compare the totals before and after a restart.
        WaveformDecoders counted{
            .track =
                [this, inner = decoders.track](const std::filesystem::path& path,
                                               std::uint32_t per_second) {
                    // Counted before the decoder runs, so a decode that fails or throws is counted
                    // too.
                    ++track_decodes;
                    return inner(path, per_second);
                },
            .recording =
                [this, inner = decoders.recording](const std::filesystem::path& path,
                                                   std::uint32_t per_second) {
                    ++recording_decodes;
                    return inner(path, per_second);
                },
        };
        register_waveform_commands(table, std::move(counted));
        return std::make_unique<Dispatcher>(AppHandle(std::move(on), nullptr), std::move(table));
    }

    // Builds the message by hand, for example {"cmd":"track_waveform","args":{"id":5}}. `cmd` goes
    // in unescaped, so it must be a plain name.
    static std::string waveform_call(const char* cmd, std::int64_t id) {
        return std::string(R"({"cmd":")") + cmd + R"(","args":{"id":)" + std::to_string(id) + "}}";
    }

    // Copies the ids out and releases the lock on return, so callers can send further commands
    // afterwards. The first dereference reaches the guard, the second the container behind it.
    std::vector<std::int64_t> cached_tracks() {
        auto cache = state->waveforms.lock();
        EXPECT_TRUE(cache);
        std::vector<std::int64_t> ids;
        for (const auto& [id, record] : **cache) ids.push_back(id);
        return ids;
    }

    // Declared before `state`, so it is destroyed after it: the state lets go of its share before
    // the directory object ends.
    TempDir dir;
    std::filesystem::path db;
    std::shared_ptr<AppState> state;
    WaveformDecoders decoders;
    // Atomic because decodes may run side by side on other threads, as when two requests for one
    // track overlap.
    std::atomic<int> track_decodes{0};
    std::atomic<int> recording_decodes{0};
};

TEST_F(WaveformCommandsTest, StoredWaveformIsAnsweredWithoutDecoding) {
    add_track(1, dir.path() / "gone.wav");  // no such file
    {
        // The inner block ends the lock before the command is sent; track_waveform takes the same
        // lock, so holding it here would leave the call waiting on this thread.
        auto library = state->library.lock();
        ASSERT_TRUE(library);
        ASSERT_TRUE((*library)->store_detail_waveform(1, 150, {1, 2, 255}, {4, 5, 0}));
    }
    auto dispatcher = dispatcher_for(state);
    EXPECT_EQ(call(*dispatcher, waveform_call("track_waveform", 1)),
              R"(ok {"perSecond":150,"peaks":[1,2,255],"envelope":[4,5,0]})");
    EXPECT_EQ(track_decodes, 0);
}

// Follows one waveform through its three sources in turn: a decode, the in-memory cache, and the
// catalogue as a fresh state reads it. The answer text must be identical each time.
TEST_F(WaveformCommandsTest, DecodedOnceThenStoredForTheNextRun) {
    const auto file = dir.path() / "two.wav";
    testing::write_wav(file, 2.0);  // 300 columns at 150 a second
    add_track(2, file);
    std::string first;
    {
        auto dispatcher = dispatcher_for(state);
        first = call(*dispatcher, waveform_call("track_waveform", 2));
        ASSERT_TRUE(first.starts_with(R"(ok {"perSecond":150,"peaks":[)")) << first;
        // Skips the three characters of "ok " to reach the JSON.
        const auto value = Json::parse(first.substr(3));
        EXPECT_EQ(value["peaks"].size(), 300u);
        EXPECT_EQ(value["envelope"].size(), 300u);
        EXPECT_LT(value["peaks"][0].get<int>(), value["peaks"][299].get<int>());  // rising level
        EXPECT_EQ(call(*dispatcher, waveform_call("track_waveform", 2)), first);
        EXPECT_EQ(track_decodes, 1);
    }
    {
        auto library = state->library.lock();
        ASSERT_TRUE(library);
        // Two layers: the outer result says whether the query worked, the inner optional whether a
        // waveform is stored.
        auto stored = (*library)->detail_waveform(2);
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->per_second, 150u);
        EXPECT_EQ((*stored)->peaks.size(), 300u);
    }
    // The next run reads it back from the catalogue, with the file gone.
    std::filesystem::remove(file);
    // The new state starts with an empty cache, and a decode would fail without the file, so the
    // same answer can only come from the stored row.
    auto restarted = open_state();
    auto dispatcher = dispatcher_for(restarted);
    EXPECT_EQ(call(*dispatcher, waveform_call("track_waveform", 2)), first);
    EXPECT_EQ(track_decodes, 1);
}

// The cache holds up to twelve tracks. A thirteenth clears it whole rather than pushing out one
// entry, and is then kept itself.
TEST_F(WaveformCommandsTest, ThirteenthTrackEmptiesTheCache) {
    for (std::int64_t id = 1; id <= 13; ++id) {
        add_track(id, dir.path() / ("t" + std::to_string(id) + ".wav"));
        auto library = state->library.lock();
        ASSERT_TRUE(library);
        // Each track's single column equals its id, so an answer shows which track it came from.
        const auto byte = static_cast<std::uint8_t>(id);
        ASSERT_TRUE((*library)->store_detail_waveform(id, 150, {byte}, {byte}));
    }
    auto dispatcher = dispatcher_for(state);
    for (std::int64_t id = 1; id <= 12; ++id) {
        EXPECT_TRUE(call(*dispatcher, waveform_call("track_waveform", id)).starts_with("ok "));
    }
    EXPECT_EQ(cached_tracks().size(), 12u);
    // Asking again for a cached one inserts nothing.
    EXPECT_EQ(call(*dispatcher, waveform_call("track_waveform", 5)),
              R"(ok {"perSecond":150,"peaks":[5],"envelope":[5]})");
    EXPECT_EQ(cached_tracks().size(), 12u);
    EXPECT_EQ(call(*dispatcher, waveform_call("track_waveform", 13)),
              R"(ok {"perSecond":150,"peaks":[13],"envelope":[13]})");
    EXPECT_EQ(cached_tracks(), (std::vector<std::int64_t>{13}));
}

TEST_F(WaveformCommandsTest, Failures) {
    const auto missing = dir.path() / "missing.wav";
    add_track(3, missing);
    // Asks the engine directly with the same path and rate, so the expected text follows the
    // engine's wording instead of repeating it here.
    const auto engine_error = lumbra_engine::detail_waveform(missing, 150);
    ASSERT_FALSE(engine_error);
    // With no cause in the chain, the comparison could not show that the answer carries the causes
    // as well as the top message.
    ASSERT_FALSE(engine_error.error().causes().empty()) << "the case needs a chained error";
    auto dispatcher = dispatcher_for(state);
    struct Case {
        std::string message;
        std::string answer;
    };
    const Case cases[] = {
        {waveform_call("track_waveform", 99), "error unknown track"},
        // The decoder's error with its causes, as background work prints it.
        {waveform_call("track_waveform", 3), "error " + engine_error.error().full()},
        {waveform_call("recording_waveform", 7), "error unknown recording"},
        {R"({"cmd":"track_waveform","args":{"id":"3"}})",
         "error invalid args `id` for command `track_waveform`: invalid type: string \"3\", "
         "expected i64"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(*dispatcher, c.message), c.answer) << c.message;
    EXPECT_EQ(recording_decodes, 0);
    EXPECT_TRUE(cached_tracks().empty());
    // Nothing was stored for the failed decode either.
    auto library = state->library.lock();
    ASSERT_TRUE(library);
    auto stored = (*library)->detail_waveform(3);
    ASSERT_TRUE(stored);
    // The query succeeds and finds no waveform, so a later request is not answered from a failed
    // decode.
    EXPECT_FALSE(*stored);
}

// Recordings are drawn at 10 columns a second, so 3.0 seconds give 30 peaks.
TEST_F(WaveformCommandsTest, RecordingIsComputedOncePerRun) {
    const auto take = dir.path() / "take.wav";
    testing::write_wav(take, 3.0);
    std::int64_t id = 0;
    {
        auto library = state->library.lock();
        ASSERT_TRUE(library);
        auto added = (*library)->add_recording(take, 3.0);
        ASSERT_TRUE(added) << added.error().full();
        id = *added;
    }
    auto dispatcher = dispatcher_for(state);
    const auto first = call(*dispatcher, waveform_call("recording_waveform", id));
    ASSERT_TRUE(first.starts_with(R"(ok {"perSecond":10,"peaks":[)")) << first;
    EXPECT_EQ(Json::parse(first.substr(3))["peaks"].size(), 30u);
    // With the file gone, the repeated answer has to come from memory.
    std::filesystem::remove(take);
    EXPECT_EQ(call(*dispatcher, waveform_call("recording_waveform", id)), first);
    EXPECT_EQ(recording_decodes, 1);
    // Not kept in the catalogue: the next run computes it again, and the file is gone now.
    auto dispatcher2 = dispatcher_for(open_state());
    EXPECT_TRUE(call(*dispatcher2, waveform_call("recording_waveform", id)).starts_with("error "));
    // The count rises to 2 although the call fails: the fresh state did try to decode, so the
    // error is not a remembered one.
    EXPECT_EQ(recording_decodes, 2);
}

TEST_F(WaveformCommandsTest, RecordingJobThatThrowsAnswersAndLeavesNothingCached) {
    {
        auto library = state->library.lock();
        ASSERT_TRUE(library);
        ASSERT_TRUE((*library)->add_recording(dir.path() / "take.wav", std::nullopt));
    }
    // Must be set before dispatcher_for copies the decoders. The exception has to come back as an
    // error answer instead of escaping the job.
    decoders.recording = [](const std::filesystem::path&,
                            std::uint32_t) -> lumbra_common::Result<lumbra_engine::DetailWaveform> {
        throw std::runtime_error("out of memory");
    };
    auto dispatcher = dispatcher_for(state);
    // Relies on the first recording in a fresh catalogue having id 1.
    EXPECT_EQ(call(*dispatcher, waveform_call("recording_waveform", 1)),
              "error waveform job failed: out of memory");
    auto cache = state->recording_waveforms.lock();
    ASSERT_TRUE(cache);
    EXPECT_TRUE((*cache)->empty());
}

TEST_F(WaveformCommandsTest, TwoRequestsForOneTrackBothSettle) {
    const auto file = dir.path() / "one.wav";
    testing::write_wav(file, 1.0);
    add_track(4, file);
    // Each decode waits until both are decoding: both requests missed the cache together.
    std::mutex mutex;
    std::condition_variable arrived;
    int decoding = 0;
    std::atomic<bool> met{true};
    // `inner` is copied before the assignment replaces decoders.track, so the new decoder calls
    // the original and not itself. The locals are captured by reference and outlive both decodes,
    // because the test waits for both answers.
    decoders.track = [&, inner = decoders.track](const std::filesystem::path& path,
                                                 std::uint32_t per_second) {
        {
            std::unique_lock hold(mutex);
            ++decoding;
            arrived.notify_all();
            // The second decode to arrive finds the count at 2 and goes straight on, and its
            // notify releases the first. If one never comes, the other gives up after 20 seconds
            // and clears `met`.
            if (!arrived.wait_for(hold, std::chrono::seconds(20), [&] { return decoding == 2; })) {
                met = false;
            }
        }
        return inner(path, per_second);
    };
    auto dispatcher = dispatcher_for(state);
    // send() hands back a future without waiting, so the second request can go out while the first
    // is still decoding.
    auto a = send(*dispatcher, waveform_call("track_waveform", 4));
    auto b = send(*dispatcher, waveform_call("track_waveform", 4));
    const auto first = a.get();
    EXPECT_TRUE(first.starts_with(R"(ok {"perSecond":150,)")) << first;
    EXPECT_EQ(b.get(), first);
    EXPECT_TRUE(met) << "the two requests did not decode side by side";
    EXPECT_EQ(track_decodes, 2);
    // Both requests finish under the same id, which leaves one entry.
    EXPECT_EQ(cached_tracks(), (std::vector<std::int64_t>{4}));
}

TEST_F(WaveformCommandsTest, CatalogueAnswersWhileATenMinuteTrackDecodes) {
    const auto file = dir.path() / "long.wav";
    testing::write_wav(file, 600.0);
    add_track(5, file);
    // The decode starts, then holds until library_state has answered; were the catalogue still
    // locked, library_state could not answer and the hold would time out.
    Signal decoding;
    Signal state_answered;
    std::atomic<bool> held_out{true};
    decoders.track = [&, inner = decoders.track](const std::filesystem::path& path,
                                                 std::uint32_t per_second) {
        decoding.set();
        // Runs on the decoding side, so a timeout is noted in a flag and checked by the test once
        // the answer is in.
        if (!state_answered.wait()) held_out = false;
        return inner(path, per_second);
    };
    auto dispatcher = dispatcher_for(state);
    auto waveform = send(*dispatcher, waveform_call("track_waveform", 5));
    // Makes sure the decode is under way before library_state is asked; otherwise that answer
    // could arrive before the decode began and prove nothing.
    ASSERT_TRUE(decoding.wait());
    const auto library_state = call(*dispatcher, R"({"cmd":"library_state","args":{}})");
    state_answered.set();
    EXPECT_TRUE(library_state.starts_with(R"(ok {"root":null,"tracks":[{"id":5,)"))
        << library_state.substr(0, 200);
    const auto answer = waveform.get();
    EXPECT_TRUE(held_out);
    ASSERT_TRUE(answer.starts_with(R"(ok {"perSecond":150,)")) << answer.substr(0, 200);
    // 600 seconds at 150 columns a second make 90000.
    EXPECT_EQ(Json::parse(answer.substr(3))["peaks"].size(), 90000u);
}

TEST_F(WaveformCommandsTest, PoisonedLocksAnswerTheirText) {
    add_track(1, dir.path() / "a.wav");
    // The exception leaves while the guard is alive, so the lock is released during unwinding, and
    // that marks it poisoned for later callers.
    const auto poison = [](auto& guarded) {
        try {
            auto held = guarded.lock();
            throw std::runtime_error("inside");
        } catch (const std::runtime_error&) {
        }
    };
    auto dispatcher = dispatcher_for(state);
    poison(state->recording_waveforms);
    // No recording 1 exists, yet the lock's error comes back and not "unknown recording": the
    // cache is consulted before the catalogue.
    EXPECT_EQ(call(*dispatcher, waveform_call("recording_waveform", 1)),
              "error poisoned lock: another task failed inside");
    poison(state->library);  // the cache is asked first and misses
    EXPECT_EQ(call(*dispatcher, waveform_call("track_waveform", 1)),
              "error poisoned lock: another task failed inside");
    EXPECT_EQ(track_decodes, 0);
}

// Checks the program's full table rather than the one the fixture assembles, so a row missing
// there or not marked asynchronous is caught here.
TEST(WaveformCommandTable, TheTwoAsynchronousRows) {
    const auto table = command_table();
    for (const char* name : {"track_waveform", "recording_waveform"}) {
        const Row* row = table.find(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_TRUE(row->asynchronous) << name;
        EXPECT_EQ(row->keys, std::vector<std::string>{"id"}) << name;
    }
}

}  // namespace
}  // namespace lumbra_app_lib
