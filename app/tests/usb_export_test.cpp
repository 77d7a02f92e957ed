// export_usb and its runner on generated catalogues, with folders standing in for sticks.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "app_test_support.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/usb_export.hpp"
#include "lumbra_export/date.hpp"
#include "stick_fixture.hpp"
#include "wav_fixture.hpp"

namespace lumbra_app_lib {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::StickTree;
using testing::TempDir;
using usb::ExportRequest;

// The line that opens each marker file, 53 bytes with its newline. A marker holding nothing else
// stands for an export that didn't finish.
constexpr const char* kFirstLine = "Written by tavik. Exporting again rewrites PIONEER/.\n";

// Names of the top level only, in a set so that the order of the directory listing doesn't matter.
// Changes deeper down or inside a file go unnoticed.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename());
    return out;
}

// Records every event; waits for "export-done" with a bound that only guards against a hang.
class ExportEvents final : public EventSink {
  public:
    // Stores the event and wakes done() under the same lock, so a waiting test can't miss an
    // arrival between its check and its sleep.
    void emit(std::string event, Json payload) override {
        std::lock_guard hold(mutex_);
        events_.emplace_back(std::move(event), std::move(payload));
        changed_.notify_all();
    }
    // The payload of the `n`th "export-done" (from 1).
    Json done(std::size_t n = 1) {
        std::unique_lock hold(mutex_);
        // The condition is tested under the lock, before waiting and after each wake-up, so an
        // event that came before the call counts too.
        const bool arrived = changed_.wait_for(hold, std::chrono::seconds(60),
                                               [&] { return count_locked("export-done") >= n; });
        if (!arrived) {
            // ADD_FAILURE marks the test as failed but doesn't leave the function, so a JSON null
            // is handed back.
            ADD_FAILURE() << "no export-done";
            return nullptr;
        }
        for (const auto& [name, payload] : events_) {
            // `n` drops only on a matching name, since && skips the right side otherwise. For n =
            // 2 the first match brings it to 1 and the second to 0, which returns that payload.
            if (name == "export-done" && --n == 0) return payload;
        }
        // Once the wait has succeeded, only n = 0 gets here.
        return nullptr;
    }
    // Gives the matching payloads in the order they arrived. It doesn't wait, so call it after
    // done() to see a whole run.
    std::vector<Json> progress(const std::string& phase) {
        std::lock_guard hold(mutex_);
        std::vector<Json> out;
        for (const auto& [name, payload] : events_) {
            if (name == "export-progress" && payload["phase"] == phase) out.push_back(payload);
        }
        return out;
    }
    // Also restarts the count for done(): the next export's end is number 1 again. Call it between
    // exports, or events of a running one are lost.
    void clear() {
        std::lock_guard hold(mutex_);
        events_.clear();
    }

  private:
    // The caller must hold mutex_; done() calls it from inside its wait, where locking again would
    // deadlock.
    std::size_t count_locked(const std::string& event) const {
        std::size_t n = 0;
        for (const auto& e : events_) n += e.first == event;
        return n;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Json>> events_;
};

// Each test has its own database, music folder and stick tree. Tracks and crates are put into the
// database, start() hands a request to export_usb, and the outcome is read from the events and
// from the stick's files.
class UsbExport : public ::testing::Test {
  protected:
    void SetUp() override {
        db = dir.path() / "library.db";
        auto made = make_app_state(db);
        ASSERT_TRUE(made) << made.error().full();
        state = *made;
        // The handle carries the state and the event recorder, so all that an export emits ends up
        // in `events`.
        app.emplace(state, events);
        stick = tree.add({.folder = "STICK"});
        fs::create_directories(dir.path() / "music");
    }
    void TearDown() override {
        // A failed assertion can end a test while its export still runs, so the export is stopped
        // before the folders are removed. `state` is null when SetUp failed, and TearDown runs
        // even then.
        if (state) usb::stop_export(*state);
    }

    // Goes through a connection of its own rather than the library's, so it needs no lock on
    // state->library.
    void exec(const std::string& sql) { testing::RawDb(db).exec(sql); }
    // An integer the query yields; -1 for no row.
    std::int64_t scalar(const std::string& sql) {
        const std::string text = testing::RawDb(db).scalar(sql);
        // The text must be a number, as stoll throws on anything else.
        return text.empty() ? -1 : std::stoll(text);
    }

