#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "lumbra_library/library.hpp"
#include "test_db.hpp"

namespace lumbra_library {

void PrintTo(const ImportCounts& counts, std::ostream* out) {
    *out << "{crates " << counts.crates << ", sections " << counts.sections << ", tracks "
         << counts.tracks << "}";
}

namespace {

namespace fs = std::filesystem;
using testing::RawDb;
using testing::TempDir;

class SetImport : public ::testing::Test {
  protected:
    SetImport()
        : root_(dir_.path() / "music"),
          library_(testing::open_or_die(dir_.path() / "library.db")),
          db_(library_.path()) {
        fs::create_directories(root_);
    }

    // A folder under the music folder.
    void folder(const std::string& relative) { fs::create_directories(root_ / relative); }
    // A catalogued track under the music folder (the import reads only the catalogue).
    std::int64_t track(const std::string& relative) {
        fs::create_directories((root_ / relative).parent_path());
        return testing::add_track(db_, (root_ / relative).string());
    }
    ImportCounts import() {
        auto counts = library_.import_set_folders(root_);
        EXPECT_TRUE(counts.has_value()) << counts.error().full();
        return counts.value_or(ImportCounts{});
    }
    std::string sets_path(const std::string& relative) { return (root_ / "sets" / relative); }
    std::string all_rows() {
        return db_.rows("SELECT * FROM crates") + "\n" + db_.rows("SELECT * FROM crate_sections") +
               "\n" + db_.rows("SELECT * FROM crate_tracks");
    }

    TempDir dir_;
    fs::path root_;
    Library library_;
    RawDb db_;
};

TEST_F(SetImport, CrateNamesFromSetFolders) {
    const std::map<std::string, std::string> cases{
        {"2026-06-28_club_night", "Club night \u00b7 2026-06-28"},
        {"warm-up_sets", "Warm up sets"},
        {"2026-06-28", "2026 06 28"},
        {"gig_2026-06-28", "Gig 2026 06 28"},
        {"2026-06-28__ late -", "Late \u00b7 2026-06-28"},
        {"28-06-2026_x", "X \u00b7 28-06-2026"},  // any ten bytes with two "-" make a date
        {"2026_06_28_x", "2026 06 28 x"},
        {"straße_nacht", "Straße nacht"},
        {"ßig", "SSig"},
        {"élan", "Élan"},
        {"bad\xff", "Set"},
    };
    for (const auto& [name, expected] : cases) folder("sets/" + name);
    EXPECT_EQ(import(), (ImportCounts{cases.size(), 0, 0}));

    std::map<std::string, std::string> names;
    const auto crates = library_.crates().value();
    for (const Crate& crate : crates) names[*crate.source_path] = crate.name;
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        const std::string source =
            name == "bad\xff" ? sets_path("bad\xEF\xBF\xBD") : sets_path(name);
        EXPECT_EQ(names[source], expected);
    }
}

TEST_F(SetImport, SectionNamesAndPositions) {
    // Byte order: 07 < 1_house < 2_Deep-cuts < 3_peak_130 < _cut < intro < ß_x < \xff.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"07", ""},
        {"1_house", "House"},
        {"2_Deep-cuts", "Deep-cuts"},
        {"3_peak_130", "Peak 130"},
        {"intro", "Intro"},
        {"ß_x", "SS x"},
        {"\xff", ""},
    };
    folder("sets/s/_cut");
    for (const auto& [name, expected] : cases) folder("sets/s/" + name);
    EXPECT_EQ(import(), (ImportCounts{1, cases.size(), 0}));
    EXPECT_EQ(db_.rows("SELECT position, name FROM crate_sections ORDER BY position"),
              "0|\n1|House\n2|Deep-cuts\n3|Peak 130\n5|Intro\n6|SS x\n7|");
    EXPECT_EQ(db_.scalar("SELECT source_path FROM crate_sections WHERE position = 7"),
              sets_path("s/\xEF\xBF\xBD"));
}

