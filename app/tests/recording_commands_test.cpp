// The recordings' commands through the dispatcher, on a catalogue and a home folder of their own.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/record.hpp"
#include "lumbra_recorder/capture.hpp"
#include "lumbra_recorder/disk.hpp"
#include "lumbra_recorder/wav.hpp"

namespace lumbra_app_lib {
namespace {

using testing::call;
using testing::TempDir;

// Notes each event and whether the catalogue was free when it came: a body that emits while
// holding the lock would keep the probe thread from taking it.
class Events : public EventSink {
  public:
    // Must be set before the first event, since `emit` reaches the catalogue through it. The
    // fixture fills it in once the state has been made.
    std::shared_ptr<AppState> state;

    void emit(std::string event, Json payload) override {
        bool free = false;
        // The lock is tried from another thread because the emitting thread might hold it itself.
        // The guard is a temporary that goes at the end of the statement, and the join makes the
        // result ready to read.
        std::jthread probe([&] { free = state->library.lock().has_value(); });
        probe.join();
        std::lock_guard hold(mutex_);
        // The suffix makes any exact comparison fail, so a test that expects a plain event line
        // also checks that the catalogue was unlocked.
        seen_.push_back(event + " " + payload.dump() + (free ? "" : " (locked)"));
    }
    // Empties the list as it reads it, so the next call shows only what came in between.
    std::vector<std::string> take() {
        std::lock_guard hold(mutex_);
        return std::exchange(seen_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

// Gives each test a home folder, catalogue, state and dispatcher of its own. The commands find the
// recordings folder through HOME, so HOME has to point into the temporary folder before any of
// them runs.
class RecordingCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) old_home_ = home;
        ::setenv("HOME", dir.path().c_str(), 1);
        // Only the path is worked out here. The folder is left unmade, as one test checks that
        // listing doesn't create it; `file` makes it when needed.
        folder = dir.path() / "Music/tavik Recordings";
        auto made = make_app_state(dir.path() / "library.db");
        ASSERT_TRUE(made) << made.error().full();
        state = *made;
        events->state = state;
        app.emplace(state, events);
        dispatcher.emplace(*app);
    }
    void TearDown() override {
        // The dispatcher goes first, while HOME still points into the temporary folder.
        dispatcher.reset();
        if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    }
    // The content is no audio at all, which is enough wherever a take is registered by its name
    // alone.
    void file(const std::string& name) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / name) << "not audio";
    }
    std::string run(const std::string& message) { return call(*dispatcher, message); }
    // The recordings' names and folders, as `recordings` answers them.
    std::string listed() {
        const auto answer = run(R"({"cmd":"recordings","args":{}})");
        // An error is returned as it stands, so a failed comparison in a test shows the reason.
        if (!answer.starts_with("ok ")) return answer;
        const auto value = Json::parse(answer.substr(3));
        std::string out;
        // A recording is written as name, "@", folder id and an "a" if archived, and a folder as
        // "[id:name]". "a@1a [1:Club] " is thus the archived recording "a" in folder 1, and
        // "a@nulla " the same one in no folder.
        for (const auto& r : value["recordings"])
            out += r["name"].get<std::string>() + "@" + r["folderId"].dump() +
                   (r["archived"].get<bool>() ? "a" : "") + " ";
        for (const auto& f : value["folders"])
            out += "[" + f["id"].dump() + ":" + f["name"].get<std::string>() + "] ";
        return out;
    }
    std::int64_t id_of(const std::string& name) {
        auto library = state->library.lock();
        auto id = (*library)->recording_id(folder / name);
        // Two things can be absent: the lookup may fail, or succeed without finding a row. Both
        // give -1.
        return id && *id ? **id : -1;
    }

    // Declared ahead of the state and the dispatcher, so it is destroyed after them and the
    // catalogue's folder outlasts its users.
    TempDir dir;
    std::filesystem::path folder;
    std::shared_ptr<AppState> state;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::optional<AppHandle> app;
    // Optional so that it can be built after the state and taken down and rebuilt around a fork.
    std::optional<Dispatcher> dispatcher;

  private:
    std::optional<std::string> old_home_;
};