    // A track with an analysis row; `audio`: a 1 s WAV is written at its path, else garbage bytes.
    std::int64_t add_track(const std::string& name, bool audio = true, bool file = true) {
        // Ids run from 1 in the order of the calls, which some tests rely on. With `file` false
        // nothing is written, and the row keeps size 0 and second 0 for a path that doesn't exist.
        const std::int64_t id = ++next_id;
        const fs::path path = dir.path() / "music" / name;
        if (file && audio) testing::write_wav(path, 1.0);
        if (file && !audio) std::ofstream(path) << "not audio at all";
        // The size and modification second as sync notes them.
        struct stat st {};
        if (file) {
            // EXPECT and not ASSERT: the fatal form returns without a value, which a function
            // returning an id can't do.
            EXPECT_EQ(::stat(path.c_str(), &st), 0);
        }
        // The row matches the file as it is now. A test that alters the file later without
        // updating the row gets a track that counts as changed.
        testing::insert_track(db, {.id = id,
                                   .path = path.string(),
                                   .size = st.st_size,
                                   .mtime = st.st_mtim.tv_sec,
                                   .title = name});
        // Only the analysis row is made here. The detail waveform is left out, so the track goes
        // through the waveform phase unless add_detail() is called.
        exec(
            "INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, "
            "key_confidence, key_clarity, grid_stability, first_downbeat, peaks, envelope, "
            "analyzed_at) VALUES (" +
            std::to_string(id) + ", 1, 1.0, 120.0, 1, '8A', 1, 1, 1, 0.1, x'0102', x'0304', 0)");
        return id;
    }
    // Stores a token detail row. Its presence is what keeps the track out of the waveform phase,
    // so the bytes needn't match the audio.
    void add_detail(std::int64_t id) {
        exec("INSERT INTO detail_waveforms (track_id, per_second, peaks, envelope) VALUES (" +
             std::to_string(id) + ", 150, x'0102', x'0304')");
    }
    std::int64_t crate(const std::string& name, const std::vector<std::int64_t>& tracks) {
        // The lock is held to the end of the function and released on return, so an export started
        // afterwards can take it.
        auto library = state->library.lock();
        EXPECT_TRUE(library);
        // The inner star reaches the library through the lock, the outer one takes the id out of
        // the result.
        const std::int64_t id = *(*library)->create_crate(name);
        for (auto track : tracks) EXPECT_TRUE((*library)->set_membership(track, id, {}, true));
        return id;
    }

    // Runs the checks against the fixture's mounts. A refusal comes back at once; success only
    // means that the export was started, and its outcome arrives as "export-done".
    lumbra_common::Result<void> start(ExportRequest request) {
        return usb::export_usb(*app, tree.roots(), request);
    }
    // One crate, no sets, no tags, both flags off, to the stick made in SetUp.
    ExportRequest of_crate(std::int64_t id) const { return {{id}, {}, {}, false, stick, false}; }

