// Takes started and stopped through the dispatcher, with a recorder on a scripted host and a home
// folder of its own: where takes go and what they are called, the finishing that follows a stop,
// and the take jobs' waits and their end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "lumbra_app_lib/app_state.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/record.hpp"
#include "lumbra_app_lib/recorder_records.hpp"
#include "lumbra_audio/fake_host.hpp"
#include "wav_fixture.hpp"

namespace lumbra_app_lib {
namespace {

using namespace std::chrono_literals;
using RecorderStatus = lumbra_recorder::Status;
using testing::call;
using testing::TempDir;

// The "recordings" events, awaited by count.
class TakeEvents : public EventSink {
  public:
    void emit(std::string event, Json payload) override {
        if (event != "recordings") return;
        {
            std::lock_guard hold(mutex_);
            seen_.push_back(payload.value("kind", ""));
        }
        wake_.notify_all();
    }
    std::vector<std::string> seen() {
        std::lock_guard hold(mutex_);
        return seen_;
    }
    // A guard against a job that never gets there, not a measure of speed.
    bool await_changed(std::size_t times) {
        std::unique_lock hold(mutex_);
        return wake_.wait_for(hold, 60s, [&] {
            return std::count(seen_.begin(), seen_.end(), "changed") >= std::ptrdiff_t(times);
        });
    }
    void clear() {
        std::lock_guard hold(mutex_);
        seen_.clear();
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> seen_;
};

// A take sink whose finish waits until the test lets it go: the recorder's thread is held inside
// the stop, and the status keeps saying "recording".
struct HeldSink final : lumbra_recorder::TakeSink {
    std::shared_future<void> release;
    std::uint64_t bytes = 0;

    explicit HeldSink(std::shared_future<void> release) : release(std::move(release)) {}
    lumbra_common::Result<void> write(std::span<const float> samples) override {
        bytes += samples.size() * 3;
        return {};
    }
    lumbra_common::Result<void> update_header() override { return {}; }
    lumbra_common::Result<std::uint64_t> finish() override {
        release.wait();
        return bytes + 80;
    }
    std::uint64_t data_bytes() const override { return bytes; }
};

class TakeCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) old_home_ = home;
        ::setenv("HOME", dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (state) record::stop_take_jobs(*state);
        dispatcher.reset();
        if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    }

    // The state with a recorder on a stereo input "Line" at 48 kHz, that input open.
    void start(lumbra_recorder::SinkMaker make_sink = {}) {
        lumbra_audio::StreamConfig stereo;
        stereo.channels = 2;
        stereo.rate = 48000;
        host->add_device(
            {.id = "line", .name = "Line", .output = false, .input = true, .config = stereo});
        host->set_default(lumbra_audio::Direction::Input, "line");
        auto made = make_app_state(dir.path() / "library.db");
        ASSERT_TRUE(made) << made.error().full();
        state = *made;
        lumbra_recorder::RecorderOptions options;
        options.host = host;
        options.wake = 20ms;
        options.make_sink = std::move(make_sink);
        state->recorder = lumbra_recorder::Recorder::spawn(std::move(options)).value();
        dispatcher.emplace(AppHandle(state, events));
        ASSERT_EQ(run(R"({"cmd":"record_open","args":{"name":"Line"}})"), "ok null");
        await([](const RecorderStatus& s) { return s.input.has_value(); });
    }

    std::string run(const std::string& message) { return call(*dispatcher, message); }

    // The recorder's status once `ready` holds; a guard, not a measure of speed.
    RecorderStatus await(const std::function<bool(const RecorderStatus&)>& ready) {
        const auto guard = std::chrono::steady_clock::now() + 20s;
        RecorderStatus s = state->recorder->status();
        while (!ready(s) && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(2ms);
            s = state->recorder->status();
        }
        EXPECT_TRUE(ready(s)) << json_text(to_json(s));
        return s;
    }

    // Starts a take named `name` on pair 0 and feeds it a second of sound; answers its path.
    std::string record(const std::string& name) {
        const auto answer =
            run(R"({"cmd":"record_start","args":{"name":)" + Json(name).dump() + R"(,"pair":0}})");
        EXPECT_TRUE(answer.starts_with("ok \"")) << answer;
        const auto path = Json::parse(answer.substr(3)).get<std::string>();
        await([&](const RecorderStatus& s) { return s.recording && s.take->path == path; });
        std::vector<float> second(2 * 48000, 0.25f);
        host->push_input("line",
                         {std::as_bytes(std::span(second)), lumbra_audio::SampleFormat::F32});
        await([](const RecorderStatus& s) { return s.take->seconds >= 1.0; });
        return path;
    }

