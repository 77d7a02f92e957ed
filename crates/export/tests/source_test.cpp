// The export's source model from a catalogue made through the real migrations and calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "lumbra_export/source.hpp"
#include "test_db.hpp"

namespace lumbra_export {
namespace {

namespace fs = std::filesystem;
using lumbra_library::Library;
using lumbra_library::testing::add_track;
using lumbra_library::testing::open_or_die;
using lumbra_library::testing::RawDb;
using lumbra_library::testing::TempDir;

// The tree as text: names, children in brackets, a playlist's tracks by title in parentheses.
std::string describe(const std::vector<Node>& nodes,
                     const std::map<std::uint32_t, std::string>& titles) {
    // Folders recurse with the same separators, so one string comparison checks names, nesting and
    // order together. An empty folder shows as name[] and an empty playlist as name().
    std::string out;
    for (const Node& node : nodes) {
        if (!out.empty()) out += " ";
        if (const auto* folder = std::get_if<Folder>(&node.value)) {
            out += folder->name + "[" + describe(folder->children, titles) + "]";
        } else {
            const auto& list = std::get<Playlist>(node.value);
            out += list.name + "(";
            for (std::size_t i = 0; i < list.tracks.size(); ++i) {
                if (i) out += ",";
                auto it = titles.find(list.tracks[i]);
                // An id without a title is printed as a question mark and the number, so a stray
                // track shows up in the failed comparison instead of throwing.
                out += it == titles.end() ? "?" + std::to_string(list.tracks[i]) : it->second;
            }
            out += ")";
        }
    }
    return out;
}

// One catalogue holding every shape the loader distinguishes.
class Catalogue {
  public:
    // The library is opened before the raw connection because opening it sets up the tables that
    // the raw statements below write to. Checks in here are EXPECT, since the return inside a
    // gtest ASSERT doesn't compile in a constructor.
    Catalogue()
        : db_path_(dir_.path() / "catalogue.db"), library_(open_or_die(db_path_)), raw_(db_path_) {
        const fs::path music = dir_.path() / "music";
        // The first set folder has one section with tracks and one without, and the second has
        // nothing but an empty section. The loader must leave out the empty section in the first
        // case and drop the nesting altogether in the second.
        const fs::path night = music / "sets" / "2026-01-01_night";
        fs::create_directories(night / "1_warm");
        fs::create_directories(night / "2_empty");
        fs::create_directories(music / "sets" / "only_empty" / "1_x");
        // The counter becomes the time added, from 1 for a to 10 for m. The library playlist is
        // expected newest first, so the order of these two loops fixes its order, from i back to
        // a.
        int added = 0;
        for (const char* name : {"a", "b", "c"})
            add(name, (night / "1_warm" / (std::string(name) + ".mp3")).string(), ++added);
        for (const char* name : {"d", "e", "f", "g", "h", "i", "m"})
            add(name, (music / (std::string(name) + ".mp3")).string(), ++added);
        // Track m is put in Alpha and Gone and tagged below, but is expected in no playlist and no
        // track list, which leaves Gone empty.
        raw_.exec("UPDATE tracks SET missing = 1 WHERE title = 'm'");
        EXPECT_EQ(library_.import_set_folders(music)->crates, 2u);
        const std::int64_t night_id = crate_id("Night \xC2\xB7 2026-01-01");
        const std::int64_t only_empty = crate_id("Only empty");
        // These two join the crate without lying in any of its section folders, so they are
        // expected under Unsorted as well as All.
        member("d", night_id);
        member("e", night_id);
        member("a", only_empty);
        alpha_ = *library_.create_crate("Alpha");
        for (const char* t : {"a", "m", "f"}) member(t, alpha_);
        const std::int64_t archived = *library_.create_crate("Archived");
        // Track g is in no other crate, so its absence from the default export shows that archived
        // crates are passed over. Naming the crate still brings it in.
        member("g", archived);
        EXPECT_TRUE(library_.set_crate_archived(archived, true));
        beta_ = *library_.create_crate("Beta");
        member("h", beta_);
        const std::int64_t gamma = *library_.create_crate("Gamma");
        member("i", gamma);
        const std::int64_t club = *library_.create_folder("Club");
        EXPECT_TRUE(library_.move_crate(beta_, club));
        EXPECT_TRUE(library_.move_crate(gamma, club));
        const std::int64_t gone = *library_.create_crate("Gone");
        member("m", gone);
        // Track b is in the set twice on purpose: the playlist must keep both plays, while the
        // list of exported tracks must hold b once.
        set_ = *library_.save_set("Set1", std::nullopt,
                                  {{ids_["b"], {}}, {ids_["b"], {}}, {ids_["c"], {}}});
        // Tags a, f and m share "deep", but m is missing, so the tag's playlist is expected as f,
        // a. That order differs from the order in which the two were added.
        EXPECT_TRUE(library_.set_tag(ids_["a"], "warmup", true));
        EXPECT_TRUE(library_.set_tag(ids_["a"], "deep", true));
        EXPECT_TRUE(library_.set_tag(ids_["f"], "deep", true));
        EXPECT_TRUE(library_.set_tag(ids_["m"], "deep", true));
        // Track a is fully analysed; b has only its file's tags.
        raw_.exec(
            "INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, "
            "key_confidence, key_clarity, grid_stability, first_downbeat, peaks, envelope, "
            "analyzed_at) VALUES (" +
            std::to_string(ids_["a"]) +
            ", 1, 300.5, 124.0, 1, '8A', 1, 1, 1, 0.25, x'0102', x'0304', 0)");
        // The file's own genre and comment are filled in so that the test can tell that the styles
        // and tags of a take their place.
        raw_.exec(
            "UPDATE tracks SET genre = 'Tagged', comment = 'file comment', artist = 'Ann' "
            "WHERE title = 'a'");
        raw_.exec(
            "UPDATE tracks SET tag_bpm = 122.5, tag_key = 'Fm', genre = 'Disco', comment = "
            "'kept' WHERE title = 'b'");
        // The styles are inserted out of rank order, and the expected genre is House, then Deep.
        // This shows both the sort by rank and that rank 2 is left out.
        for (auto [style, rank] : {std::pair{"Techno", 2}, {"House", 0}, {"Deep", 1}}) {
            raw_.exec("INSERT INTO track_styles (track_id, style, rank, prob) VALUES (" +
                      std::to_string(ids_["a"]) + ", '" + style + "', " + std::to_string(rank) +
                      ", 0.5)");
        }
        // Cue numbers start at 1, so cues 1 and 4 land in elements 0 and 3 of the loaded array and
        // leave a gap between them.
        EXPECT_TRUE(library_.set_cue(ids_["a"], 1, 10.0));
        EXPECT_TRUE(library_.set_cue(ids_["a"], 4, 20.0));
        EXPECT_TRUE(library_.store_detail_waveform(ids_["a"], 150, {9, 8}, {7, 6}));
        EXPECT_TRUE(library_.set_rating(ids_["a"], 4));
        // Track ids in the loaded model have 32 bits, while the catalogue's have 64, so the lookup
        // table is keyed by the narrower type.
        for (const auto& [title, id] : ids_) titles_[static_cast<std::uint32_t>(id)] = title;
    }