    // Declared first and so destroyed last, after the state whose database lies in it.
    TempDir dir;
    fs::path db;
    std::shared_ptr<AppState> state;
    std::shared_ptr<ExportEvents> events = std::make_shared<ExportEvents>();
    // Optional because the handle needs the state, which SetUp creates only after the fixture is
    // constructed.
    std::optional<AppHandle> app;
    StickTree tree;
    fs::path stick;
    std::int64_t next_id = 0;
};

// Runs a table of requests, each on a stick of its own. A refused request must leave the stick as
// it was. An accepted one must report its outcome in the summary, even when it fails later.
TEST_F(UsbExport, ChecksInOrder) {
    const std::int64_t track = add_track("a.wav");
    const std::int64_t one = crate("One", {track});
    {
        auto library = state->library.lock();
        // Gives the track the tag that the "tags alone" case exports.
        ASSERT_TRUE((*library)->set_tag(track, "deep", true));
    }
    // The name a foreign PIONEER folder is moved to: a fixed prefix and today's date.
    const std::string aside = "PIONEER.rekordbox-" + lumbra_export::today();
    // A PIONEER folder without a marker, which is what makes it foreign. The text file inside
    // shows later where the folder went.
    const auto foreign = [](const fs::path& root) {
        fs::create_directories(root / "PIONEER");
        std::ofstream(root / "PIONEER/foreign.txt") << "theirs";
    };
    // The same folder plus a marker. The marker alone turns it into an own export, which may be
    // rewritten without `replace`.
    const auto own = [&](const fs::path& root) {
        foreign(root);
        std::ofstream(root / ".lumbra-export") << kFirstLine;
    };
    // `arrange` prepares the stick, `request` then alters a request that would otherwise be
    // accepted, and the three texts describe the expected outcome.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> arrange;
        std::function<void(ExportRequest&, const fs::path&)> request;
        std::string refused;    // empty: accepted
        std::string set_aside;  // the summary's, when accepted
        std::string error;      // part of the summary's error; empty: none
    };
    const auto nothing = [](const fs::path&) {};
    const auto as_is = [](ExportRequest&, const fs::path&) {};
    const Case cases[] = {
        {"an unlisted folder", nothing,
         [&](ExportRequest& r, const fs::path&) { r.stick = (dir.path() / "music").string(); },
         "that stick isn't mounted", "", ""},
        {"dots out of the stick",
         [&](const fs::path&) { fs::create_directories(tree.base() / "home"); },
         [](ExportRequest& r, const fs::path& root) { r.stick = root.string() + "/../../../home"; },
         "that stick isn't mounted", "", ""},
        {"a link to a folder inside the stick",
         [&](const fs::path& root) {
             // The link leads to a real folder on a listed stick, so the case fails on the mount
             // point check and on nothing else.
             fs::create_directories(root / "inside");
             // Removing a link that isn't there is no error, so this only clears the way for the
             // next line.
             fs::remove(tree.base() / "link");
             fs::create_symlink(root / "inside", tree.base() / "link");
         },
         [&](ExportRequest& r, const fs::path&) { r.stick = (tree.base() / "link").string(); },
         "that stick isn't mounted", "", ""},
        {"nothing picked", nothing, [](ExportRequest& r, const fs::path&) { r.crate_ids = {}; },
         "pick something to export", "", ""},
        {"tags alone", nothing,
         [](ExportRequest& r, const fs::path&) {
             // With the crate gone, the tag has to count as a selection by itself.
             r.crate_ids = {};
             r.tags = {"deep"};
         },
         "", "", ""},
        {"own export, no replace", own, as_is, "", "", ""},
        {"foreign export, no replace", foreign, as_is, "the stick already holds a Rekordbox export",
         "", ""},
        {"foreign export, replace", foreign,
         [](ExportRequest& r, const fs::path&) { r.replace = true; }, "", aside, ""},
        {"replace, nothing to move", nothing,
         [](ExportRequest& r, const fs::path&) { r.replace = true; }, "", "", ""},
        {"a set-aside of today already there",
         [&](const fs::path& root) {
             // The move has a foreign folder to set aside, but its target name is taken. The
             // checks pass and the move fails, so the request is accepted and the error comes with
             // the summary.
             foreign(root);
             fs::create_directories(root / aside);
         },
         [](ExportRequest& r, const fs::path&) { r.replace = true; }, "", "", "File exists"},
    };
    // Counts the accepted exports. Events pile up over the whole loop, so each run asks for its
    // own number, not for the first.
    std::size_t done = 0;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each stick gets its own device: 33 for the first case, 49 for the second, up to 177 for
        // the tenth. SCSI disks own 16 minors each, so these are first partitions of different
        // disks.
        const fs::path root = tree.add({.folder = "S" + std::to_string(n), .minor = 33u + 16u * n});
        ++n;
        c.arrange(root);
        ExportRequest request = of_crate(one);
        request.stick = root.string();
        // Applied after the stick is filled in, so that a case can replace it with a bad path.
        c.request(request, root);
        // Taken after `arrange`, so the comparison shows only what the export did.
        const auto before = entries(root);
        const std::string before_foreign = read_text(root / "PIONEER/foreign.txt");
        const auto started = start(request);
        if (!c.refused.empty()) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().message(), c.refused);
            EXPECT_EQ(entries(root), before) << "a refused export touches nothing";
            continue;
        }
        ASSERT_TRUE(started) << started.error().message();
        const Json summary = events->done(++done);
        if (c.error.empty()) {
            EXPECT_EQ(summary["error"], nullptr) << summary.dump();
            // A finished marker goes on after its first line, so only the first 53 bytes are
            // compared.
            EXPECT_EQ(read_text(root / ".lumbra-export").substr(0, 53), kFirstLine);
        } else {
            // The error is searched, not compared, as the message also holds text from elsewhere.
            EXPECT_NE(summary["error"].dump().find(c.error), std::string::npos) << summary.dump();
            EXPECT_EQ(entries(root), before) << "the stick is untouched";
        }
        if (c.set_aside.empty()) {
            EXPECT_EQ(summary["setAside"], nullptr);
            // Without a set-aside, a file already in PIONEER must stay as it was. For the own
            // export this shows that rewriting leaves a file it doesn't know alone.
            EXPECT_EQ(read_text(root / "PIONEER/foreign.txt"), before_foreign);
        } else {
            EXPECT_EQ(summary["setAside"], c.set_aside);
            // The folder was moved with its content, not copied in part or deleted.
            EXPECT_EQ(read_text(root / c.set_aside / "foreign.txt"), "theirs");
        }
    }
}