TEST_F(RecordingCommands, FolderAndListing) {
    EXPECT_EQ(run(R"({"cmd":"recordings_folder","args":{}})"), "ok \"" + folder.string() + "\"");
    // No folder yet: nothing to list, nothing made.
    EXPECT_EQ(listed(), "");
    EXPECT_FALSE(std::filesystem::exists(folder));

    // The extension counts in either case, as "Set.WAV" shows, but has to match in full: ".wave"
    // and ".wa" are passed over like ".txt".
    for (const char* name : {"Set.WAV", "a.wav", "notes.txt", "old.wave", "b.wa"}) file(name);
    std::filesystem::create_directories(folder / "sub.wav.d");
    // A FIFO of a take's name is registered from its name alone, never opened.
    ASSERT_EQ(::mkfifo((folder / "x.wav").c_str(), 0600), 0);
    const auto first = listed();
    // Each name is searched for on its own, so the test doesn't depend on the order of the
    // listing.
    for (const char* name : {"Set@null", "a@null", "x@null"})
        EXPECT_NE(first.find(name), std::string::npos) << first;
    EXPECT_EQ(first.find("notes"), std::string::npos);
    EXPECT_EQ(first.find("old"), std::string::npos);
    EXPECT_EQ(first.find("b@"), std::string::npos);
    // A second call registers nothing more.
    EXPECT_EQ(listed(), first);
    // Listing registers new files without announcing a change, even on the call that adds the
    // rows.
    EXPECT_TRUE(events->take().empty());

    ::unsetenv("HOME");
    EXPECT_EQ(run(R"({"cmd":"recordings","args":{}})"), "error environment variable not found");
    EXPECT_EQ(run(R"({"cmd":"recordings_folder","args":{}})"),
              "error environment variable not found");
}

// A take whose program was killed: its header states the samples of its last update, up to 5 s
// behind the file, and the take is listed and read up to there.
TEST_F(RecordingCommands, AKilledTakeIsListedAndReadToItsLastHeaderUpdate) {
    std::filesystem::create_directories(folder);
    const auto path = folder / "killed.wav";
    // Forked with no other thread running: the dispatcher's comes back afterwards.
    dispatcher.reset();
    // A forked child has only the thread that called fork. A lock held by any other thread at that
    // moment would stay locked in the child for good, hence no dispatcher here.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto ring = lumbra_recorder::capture::take_ring(48000);
        auto writer = lumbra_recorder::wav::WavWriter::create(path, 2, 48000);
        // Leaves at once, without the exit handlers and test reporting the child inherited from
        // the parent.
        if (!writer) ::_exit(1);
        lumbra_recorder::disk::DiskShares shares{std::make_shared<std::atomic<bool>>(false),
                                                 std::make_shared<std::atomic<std::uint64_t>>(0),
                                                 std::make_shared<std::atomic<std::uint64_t>>(0)};
        auto disk = lumbra_recorder::disk::DiskThread::start(ring, std::move(*writer), shares);
        // A tone in real time, 10 ms at a time, until killed.
        std::vector<float> block(960);
        // The loop has no way out, so the child never closes its writer and the header keeps what
        // its last update put there. A block holds 480 stereo frames, 10 ms at 48000 Hz, and
        // 0.0576 radians a frame make a tone of about 440 Hz.
        for (std::uint64_t frame = 0;;) {
            for (std::size_t i = 0; i < block.size(); i += 2, ++frame)
                block[i] = block[i + 1] = 0.3f * std::sin(0.0576f * static_cast<float>(frame));
            ring->push(block);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    dispatcher.emplace(*app);
    // Killed once the header has had its first update (at 5 s), whatever the machine's load.
    auto stated_bytes = [&] {
        // The last four of the 80 header bytes hold the size of the sample data, lowest byte
        // first, so they are put together from the top down: 80 97 06 00 gives 0x069780, or
        // 432000. A file still shorter than the header counts as 0, and the wait goes on.
        const std::string head = testing::read_text(path).substr(0, 80);
        std::uint64_t v = 0;
        for (int k = 3; head.size() == 80 && k >= 0; --k)
            v = (v << 8) | static_cast<unsigned char>(head[76 + k]);
        return v;
    };
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stated_bytes() == 0 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Gives the child time to write on past the header update, so the header can lag behind the
    // file as it does in a real kill.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    // Once the child has been collected nothing writes to the file any more, so the header and the
    // size read below belong together.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Tells the kill apart from the child's own exit with 1, which means the writer could not be
    // created.
    ASSERT_TRUE(WIFSIGNALED(status));

    // Read again, because the header may have been updated once more between the wait and the
    // kill.
    const std::uint64_t stated = stated_bytes();
    ASSERT_GT(stated, 0u);
    // A stereo frame takes 6 bytes, so the stated size must never end inside a frame.
    EXPECT_EQ(stated % 6, 0u);
    EXPECT_LE(80 + stated, std::filesystem::file_size(path));  // never ahead of the samples

    EXPECT_EQ(listed(), "killed@null ");
    record::finish_take(*app, path.string(), std::nullopt);
    auto library = state->library.lock();
    const auto id = (*library)->recording_id(path).value();
    ASSERT_TRUE(id);
    const auto stored = (*library)->recording_path(*id).value();
    ASSERT_TRUE(stored && stored->duration);
    // The expected value goes through the same single-precision division as the stored one, since
    // exact equality would fail on a double quotient. For 1440000 stated bytes it is 240000
    // frames, or 5 s.
    EXPECT_EQ(*stored->duration, static_cast<double>(static_cast<float>(stated / 6) / 48000.0f));
}

TEST_F(RecordingCommands, EditsAnnounceAfterUnlocking) {
    file("a.wav");
    // Called for its side effect: listing is what registers the file and gives it an id.
    listed();
    const auto id = std::to_string(id_of("a.wav"));
    const std::string changed = R"(recordings {"kind":"changed"})";
    struct Case {
        std::string message;
        std::string answer;
        std::string after;  // `listed()` afterwards
    };
    // The cases run in order on one recording. The first creates folder 1, which the next ones
    // use, and deleting that folder puts the recording back in none while it stays archived.
    const Case cases[] = {
        {R"({"cmd":"create_recording_folder","args":{"name":"Club"}})", "ok null",
         "a@null [1:Club] "},
        {R"({"cmd":"move_recording","args":{"id":)" + id + R"(,"folderId":1}})", "ok null",
         "a@1 [1:Club] "},
        {R"({"cmd":"set_recording_archived","args":{"id":)" + id + R"(,"archived":true}})",
         "ok null", "a@1a [1:Club] "},
        {R"({"cmd":"rename_recording_folder","args":{"id":1,"name":"Bar"}})", "ok null",
         "a@1a [1:Bar] "},
        {R"({"cmd":"delete_recording_folder","args":{"id":1}})", "ok null", "a@nulla "},
        {R"({"cmd":"rename_recording","args":{"id":)" + id + R"(,"name":"b"}})", "ok null",
         "b@nulla "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.message), c.answer) << c.message;
        // The whole list is compared, so each edit must send exactly one event, and send it with
        // the catalogue unlocked.
        EXPECT_EQ(events->take(), std::vector<std::string>{changed}) << c.message;
        EXPECT_EQ(listed(), c.after) << c.message;
    }
    // The rename has to reach the file on disk as well as the row.
    EXPECT_TRUE(std::filesystem::exists(folder / "b.wav"));
}