TEST_F(SetImport, SectionsTakeTheCataloguedTracksUnderTheirFolders) {
    const auto h2 = track("sets/2026-06-28_club_night/1_house/b.mp3");
    const auto h1 = track("sets/2026-06-28_club_night/1_house/a.mp3");
    const auto deep = track("sets/2026-06-28_club_night/1_house/more/c.mp3");
    const auto gone = track("sets/2026-06-28_club_night/1_house/gone.mp3");
    db_.exec("UPDATE tracks SET missing = 1 WHERE id = " + std::to_string(gone));
    track("sets/2026-06-28_club_night/_cut/cut.mp3");
    track("sets/2026-06-28_club_night/loose.mp3");
    const auto bridge = track("sets/2026-06-28_club_night/bridge/x.mp3");
    folder("sets/empty");
    std::ofstream(root_ / "sets/readme.txt") << "not a set";
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "sets/linked");
    folder("elsewhere/only");
    fs::create_symlink(root_ / "sets/readme.txt", root_ / "sets/file-link");

    EXPECT_EQ(import(), (ImportCounts{3, 3, 4}));
    auto crates = library_.crates().value();
    ASSERT_EQ(crates.size(), 3u);  // in byte order of the set folders
    const Crate& club = crates[0];
    EXPECT_EQ(club.name, "Club night \u00b7 2026-06-28");
    EXPECT_EQ(club.source_path, sets_path("2026-06-28_club_night"));
    ASSERT_EQ(club.sections.size(), 2u);
    EXPECT_EQ(club.sections[0].name, "House");
    EXPECT_EQ(club.sections[0].track_ids, (std::vector<std::int64_t>{h1, h2, deep}));
    EXPECT_EQ(club.sections[1].name, "Bridge");
    EXPECT_EQ(club.sections[1].track_ids, (std::vector<std::int64_t>{bridge}));
    EXPECT_TRUE(club.loose.empty());
    EXPECT_EQ(crates[1].name, "Empty");
    EXPECT_TRUE(crates[1].sections.empty());
    EXPECT_EQ(crates[2].name, "Linked");  // a link to a folder counts
    EXPECT_EQ(crates[2].sections[0].name, "Only");

    // House at 0 and Bridge at 2 (the skipped "_cut" keeps its index); positions run on.
    EXPECT_EQ(db_.rows("SELECT name, position, source_path FROM crate_sections "
                       "WHERE crate_id = " +
                       std::to_string(club.id) + " ORDER BY position"),
              "House|0|" + sets_path("2026-06-28_club_night/1_house") + "\nBridge|2|" +
                  sets_path("2026-06-28_club_night/bridge"));
    EXPECT_EQ(db_.rows("SELECT track_id, position, status FROM crate_tracks ORDER BY position"),
              std::to_string(h1) + "|0|pinned\n" + std::to_string(h2) + "|1|pinned\n" +
                  std::to_string(deep) + "|2|pinned\n" + std::to_string(bridge) + "|3|pinned");

    // Once only: nothing changes on the next run, even with new folders and tracks inside.
    const std::string before = all_rows();
    track("sets/2026-06-28_club_night/2_later/new.mp3");
    EXPECT_EQ(import(), (ImportCounts{}));
    EXPECT_EQ(all_rows(), before);

    // A deleted crate is never made again.
    ASSERT_TRUE(library_.delete_crate(club.id).has_value());
    track("sets/2026-06-28_club_night/1_house/newer.mp3");
    EXPECT_EQ(import(), (ImportCounts{}));
    EXPECT_EQ(library_.crates().value().size(), 2u);
}

TEST_F(SetImport, SectionTracksMatchTheirFolderExactly) {
    // Every pair differs only where a LIKE pattern would not care: "_", "%" and letter case.
    // The music folder's own name holds a "_" too, and the catalogue still lists the tracks of
    // a folder whose name it would match.
    root_ = dir_.path() / "my_music";
    const std::vector<std::string> sections{"a_b", "aXb", "Deep", "deep", "50%", "50%off", "a"};
    std::map<std::string, std::int64_t> tracks;
    for (const std::string& s : sections) tracks[s] = track("sets/s/" + s + "/t.mp3");
    const auto ab = track("sets/s/ab/t.mp3");  // a folder whose name starts with another's
    testing::add_track(db_, (dir_.path() / "myXmusic/sets/s/a_b/t.mp3").string());

    EXPECT_EQ(import(), (ImportCounts{1, sections.size() + 1, sections.size() + 1}));
    const Crate crate = library_.crates().value()[0];
    for (const Section& section : crate.sections) {
        const std::string folder = db_.scalar("SELECT source_path FROM crate_sections WHERE id = " +
                                              std::to_string(section.id));
        const std::string name = fs::path(folder).filename();
        SCOPED_TRACE(name);
        EXPECT_EQ(section.track_ids, (std::vector<std::int64_t>{name == "ab" ? ab : tracks[name]}));
    }
}

TEST_F(SetImport, NothingToImport) {
    EXPECT_EQ(import(), (ImportCounts{}));  // no "sets"
    std::ofstream(root_ / "sets") << "a file";
    EXPECT_EQ(import(), (ImportCounts{}));
    fs::remove(root_ / "sets");
    folder("sets");
    std::ofstream(root_ / "sets/a.mp3") << "x";
    EXPECT_EQ(import(), (ImportCounts{}));
    EXPECT_EQ(library_.import_set_folders(dir_.path() / "absent").value(), ImportCounts{});
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM crates"), "0");
}

TEST_F(SetImport, AFailureRollsBackTheWholeImport) {
    track("sets/a/one/t.mp3");
    folder("sets/b/bad");
    db_.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON crate_sections WHEN NEW.name = 'Bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto refused = library_.import_set_folders(root_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "refused");
    EXPECT_EQ(all_rows(), "\n\n");  // set folder "a" came first and is gone as well

    db_.exec("DROP TRIGGER refuse");
    folder("sets/c");
    if (::geteuid() != 0) {  // permissions do not hold the superuser back
        ASSERT_EQ(::chmod((root_ / "sets/c").c_str(), 0), 0);
        auto unlisted = library_.import_set_folders(root_);
        ::chmod((root_ / "sets/c").c_str(), 0755);
        ASSERT_FALSE(unlisted.has_value());
        EXPECT_NE(unlisted.error().message().find(sets_path("c")), std::string::npos)
            << unlisted.error().message();
        EXPECT_EQ(all_rows(), "\n\n");
    }
    EXPECT_EQ(import(), (ImportCounts{3, 2, 1}));
}

}  // namespace
}  // namespace lumbra_library