    const fs::path& path() const { return db_path_; }
    RawDb& raw() { return raw_; }
    Library& library() { return library_; }
    std::int64_t id(const std::string& title) { return ids_.at(title); }
    std::int64_t alpha() const { return alpha_; }
    std::int64_t beta() const { return beta_; }
    std::int64_t set() const { return set_; }
    const std::map<std::uint32_t, std::string>& titles() const { return titles_; }

    std::string titles_of(const std::vector<Track>& tracks) const {
        std::string out;
        // Unlike describe, this throws on an id that the fixture didn't create.
        for (const Track& t : tracks) out += (out.empty() ? "" : ",") + titles_.at(t.id);
        return out;
    }

  private:
    void add(const std::string& title, const std::string& path, int added_at) {
        ids_[title] = add_track(raw_, path, added_at, title);
    }
    void member(const std::string& title, std::int64_t crate) {
        EXPECT_TRUE(library_.set_membership(ids_.at(title), crate, std::nullopt, true));
    }
    std::int64_t crate_id(const std::string& name) {
        // The name is pasted into the SQL as it is, so it must not contain a single quote. The
        // crates looked up this way were created by the folder import, which returns a count and
        // not their ids.
        return std::stoll(raw_.scalar("SELECT id FROM crates WHERE name = '" + name + "'"));
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse, so the directory exists before the database path is formed and outlives both
    // connections.
    TempDir dir_;
    fs::path db_path_;
    Library library_;
    RawDb raw_;
    std::map<std::string, std::int64_t> ids_;
    std::map<std::uint32_t, std::string> titles_;
    std::int64_t alpha_ = 0, beta_ = 0, set_ = 0;
};

TEST(ExportSource, SelectionsShapeTheTree) {
    Catalogue catalogue;
    auto connection = source::open_readonly(catalogue.path());
    ASSERT_TRUE(connection) << connection.error().full();
    const std::string alpha = std::to_string(catalogue.alpha());
    const std::string beta = std::to_string(catalogue.beta());
    const std::int64_t set = catalogue.set();
    // The section folder 1_warm appears as Warm, without its number, and All comes first with the
    // tracks of the sections after it.
    const std::string night = "Night \xC2\xB7 2026-01-01[All(a,b,c,d,e) Warm(a,b,c) Unsorted(d,e)]";
    struct Case {
        const char* what;
        // The four parts are crate references by name or id, set ids, tag names, and whether to
        // add the whole library.
        Selection selection;
        std::string tree;    // or the error
        std::string tracks;  // titles in export order
    };
    // The tree and the track list follow different orders. With Alpha, a set and a tag selected,
    // Sets stands first in the tree, but the tracks come out as a,f,b,c: those of the crates, then
    // of the sets, then of the tags, with repeats dropped. Unknown references also differ by kind:
    // an unknown set is ignored, an unknown tag gives an empty playlist, and unknown crates are an
    // error when none of them matches.
    const std::vector<Case> cases = {
        {"empty selection: unarchived crates and every set",
         {},
         "Sets[Set1(b,b,c)] " + night + " Only empty(a) Alpha(a,f) Club[Beta(h) Gamma(i)] Gone()",
         "a,b,c,d,e,f,h,i"},
        {"a name and an id, in crate order",
         {{beta, "Alpha"}, {}, {}, false},
         "Alpha(a,f) Club[Beta(h)]",
         "a,f,h"},
        {"the same crate by name, id and signed id, once",
         {{"Alpha", alpha, "+" + alpha}, {}, {}, false},
         "Alpha(a,f)",
         "a,f"},
        {"unmatched references ignored while one matches",
         {{"nope", "-1", "Alpha"}, {}, {}, false},
         "Alpha(a,f)",
         "a,f"},
        {"none matching", {{"x", "9"}, {}, {}, false}, "no crate matches [\"x\", \"9\"]", ""},
        {"escaped references",
         {{"q\"b\\s\n\x01"}, {}, {}, false},
         "no crate matches [\"q\\\"b\\\\s\\n\\u{1}\"]",
         ""},
        {"not a decimal id",
         {{alpha + "x", " " + alpha, "++" + alpha}, {}, {}, false},
         "no crate matches [\"" + alpha + "x\", \" " + alpha + "\", \"++" + alpha + "\"]",
         ""},
        {"a referenced archived crate", {{"Archived"}, {}, {}, false}, "Archived(g)", "g"},
        {"a crate whose only section is empty is a plain playlist",
         {{"Only empty"}, {}, {}, false},
         "Only empty(a)",
         "a"},
        {"Sets first, crates, then Tags by artist; a set twice once, a tag twice twice",
         {{"Alpha"}, {set, set, 999}, {"deep", "nobody", "deep"}, false},
         "Sets[Set1(b,b,c)] Alpha(a,f) Tags[deep(f,a) nobody() deep(f,a)]",
         "a,f,b,c"},
        {"only a tag nobody carries", {{}, {}, {"nobody"}, false}, "Tags[nobody()]", ""},
        {"tags match exactly", {{}, {}, {"Deep"}, false}, "Tags[Deep()]", ""},
        {"a crate of missing tracks", {{"Gone"}, {}, {}, false}, "Gone()", ""},
        {"the library, newest first, after Tags",
         {{}, {}, {"warmup"}, true},
         "Tags[warmup(a)] Library(i,h,g,f,e,d,c,b,a)",
         "a,i,h,g,f,e,d,c,b"},
        {"a set id that names no set", {{}, {999}, {}, false}, "nothing to export", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto loaded = source::load(*connection, c.selection);
        // A failed load is compared with the same field as a tree, so a case that should fail but
        // loads, or the other way round, can't pass unnoticed.
        if (!loaded) {
            EXPECT_EQ(loaded.error().full(), c.tree);
            EXPECT_EQ(c.tracks, "");
            continue;
        }
        EXPECT_EQ(describe(loaded->nodes, catalogue.titles()), c.tree);
        EXPECT_EQ(catalogue.titles_of(loaded->tracks), c.tracks);
    }
}

TEST(ExportSource, TrackFieldsComeFromAnalysisStylesTagsAndCues) {
    Catalogue catalogue;
    auto connection = source::open_readonly(catalogue.path());
    ASSERT_TRUE(connection);
    auto loaded = source::load(*connection, {{}, {catalogue.set()}, {"warmup"}, false});
    ASSERT_TRUE(loaded) << loaded.error().full();
    // The order must hold before going on, because the checks below pick tracks by index: the set
    // gives b and c, then the tag adds a.
    ASSERT_EQ(catalogue.titles_of(loaded->tracks), "b,c,a");
    const Track& a = loaded->tracks[2];
    EXPECT_EQ(a.id, catalogue.id("a"));
    EXPECT_TRUE(a.path.ends_with("/sets/2026-01-01_night/1_warm/a.mp3")) << a.path;
    EXPECT_EQ(a.title, "a");
    EXPECT_EQ(a.artist, "Ann");
    EXPECT_EQ(a.genre, "House \xC2\xB7 Deep");  // styles of rank 0 and 1 over the file's genre
    EXPECT_EQ(a.comment, "deep, warmup");       // tags in ascending order over the file's comment
    // The numbers in this test are exact in binary, so comparing doubles for equality is sound.
    EXPECT_EQ(a.bpm, 124.0);
    EXPECT_EQ(a.key, "8A");
    EXPECT_EQ(a.duration, 300.5);
    EXPECT_EQ(a.first_downbeat, 0.25);
    EXPECT_EQ(a.cues,
              (std::array<std::optional<double>, 4>{10.0, std::nullopt, std::nullopt, 20.0}));
    EXPECT_EQ(a.peaks, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(a.envelope, (std::vector<std::uint8_t>{3, 4}));
    // The detail waveform is noted, and read only when asked for (the writer asks per track).
    EXPECT_EQ(a.detail, std::nullopt);
    EXPECT_TRUE(a.detail_stored);
    source::DetailReader details(*connection);
    // The second pass checks that one reader can be asked again for the same track and still
    // returns both byte strings.
    for (int twice = 0; twice < 2; ++twice) {
        const auto detail = details.read(a.id);
        ASSERT_TRUE(detail);
        EXPECT_EQ(detail->first, (std::vector<std::uint8_t>{9, 8}));
        EXPECT_EQ(detail->second, (std::vector<std::uint8_t>{7, 6}));
    }
    EXPECT_EQ(a.rating, 4);

    const Track& b = loaded->tracks[0];  // no analysis row: the file's tags stand in
    EXPECT_EQ(b.genre, "Disco");
    EXPECT_EQ(b.comment, "kept");
    EXPECT_EQ(b.bpm, 122.5);
    EXPECT_EQ(b.key, "Fm");
    EXPECT_EQ(b.duration, std::nullopt);
    // Missing analysis shows in two ways: peaks is an empty vector, while the envelope and the
    // duration have no value.
    EXPECT_TRUE(b.peaks.empty());
    EXPECT_EQ(b.envelope, std::nullopt);
    EXPECT_EQ(b.detail, std::nullopt);
    EXPECT_FALSE(b.detail_stored);
    // The reader has already returned data for a, so this also shows that nothing of an earlier
    // read is handed out for a track without a waveform.
    EXPECT_EQ(details.read(b.id), std::nullopt);
    EXPECT_EQ(b.rating, 0);
}

TEST(ExportSource, BadRowsFailTheLoadNamingTheFault) {
    struct Case {
        const char* what;
        std::string arrange;  // SQL run on the catalogue first
        std::string error;
    };
    // The second id, 4294967296, is 2 to the power of 32, one more than a 32-bit id can hold. Both
    // bad rows carry the warmup tag, which is what the load below selects, so the loader is bound
    // to meet them.
    const std::vector<Case> cases = {
        // set_rating keeps 1-5; a raw write shows what the loader does with a value it cannot hold.
        {"a rating beyond a byte", "UPDATE tracks SET rating = 300 WHERE title = 'a'",
         "integer 300 out of range at column 14"},
        {"an id beyond 32 bits",
         "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, added_at) VALUES "
         "(4294967296, '/big.mp3', 1, 0, 'f', 'big', 1); "
         "INSERT INTO track_tags (track_id, tag) VALUES (4294967296, 'warmup')",
         "track 4294967296 has an id beyond 32 bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new catalogue is built for each case, because the bad row stays in the database and
        // would make the next case fail for the wrong reason.
        Catalogue catalogue;
        catalogue.raw().exec(c.arrange);
        auto connection = source::open_readonly(catalogue.path());
        ASSERT_TRUE(connection);
        auto loaded = source::load(*connection, {{}, {}, {"warmup"}, false});
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().full(), c.error);
    }
}

// The catalogue knows each file's size and modification second from sync; a file that no longer
// matches them is not the one analysed, and is left out with its reason.
TEST(ExportSource, FilesThatAreNotTheAnalysedOnesAreLeftOutWithTheirReason) {
    TempDir dir;
    const fs::path db = dir.path() / "c.db";
    { auto library = open_or_die(db); }
    // The block above opens and closes the library once, which leaves a database with the tables
    // this connection inserts into.
    RawDb raw(db);
    const fs::path music = dir.path() / "music";
    fs::create_directories(music);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;  // after the catalogue noted the file
        const char* reason;                           // empty: loaded
        // Clearing the permission bits doesn't stop root from reading a file, so the locked case
        // sets this to false and is expected to load when the tests run as root.
        bool as_root = true;                          // root reads every file
    };
    // The changes separate the loader's checks: longer.mp3 alters the size and touched.mp3 just
    // the time. emptied.mp3 no longer has its recorded size either, but must be reported as empty,
    // so that reason takes precedence over a change.
    const std::vector<Case> cases = {
        {"same.mp3", [](const fs::path&) {}, ""},
        {"emptied.mp3", [](const fs::path& p) { fs::resize_file(p, 0); }, "empty file"},
        {"longer.mp3", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; },
         "file changed since analysis"},
        {"touched.mp3",
         [](const fs::path& p) {
             fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
         },
         "file changed since analysis"},
        {"same second.mp3",
         [](const fs::path& p) {
             // Sync stores whole seconds: a change within the same second cannot be seen.
             struct stat st {};
             ::stat(p.c_str(), &st);
             // Clearing the nanoseconds alters the time but not its second, and the access time is
             // passed back as it was. The size stays the same too, so the file must still load.
             const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec, 0}};
             ::utimensat(AT_FDCWD, p.c_str(), times, 0);
         },
         ""},
        {"locked.mp3", [](const fs::path& p) { fs::permissions(p, fs::perms::none); },
         "file can't be read", false},
        {"gone.mp3", [](const fs::path& p) { fs::remove(p); }, ""},  // the writer says so
        {"folder.mp3",
         [](const fs::path& p) {
             // A directory in the file's place is expected to load, just like a file that is gone,
             // so neither is reported as changed.
             fs::remove(p);
             fs::create_directory(p);
         },
         ""},
    };
    const bool root = ::geteuid() == 0;
    std::string expected_tracks, expected_skipped;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path path = music / cases[i].name;
        // The temporary stream is closed at the end of this statement, so the stat below sees the
        // final size.
        std::ofstream(path) << "audio bytes " << i;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The time added falls from 100 as the index rises, so newest first is the order of the
        // cases and the expected text can be built up in this loop. The row is written before the
        // change, so it describes the file as it was.
        raw.exec(
            "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, added_at) "
            "VALUES (" +
            std::to_string(i + 1) + ", '" + path.string() + "', " + std::to_string(st.st_size) +
            ", " + std::to_string(st.st_mtim.tv_sec) + ", 'f', '" + cases[i].name + "', " +
            std::to_string(100 - i) + ")");
        cases[i].change(path);
        // For locked.mp3 as root, as_root is false and root is true, so the case counts as loaded
        // despite its reason.
        const bool skipped = *cases[i].reason != 0 && (cases[i].as_root || !root);
        std::string& into = skipped ? expected_skipped : expected_tracks;
        into += std::string(into.empty() ? "" : ", ") + cases[i].name +
                (skipped ? std::string(": ") + cases[i].reason : "");
    }
    auto connection = source::open_readonly(db);
    ASSERT_TRUE(connection);
    auto loaded = source::load(*connection, {{}, {}, {}, true});
    // The permissions are put back before the next assertion can leave the test early.
    fs::permissions(music / "locked.mp3", fs::perms::owner_all);
    ASSERT_TRUE(loaded) << loaded.error().full();
    std::string tracks, skipped, listed;
    for (const Track& t : loaded->tracks) {
        tracks += (tracks.empty() ? "" : ", ") + t.title;
    }
    // The directory is a temporary one, so the comparison uses just the file name. The order of
    // the skipped files is checked too.
    for (const auto& [path, reason] : loaded->skipped) {
        skipped +=
            (skipped.empty() ? "" : ", ") + fs::path(path).filename().string() + ": " + reason;
    }
    EXPECT_EQ(tracks, expected_tracks);
    EXPECT_EQ(skipped, expected_skipped);
    // A track left out is out of the playlists too.
    const auto& library = std::get<Playlist>(loaded->nodes.at(0).value);
    EXPECT_EQ(library.tracks.size(), loaded->tracks.size());
}