TEST_F(RecordingCommands, RefusalsChangeNothing) {
    file("a.wav");
    listed();
    const auto id = std::to_string(id_of("a.wav"));
    struct Case {
        std::string message;
        std::string answer;
    };
    const Case cases[] = {
        {R"({"cmd":"trash_recording","args":{"id":999}})", "error no such set"},
        {R"({"cmd":"player_load_recording","args":{"id":999,"play":true}})",
         "error unknown recording"},
        {R"({"cmd":"rename_recording","args":{"id":)" + id + R"(,"name":"x\u0000y"}})",
         "error not a usable file name"},
        {R"({"cmd":"rename_recording","args":{"id":)" + id + R"(,"name":"x/y"}})",
         "error not a usable file name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.message), c.answer) << c.message;
        EXPECT_EQ(listed(), "a@null ") << c.message;
    }
    EXPECT_TRUE(events->take().empty());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The folder must hold the one original file, which rules out a renamed copy or a leftover
    // from a refused rename.
    EXPECT_EQ(names, std::vector<std::string>{"a.wav"});
}

TEST_F(RecordingCommands, EditsOfIdsWithoutARowAreRefusedByName) {
    file("a.wav");
    listed();
    struct Case {
        const char* message;
        const char* answer;
    };
    // The error names the kind of row and its id, so a missing recording can be told from a
    // missing folder.
    const Case cases[] = {
        {R"({"cmd":"move_recording","args":{"id":999}})", "error no recording 999"},
        {R"({"cmd":"set_recording_archived","args":{"id":999,"archived":true}})",
         "error no recording 999"},
        {R"({"cmd":"rename_recording","args":{"id":999,"name":"x"}})", "error no recording 999"},
        {R"({"cmd":"rename_recording_folder","args":{"id":999,"name":"x"}})",
         "error no recording folder 999"},
        {R"({"cmd":"delete_recording_folder","args":{"id":999}})", "error no recording folder 999"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.message), c.answer) << c.message;
        EXPECT_EQ(listed(), "a@null ") << c.message;
    }
    const auto id = std::to_string(id_of("a.wav"));
    // Here the recording exists and only the target folder doesn't, so the message names the
    // folder, and the recording must not be moved.
    EXPECT_EQ(run(R"({"cmd":"move_recording","args":{"id":)" + id + R"(,"folderId":999}})"),
              "error no recording folder 999");
    EXPECT_EQ(listed(), "a@null ");
    EXPECT_TRUE(events->take().empty());
}