    std::optional<lumbra_library::Recording> recording(const std::string& path) {
        auto library = state->library.lock();
        const auto all = (*library)->recordings().value();
        for (const auto& r : all)
            if (r.path == path) return r;
        return std::nullopt;
    }

    std::size_t jobs_held() {
        auto jobs = state->take_jobs->lock();
        return (*jobs)->jobs.size();
    }

    TempDir dir;
    std::shared_ptr<lumbra_audio::FakeHost> host = std::make_shared<lumbra_audio::FakeHost>();
    std::shared_ptr<TakeEvents> events = std::make_shared<TakeEvents>();
    std::shared_ptr<AppState> state;
    std::optional<Dispatcher> dispatcher;

  private:
    std::optional<std::string> old_home_;
};

TEST_F(TakeCommands, TakesAreNamedAndPlacedInTheRecordingsFolder) {
    start();
    const auto tavik = dir.path() / "Music/tavik Recordings";
    const auto lumbra = dir.path() / "Music/Lumbra Recordings";
    // With neither folder, the folder is named, not made; the first take makes it.
    EXPECT_EQ(run(R"({"cmd":"recordings_folder","args":{}})"), "ok \"" + tavik.string() + "\"");
    EXPECT_FALSE(std::filesystem::exists(tavik));
    struct Case {
        bool lumbra_folder;  // made before the take
        std::string name;
        std::filesystem::path path;
    };
    const Case cases[] = {
        {false, "Fri 12/01: Club", tavik / "Fri 12-01- Club.wav"},
        {false, "Fri 12/01: Club", tavik / "Fri 12-01- Club 2.wav"},
        {true, "Fri 12/01: Club", lumbra / "Fri 12-01- Club.wav"},
        {true, std::string("a\0b", 3), lumbra / "a-b.wav"},
    };
    std::size_t changed = 0;
    for (const auto& c : cases) {
        if (c.lumbra_folder) std::filesystem::create_directories(lumbra);
        EXPECT_EQ(record(c.name), c.path.string());
        EXPECT_EQ(run(R"({"cmd":"record_stop","args":{}})"), "ok null");
        const auto s = await([](const RecorderStatus& s) { return !s.recording; });
        EXPECT_EQ(s.error, std::nullopt);
        // Finished: registered, then matched, each told.
        changed += 2;
        ASSERT_TRUE(events->await_changed(changed)) << c.path;
        EXPECT_TRUE(std::filesystem::is_regular_file(c.path)) << c.path;
        const auto found = recording(c.path.string());
        ASSERT_TRUE(found) << c.path;
        ASSERT_TRUE(found->duration);
        EXPECT_NEAR(*found->duration, 1.0, 0.01);
        EXPECT_TRUE(found->matched_at);
    }

    ::unsetenv("HOME");
    EXPECT_EQ(run(R"({"cmd":"record_start","args":{"name":"x","pair":0}})"),
              "error environment variable not found");
    EXPECT_FALSE(state->recorder->status().recording);
}

// A name too long for the file system is shortened, and a folder whose names cannot be looked at
// is an error: either way the dispatcher answers, and answers the next call.
TEST_F(TakeCommands, LongNamesAndUnusableFoldersAreAnswered) {
    start();
    const auto folder = dir.path() / "Music/tavik Recordings";
    std::string cjk;
    for (int i = 0; i < 84; ++i) cjk += "\u97f3";
    std::string shortened;
    for (int i = 0; i < 83; ++i) shortened += "\u97f3";
    EXPECT_EQ(record(cjk), (folder / (shortened + ".wav")).string());
    EXPECT_EQ(run(R"({"cmd":"record_stop","args":{}})"), "ok null");
    await([](const RecorderStatus& s) { return !s.recording; });
    ASSERT_TRUE(events->await_changed(2));

    // The recordings folder's place taken by a file: every name fails the same way.
    std::filesystem::rename(folder, dir.path() / "moved");
    std::ofstream(folder) << "x";
    const auto answer = run(R"({"cmd":"record_start","args":{"name":"Set","pair":0}})");
    EXPECT_EQ(answer, "error cannot name the take " + (folder / "Set.wav").string() +
                          ": Not a directory (os error 20)");
    EXPECT_EQ(run(R"({"cmd":"recordings_folder","args":{}})"), "ok \"" + folder.string() + "\"");
    EXPECT_FALSE(state->recorder->status().recording);
}

TEST_F(TakeCommands, APairPastTheInputIsRefusedByTheRecorder) {
    start();
    struct Case {
        std::uint16_t pair;
        const char* error;
    };
    // 32768 × 2 does not fit 16 bits: it must not wrap round to channels 1-2.
    const Case cases[] = {{1, "Line has no channels 3\u20134"},
                          {32768, "Line has no channels 65536\u201365537"},
                          {65535, "Line has no channels 65536\u201365537"}};
    for (const auto& c : cases) {
        const auto answer = run(R"({"cmd":"record_start","args":{"name":"p","pair":)" +
                                std::to_string(c.pair) + "}}");
        EXPECT_EQ(answer, "ok \"" + (dir.path() / "Music/tavik Recordings/p.wav").string() + "\"");
        const auto s = await([](const RecorderStatus& s) { return s.error.has_value(); });
        EXPECT_EQ(s.error, c.error) << c.pair;
        EXPECT_FALSE(s.recording);
        EXPECT_FALSE(s.take);
        // A command the recorder takes clears the error for the next case.
        run(R"({"cmd":"record_stop","args":{}})");
        await([](const RecorderStatus& s) { return !s.error; });
    }
    EXPECT_EQ(run(R"({"cmd":"record_start","args":{"name":"p","pair":65536}})"),
              "error invalid args `pair` for command `record_start`: invalid value: integer "
              "`65536`, expected u16");
}

TEST_F(TakeCommands, AStopWithNothingRecordingFinishesTheLastTakeAgain) {
    start();
    const auto path = record("Set");
    EXPECT_EQ(run(R"({"cmd":"record_stop","args":{}})"), "ok null");
    ASSERT_TRUE(events->await_changed(2));
    const auto first = recording(path);
    ASSERT_TRUE(first);
    {
        auto library = state->library.lock();
        ASSERT_TRUE((*library)->remove_recording(first->id));
    }
    ASSERT_FALSE(recording(path));
    events->clear();

    // Nothing records, but the status still has the ended take: it is registered and matched anew.
    ASSERT_FALSE(state->recorder->status().recording);
    EXPECT_EQ(run(R"({"cmd":"record_stop","args":{}})"), "ok null");
    ASSERT_TRUE(events->await_changed(2));
    const auto again = recording(path);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->duration);
    EXPECT_NEAR(*again->duration, 1.0, 0.01);
    EXPECT_TRUE(again->matched_at);
}