TEST_F(UsbExport, ASecondExportWhileOneRunsIsRefusedAfterTheOtherChecks) {
    const std::int64_t one = crate("One", {add_track("a.wav")});
    // The flag is set by hand, so the busy state holds for as long as the test needs it and no
    // real export has to be timed.
    state->exports.running = true;  // as while an export runs
    const auto busy = start(of_crate(one));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), "an export is already running");
    // Both bad requests are made while the flag is set. Their own errors win over "already
    // running", which shows that the busy check comes after them.
    ExportRequest elsewhere = of_crate(one);
    elsewhere.stick = dir.path().string();
    EXPECT_EQ(start(elsewhere).error().message(), "that stick isn't mounted");
    EXPECT_EQ(start({{}, {}, {}, false, stick, false}).error().message(),
              "pick something to export");
    // A refused start must not clear a flag it didn't set, or a third request could run beside the
    // first.
    EXPECT_TRUE(state->exports.running) << "the running export keeps its flag";
    EXPECT_FALSE(fs::exists(stick / ".lumbra-export"));
    state->exports.running = false;

    // Once "export-done" is sent, the next export is accepted at once.
    ASSERT_TRUE(start(of_crate(one)));
    // The next start follows this event directly, so the flag has to be cleared before the event
    // is emitted, not after.
    EXPECT_EQ(events->done(1)["error"], nullptr);
    ASSERT_TRUE(start(of_crate(one)));
    EXPECT_EQ(events->done(2)["error"], nullptr);

    // At exit no export starts any more.
    usb::stop_export(*state);
    EXPECT_EQ(start(of_crate(one)).error().message(), "the application is closing");
    // The refusal for closing must not leave the flag set either.
    EXPECT_FALSE(state->exports.running);
}

TEST_F(UsbExport, WaveformProgressCountsTheTracksLackingDetailWhoseFilesExist) {
    // Five tracks with three to count: the two good files and the undecodable one. The missing
    // file and the one with a stored detail stay out of the total.
    const std::vector<std::int64_t> lacking = {add_track("a.wav"), add_track("b.wav"),
                                               add_track("c.wav", false)};  // not decodable
    const std::int64_t gone = add_track("gone.wav", true, false);
    const std::int64_t stored = add_track("d.wav");
    add_detail(stored);
    std::vector<std::int64_t> all = lacking;
    all.push_back(gone);
    all.push_back(stored);
    ASSERT_TRUE(start(of_crate(crate("All", all))));
    const Json summary = events->done();
    EXPECT_EQ(summary["error"], nullptr) << summary.dump();

    const auto waveforms = events->progress("waveforms");
    // One event opens the phase with 0 of 3, then one follows for each track, also for the one
    // that can't be decoded.
    ASSERT_EQ(waveforms.size(), 4u);
    EXPECT_EQ(json_text(waveforms[0]), R"({"phase":"waveforms","done":0,"total":3})");
    // Collected without regard to order: each count must occur exactly once, in whatever order the
    // events arrive.
    std::multiset<int> later;
    for (std::size_t i = 1; i < waveforms.size(); ++i) {
        EXPECT_EQ(waveforms[i]["total"], 3);
        later.insert(waveforms[i]["done"].get<int>());
    }
    EXPECT_EQ(later, (std::multiset<int>{1, 2, 3}));
    // The two that could be made were stored as they were made.
    EXPECT_EQ(scalar("SELECT count(*) FROM detail_waveforms WHERE track_id IN (" +
                     std::to_string(lacking[0]) + "," + std::to_string(lacking[1]) + ")"),
              2);
    // The two new rows and the one add_detail() stored; the undecodable file left none.
    EXPECT_EQ(scalar("SELECT count(*) FROM detail_waveforms"), 3);

    // The writer's last call always arrives.
    const auto writing = events->progress("writing");
    ASSERT_FALSE(writing.empty());
    EXPECT_EQ(writing.back()["done"], writing.back()["total"]);
    // The total is the whole crate, including the tracks that can't be written.
    EXPECT_EQ(writing.back()["total"], 5);

    // Now every track that can have one has its detail: no waveform phase at all.
    events->clear();
    ASSERT_TRUE(start(of_crate(crate("Stored", {lacking[0], stored}))));
    EXPECT_EQ(events->done()["error"], nullptr);
    EXPECT_EQ(events->progress("waveforms").size(), 0u);
}