// Renaming, moving and trashing act only on files inside the recordings folders, links and ".."
// resolved; a recording registered anywhere else stays as it is, file and row.
TEST_F(RecordingCommands, OnlyTakesInTheRecordingsFoldersAreTouched) {
    const auto lumbra = dir.path() / "Music/Lumbra Recordings";
    std::filesystem::create_directories(lumbra);
    file("inside.wav");  // in the other recordings folder: still ours
    std::ofstream(lumbra / "ours.wav") << "x";
    const auto music = dir.path() / "music";
    std::filesystem::create_directories(music);
    std::ofstream(music / "track.wav") << "x";
    std::ofstream(dir.path() / "notes.txt") << "x";
    // By its path alone this entry lies in the recordings folder, and only resolving the link
    // shows that the file is elsewhere. The linked folder below does the same one level up.
    std::filesystem::create_symlink(music / "track.wav", folder / "link.wav");
    std::filesystem::create_symlink(music, folder / "linked folder");
    // Besides links and "..", the list holds the recordings folder itself and its parent: a path
    // has to lie strictly inside to be accepted.
    const std::vector<std::filesystem::path> outside = {
        music,
        music / "track.wav",
        dir.path() / "notes.txt",
        folder / "link.wav",
        folder / "linked folder/track.wav",
        folder / "../../music/track.wav",
        folder,
        dir.path() / "Music",
    };
    std::vector<std::int64_t> ids;
    {
        auto library = state->library.lock();
        // The rows are added to the catalogue directly, so the commands meet ids that exist and
        // can be refused only because of their paths.
        for (const auto& path : outside) ids.push_back((*library)->add_recording(path, 60).value());
    }
    ASSERT_EQ(run(R"({"cmd":"create_recording_folder","args":{"name":"Club"}})"), "ok null");
    // Throws away the event from creating the folder, so that the check for no events further down
    // covers the refused commands alone.
    events->take();
    // Puts path, name and folder of every row into one string, so a single comparison shows
    // whether any refused command altered a row.
    const auto state_of = [&] {
        auto library = state->library.lock();
        std::string out;
        const auto all = (*library)->recordings().value();
        for (const auto& r : all)
            out += r.path + "|" + r.name + "|" +
                   (r.folder_id ? std::to_string(*r.folder_id) : "-") + "\n";
        return out;
    };
    const auto before = state_of();
    for (std::size_t i = 0; i < outside.size(); ++i) {
        const std::string id = std::to_string(ids[i]);
        const std::string refused = "error not in the recordings folder: " + outside[i].string();
        for (const std::string& message :
             {R"({"cmd":"rename_recording","args":{"id":)" + id + R"(,"name":"renamed"}})",
              R"({"cmd":"trash_recording","args":{"id":)" + id + "}}",
              R"({"cmd":"move_recording","args":{"id":)" + id + R"(,"folderId":1}})"}) {
            EXPECT_EQ(run(message), refused) << message;
        }
    }
    EXPECT_EQ(state_of(), before);
    EXPECT_TRUE(events->take().empty());
    EXPECT_TRUE(std::filesystem::is_directory(music));
    EXPECT_TRUE(std::filesystem::is_regular_file(music / "track.wav"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "notes.txt"));
    // The link must still be a link: neither it nor the track it points to may have been renamed
    // or trashed.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.wav"));
    EXPECT_FALSE(std::filesystem::exists(music / "renamed.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "renamed.txt"));

    // Files in either recordings folder are ours.
    for (const auto& [path, renamed] : {std::pair{folder / "inside.wav", folder / "renamed.wav"},
                                        std::pair{lumbra / "ours.wav", lumbra / "mine.wav"}}) {
        std::int64_t id = 0;
        {
            // The block releases the catalogue before the commands run, since they need it
            // themselves.
            auto library = state->library.lock();
            id = (*library)->add_recording(path, std::nullopt).value();
        }
        EXPECT_EQ(run(R"({"cmd":"move_recording","args":{"id":)" + std::to_string(id) +
                      R"(,"folderId":1}})"),
                  "ok null");
        // Only the stem is sent. The file is expected with ".wav" still on it, and the id still
        // finds the recording after the move.
        EXPECT_EQ(run(R"({"cmd":"rename_recording","args":{"id":)" + std::to_string(id) +
                      R"(,"name":)" + Json(renamed.stem().string()).dump() + "}}"),
                  "ok null");
        EXPECT_TRUE(std::filesystem::is_regular_file(renamed)) << renamed;
    }
}

// A tracklist is made only for a regular audio file; anything else is refused before a row is
// added.
TEST_F(RecordingCommands, TracklistsAreMadeOnlyForAudioFiles) {
    const auto d = dir.path();
    std::filesystem::create_directories(d / "music.wav");
    std::ofstream(d / "notes.txt") << "x";
    std::ofstream(d / "text.wav") << "RIFF but not really";
    std::ofstream(d / "empty.flac");
    // Opening a FIFO to read blocks until a writer comes, so the command has to look at the file
    // type before it opens anything, or this test would hang.
    ASSERT_EQ(::mkfifo((d / "fifo.wav").c_str(), 0600), 0);
    std::filesystem::create_symlink(d / "music.wav", d / "folder link.wav");
    std::filesystem::create_symlink("/dev/null", d / "device.wav");
    struct Case {
        std::filesystem::path path;
        std::string answer;
    };
    // Links are judged by their target, here a folder and a device. The missing file gets a
    // message of its own with the system's reason, while the empty path counts as no audio file.
    const Case cases[] = {
        {d / "music.wav", "error not an audio file: " + (d / "music.wav").string()},
        {d / "folder link.wav", "error not an audio file: " + (d / "folder link.wav").string()},
        {d / "fifo.wav", "error not an audio file: " + (d / "fifo.wav").string()},
        {d / "device.wav", "error not an audio file: " + (d / "device.wav").string()},
        {"/dev/zero", "error not an audio file: /dev/zero"},
        {d / "notes.txt", "error not an audio file: " + (d / "notes.txt").string()},
        {d / "missing.wav", "error cannot read " + (d / "missing.wav").string() +
                                ": No such file or directory (os error 2)"},
        {"", "error not an audio file: "},
    };
    for (const auto& c : cases) {
        const std::string message =
            R"({"cmd":"make_tracklist","args":{"path":)" + Json(c.path.string()).dump() + "}}";
        EXPECT_EQ(run(message), c.answer) << c.path;
    }
    // Audio names whose content no decoder opens are refused with the decoder's reason.
    for (const char* name : {"text.wav", "empty.flac"}) {
        const std::string message =
            R"({"cmd":"make_tracklist","args":{"path":)" + Json((d / name).string()).dump() + "}}";
        const auto answer = run(message);
        // Only the beginning is compared, because the text after the last colon is the decoder's
        // own wording.
        EXPECT_TRUE(answer.starts_with("error not an audio file: " + (d / name).string() + ": "))
            << answer;
    }
    EXPECT_TRUE(events->take().empty());
    auto library = state->library.lock();
    // Every path above was refused, so a row here would mean that one had been added before the
    // check.
    EXPECT_TRUE((*library)->recordings().value().empty());
}

TEST_F(RecordingCommands, TakeGuard) {
    file("a.wav");
    file("b.wav");
    listed();
    const auto a = id_of("a.wav");
    const auto b = id_of("b.wav");
    const std::string take = (folder / "a.wav").string();
    struct Case {
        record::RecorderView recorder;
        std::int64_t id;
        bool refused;
    };
    // Refusal takes both a running recorder and a take path equal to the recording's own. The path
    // with an "x" added shows that a shared beginning isn't enough, and an id without a row
    // passes, as it cannot be the running take.
    const Case cases[] = {
        {{true, take}, a, true},          {{true, take}, b, false},
        {{false, take}, a, false},  // stopped: the last take is free
        {{true, std::nullopt}, a, false}, {{true, take + "x"}, a, false},
        {{true, take}, 999, false},
    };
    for (const auto& c : cases) {
        // The recorder's view is passed in as a plain value, so the rule can be tested without a
        // recorder running.
        auto checked = record::ensure_not_recording(*state, c.recorder, c.id);
        EXPECT_EQ(!checked, c.refused) << c.id;
        if (!checked) {
            EXPECT_EQ(checked.error().message(), "Still recording: stop the take first");
        }
    }
}

}  // namespace
}  // namespace lumbra_app_lib