TEST(ExportSource, AnEmptyCatalogueHasNothingToExport) {
    TempDir dir;
    { auto library = open_or_die(dir.path() / "c.db"); }
    auto connection = source::open_readonly(dir.path() / "c.db");
    ASSERT_TRUE(connection);
    // With no crates or sets the default selection comes to nothing, which is an error. A crate
    // without usable tracks, such as Gone above, does load.
    auto loaded = source::load(*connection, {});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().full(), "nothing to export");
}

TEST(ExportSource, OpeningNeverCreatesTheFile) {
    TempDir dir;
    auto connection = source::open_readonly(dir.path() / "absent.db");
    ASSERT_FALSE(connection);
    // This is SQLite's own text for a file it can't open. The check after it matters because a
    // connection opened with the create flag would leave a new database behind.
    EXPECT_EQ(connection.error().full(), "unable to open database file");
    EXPECT_FALSE(fs::exists(dir.path() / "absent.db"));
}

TEST(ExportSource, LoadsWhileAnotherConnectionWrites) {
    Catalogue catalogue;
    auto connection = source::open_readonly(catalogue.path());
    ASSERT_TRUE(connection);
    auto first = source::load(*connection, {});
    ASSERT_TRUE(first);
    const std::string tree = describe(first->nodes, catalogue.titles());
    // The counter is declared outside the block below, so it outlives the thread that increments
    // it.
    std::atomic<int> writes{0};
    {
        // The jthread's destructor requests a stop and joins, so the writer ends with this block
        // even when an assertion returns from the test.
        std::jthread writer([&](std::stop_token stop) {
            RawDb db(catalogue.path());
            while (!stop.stop_requested()) {
                // The transaction rewrites the notes of all tracks and adds a tag that it removes
                // before the commit. The committed tree therefore stays the same, and a load that
                // differs has seen a half-finished write. BEGIN IMMEDIATE takes the write lock at
                // the start, not at the first update.
                db.exec(
                    "BEGIN IMMEDIATE; UPDATE tracks SET notes = hex(randomblob(8)); "
                    "INSERT INTO track_tags (track_id, tag) VALUES (1, 'x'); "
                    "DELETE FROM track_tags WHERE tag = 'x'; COMMIT");
                ++writes;
            }
        });
        while (writes < 3) std::this_thread::yield();
        // The wait above makes sure that the writer is already committing in a loop when the first
        // of these loads begins.
        for (int i = 0; i < 10; ++i) {
            auto again = source::load(*connection, {});
            ASSERT_TRUE(again) << again.error().full();
            EXPECT_EQ(describe(again->nodes, catalogue.titles()), tree);
        }
    }
    // The writer has been joined by now, so the count is final. It must exceed the three commits
    // the wait asked for.
    EXPECT_GT(writes.load(), 3);
}

}  // namespace
}  // namespace lumbra_export