// Tracks whose file is not what was analysed, or which a FAT32 stick cannot hold, are named in
// the summary with their reason; the rest is written.
TEST_F(UsbExport, TracksThatCannotBeExportedAreNamedAndTheRestIsWritten) {
    const std::vector<std::int64_t> good = {add_track("a.wav"), add_track("b.wav")};
    const std::int64_t emptied = add_track("emptied.wav");
    // The size now differs from the row as well, yet the reason is "empty file", so emptiness is
    // tested before change.
    fs::resize_file(dir.path() / "music/emptied.wav", 0);
    const std::int64_t grown = add_track("grown.wav");
    // Four more bytes make the size differ from the row. The modification second alone might still
    // be the same.
    std::ofstream(dir.path() / "music/grown.wav", std::ios::app) << "more";
    // Sparse: 4 GiB on disk costs nothing. Its catalogue row is as sync would note it.
    const std::int64_t big = add_track("big.wav");
    const fs::path big_path = dir.path() / "music/big.wav";
    // 4 << 30 is 4294967296, one byte more than the largest file FAT32 can hold. The cast makes
    // the shift 64 bits wide, as the value doesn't fit an int.
    fs::resize_file(big_path, std::uint64_t{4} << 30);
    struct stat st {};
    ASSERT_EQ(::stat(big_path.c_str(), &st), 0);
    // Without the update the file would be reported as changed, and the size limit would never be
    // reached.
    exec("UPDATE tracks SET size = " + std::to_string(st.st_size) +
         ", mtime = " + std::to_string(st.st_mtim.tv_sec) + " WHERE id = " + std::to_string(big));
    add_detail(big);  // no waveform pass over 4 GiB
    const std::int64_t gone = add_track("gone.wav", true, false);
    ASSERT_TRUE(start(of_crate(crate("All", {good[0], emptied, grown, big, gone, good[1]}))));
    const Json summary = events->done();
    EXPECT_EQ(summary["error"], nullptr) << summary.dump();
    EXPECT_EQ(summary["tracks"], 2);
    // The reasons follow the order of the crate, and each track is named by its file name, not its
    // path.
    EXPECT_EQ(summary["skipped"],
              Json({"emptied.wav: empty file", "grown.wav: file changed since analysis",
                    "big.wav: larger than FAT32 allows", "gone.wav: file not found"}));
    EXPECT_FALSE(fs::exists(stick / "Contents/A/UnknownAlbum/big.wav"));
    // The last track of the crate, after all four failures: a skipped track doesn't end the run.
    EXPECT_TRUE(fs::exists(stick / "Contents/A/UnknownAlbum/b.wav"));
}