TEST_F(TakeCommands, WaitingForTheTakeToEndStopsWhenTheProgramEnds) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    start([released](const std::filesystem::path&, std::uint16_t, std::uint32_t) {
        return lumbra_common::Result<std::unique_ptr<lumbra_recorder::TakeSink>>(
            std::make_unique<HeldSink>(released));
    });
    record("Held");
    EXPECT_EQ(run(R"({"cmd":"record_stop","args":{}})"), "ok null");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(state->recorder->status().recording);
    ASSERT_EQ(jobs_held(), 1u);

    // The exit's stop ends the wait at once (the guard only catches a hang), finishing nothing.
    auto stopped = std::async(std::launch::async, [&] { record::stop_take_jobs(*state); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
    release.set_value();
    stopped.wait();
    await([](const RecorderStatus& s) { return !s.recording; });
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(events->seen().empty());
}

TEST_F(TakeCommands, WaitingForTheTakeToEndGivesUpAfterTenSeconds) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    start([released](const std::filesystem::path&, std::uint16_t, std::uint32_t) {
        return lumbra_common::Result<std::unique_ptr<lumbra_recorder::TakeSink>>(
            std::make_unique<HeldSink>(released));
    });
    const auto path = record("Slow");
    EXPECT_EQ(run(R"({"cmd":"record_stop","args":{}})"), "ok null");
    // The job ends by itself while the take still has not ended.
    const auto guard = std::chrono::steady_clock::now() + 60s;
    auto ended = [&] {
        auto jobs = state->take_jobs->lock();
        return (*jobs)->jobs.front().done->load();
    };
    while (!ended() && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(ended());
    EXPECT_TRUE(state->recorder->status().recording);
    release.set_value();
    await([](const RecorderStatus& s) { return !s.recording; });
    std::this_thread::sleep_for(300ms);
    // Nobody finished it: it waits for the next `recordings`.
    EXPECT_TRUE(events->seen().empty());
    EXPECT_FALSE(recording(path));
}

TEST_F(TakeCommands, EndedJobsAreLetGoWhenTheNextStarts) {
    start();
    const auto file = dir.path() / "short.wav";
    testing::write_wav(file, 2.0, 16000);
    const std::string message =
        R"({"cmd":"make_tracklist","args":{"path":)" + Json(file.string()).dump() + "}}";
    for (std::size_t k = 1; k <= 6; ++k) {
        EXPECT_EQ(run(message), "ok null");
        ASSERT_TRUE(events->await_changed(2 * k));
    }
    // The last one, and at most the one before it if it had not quite ended.
    EXPECT_LE(jobs_held(), 2u);
}

}  // namespace
}  // namespace lumbra_app_lib