// Calls fill_details directly on a hand-made track, as the waveform must still be made and
// returned when it can't be stored.
TEST_F(UsbExport, APoisonedCatalogueLockSkipsTheStoreButNotTheWaveform) {
    const std::int64_t a = add_track("a.wav");
    std::vector<lumbra_export::Track> tracks(1);
    tracks[0].id = static_cast<std::uint32_t>(a);
    tracks[0].path = (dir.path() / "music/a.wav").string();
    try {
        auto held = state->library.lock();
        // The exception unwinds through `held`, and a lock released that way marks the library as
        // poisoned.
        throw std::runtime_error("a task failed inside");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state->library.poisoned());
    usb::fill_details(*app, tracks);
    // The waveform is in the track itself, so the export could go on with it.
    ASSERT_TRUE(tracks[0].detail);
    EXPECT_FALSE(tracks[0].detail->first.empty());
    // Nothing was stored. The count is read through a separate connection, so the poisoned lock
    // doesn't get in its way.
    EXPECT_EQ(scalar("SELECT count(*) FROM detail_waveforms"), 0);
    // 0 of 1 and 1 of 1: the failed store doesn't hold back the progress.
    EXPECT_EQ(events->progress("waveforms").size(), 2u);
}

TEST_F(UsbExport, OnlyDeletedCratesEndWithTheLoadersError) {
    // No crate has the id 7. The checks don't look ids up, so the request is accepted and the
    // loader's failure arrives in the summary.
    ASSERT_TRUE(start(of_crate(7)));
    EXPECT_EQ(json_text(events->done()),
              R"({"tracks":0,"playlists":0,"audioMb":0.0,"skipped":[],"setAside":null,)"
              R"("error":"no crate matches [\"7\"]"})");
    // Not even a marker: the selection is loaded before the first write.
    EXPECT_EQ(entries(stick), std::set<std::string>{}) << "the stick is untouched";
}

TEST_F(UsbExport, TheCompleteMarkerNamesTheDateTheCountAndTheTopLevel) {
    // Without a result the text is the first line alone, whatever the date. This is the short
    // marker that stands while an export is being written.
    EXPECT_EQ(usb::marker_text(nullptr, 0, "2026-01-02"), kFirstLine);
    EXPECT_EQ(usb::marker_text(nullptr, 0, "").size(), 53u);

    const std::int64_t a = add_track("a.wav");
    const std::int64_t b = add_track("b.wav");
    const std::int64_t one = crate("Crate", {a, b});
    std::int64_t set = 0;
    {
        auto library = state->library.lock();
        // Track a is in the crate and in the set, track b in the crate and under the tag, so each
        // is reached twice.
        set = *(*library)->save_set("Set", std::nullopt, {{a, {}}});
        ASSERT_TRUE((*library)->set_tag(b, "deep", true));
    }
    ASSERT_TRUE(start({{one}, {set}, {"deep"}, false, stick, false}));
    const Json summary = events->done();
    EXPECT_EQ(summary["error"], nullptr) << summary.dump();
    // Each track counts once, though two selections lead to it.
    EXPECT_EQ(summary["tracks"], 2);
    // The top-level names come as Sets, crate, Tags, which is not the order of the request.
    EXPECT_EQ(read_text(stick / ".lumbra-export"),
              std::string(kFirstLine) + "date: " + lumbra_export::today() +
                  "\ntracks: 2\ntop: Sets\ntop: Crate\ntop: Tags\n");
    // The marker's temporary file must be gone once the marker is in place.
    EXPECT_FALSE(fs::exists(stick / ".lumbra-export.lumbra-part"));
    EXPECT_TRUE(fs::exists(stick / "PIONEER/rekordbox/export.pdb"));
}

TEST_F(UsbExport, AWriterFailureLeavesTheShortMarkerAndThePreviousDatabase) {
    const std::int64_t one = crate("One", {add_track("a.wav")});
    ASSERT_TRUE(start(of_crate(one)));
    ASSERT_EQ(events->done(1)["error"], nullptr);
    const std::string database = read_text(stick / "PIONEER/rekordbox/export.pdb");
    // Guards the last comparison of the test, which two empty texts would pass.
    ASSERT_FALSE(database.empty());
    // The writer refuses to follow a link planted on the stick.
    fs::rename(stick / "Contents", dir.path() / "moved");
    // The old files stay reachable through the link, so the link itself is the only thing the
    // writer can object to.
    fs::create_symlink(dir.path() / "moved", stick / "Contents");
    crate("Two", {add_track("b.wav")});
    // Crate ids are consecutive, so one + 1 is the crate made on the line above.
    ASSERT_TRUE(start({{one, one + 1}, {}, {}, false, stick, false}));
    const Json summary = events->done(2);
    ASSERT_TRUE(summary["error"].is_string());
    EXPECT_NE(summary["error"].get<std::string>().find("symbolic link"), std::string::npos)
        << summary.dump();
    // The first export had left a full marker. It was cut back to its first line before writing
    // began, so the stick no longer claims a complete export.
    EXPECT_EQ(read_text(stick / ".lumbra-export"), kFirstLine);
    // The old database is untouched, byte for byte.
    EXPECT_EQ(read_text(stick / "PIONEER/rekordbox/export.pdb"), database);
}

TEST_F(UsbExport, AStopLeavesTheShortMarkerAndNoNewDatabase) {
    add_track("a.wav");
    // The first track added has the id 1.
    crate("One", {1});
    std::stop_source stop;
    // Requested before the run begins, so the test doesn't depend on timing: the first look at the
    // token already sees it.
    stop.request_stop();
    lumbra_export::Selection selection{{"1"}, {}, {}, false};
    // Called directly on the test's own thread, so the error comes back as a result and no event
    // has to be awaited.
    const auto outcome = usb::run_export(*app, db, stick, selection, false, stop.get_token());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().full(), "export stopped");
    // The short marker is written before the stop is noticed, so a stopped export can't pass for a
    // finished one.
    EXPECT_EQ(read_text(stick / ".lumbra-export"), kFirstLine);
    EXPECT_FALSE(fs::exists(stick / "PIONEER/rekordbox/export.pdb"));
    EXPECT_EQ(scalar("SELECT count(*) FROM detail_waveforms"), 0) << "no track was taken";
}

TEST(UsbExportParts, WritingProgressIsThrottledToMoreThan150WholeMilliseconds) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    // Any fixed point will do, as the throttle is given each time and never has to read the clock
    // here.
    const auto t0 = usb::WritingThrottle::Clock::time_point{} + std::chrono::hours(1);
    usb::WritingThrottle throttle(t0);
    // Time is counted from the last call that was sent, at first from t0. The calls at 0, 150 and
    // 150.999 ms are refused and don't move that start. 151 is sent, 200 is only 49 later, and 302
    // is 151 later and sent again. 303 is just 1 ms on, but 10 of 10 is the end.
    const struct {
        std::size_t done;
        microseconds at;  // since t0
        bool sent;
    } calls[] = {
        {0, microseconds(0), false},       {1, milliseconds(150), false},
        {2, microseconds(150'999), false},  // 150 whole ms
        {3, milliseconds(151), true},      {4, milliseconds(200), false},
        {5, milliseconds(302), true},      {10, milliseconds(303), true},  // the last, always
    };
    for (const auto& c : calls) {
        EXPECT_EQ(throttle.due(c.done, 10, t0 + c.at), c.sent) << c.done;
    }
}

TEST(UsbExportParts, SummaryForms) {
    lumbra_export::usb::Written written;
    written.tracks = 3;
    written.playlists = 2;
    // A megabyte is a million bytes here, so this gives 1.5.
    written.bytes = 1'500'000;
    // Two awkward names: a byte that is no UTF-8 becomes the replacement character (EF BF BD), so
    // the JSON stays valid, and a path without a file name leaves nothing before the colon.
    written.skipped = {{"/music/x\xff.ogg", "not a supported type"}, {"/", "no duration"}};
    const auto summary = usb::summarize(written, "PIONEER.rekordbox-2026-01-02");
    EXPECT_EQ(summary.audio_mb, 1.5);
    EXPECT_EQ(json_text(usb::to_json(summary)),
              "{\"tracks\":3,\"playlists\":2,\"audioMb\":1.5,\"skipped\":[\"x\xEF\xBF\xBD.ogg: not "
              "a supported type\",\": no duration\"],\"setAside\":\"PIONEER.rekordbox-2026-01-02\","
              "\"error\":null}");
    EXPECT_EQ(json_text(usb::to_json(usb::ExportProgress{"writing", 4, 9})),
              R"({"phase":"writing","done":4,"total":9})");
}

}  // namespace
}  // namespace lumbra_app_lib
