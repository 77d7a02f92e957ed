/*
 * Checks how the catalogue of recordings and the files on disk stay in step, using a real SQLite
 * database and real files in a temporary folder. A test writes takes with fixed modification
 * times, adds them and acts through `Library`, then compares the answer with the raw rows and the
 * folder's contents. The second connection, `db_`, reads rows as text and plants states directly:
 * match times, tracklist rows, and triggers that make a chosen statement fail. Refused operations
 * are checked twice over, by their message and by what they left unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <vector>

#include "lumbra_common/time.hpp"
#include "lumbra_library/library.hpp"
#include "test_db.hpp"

namespace lumbra_library {
namespace {

namespace fs = std::filesystem;
using testing::RawDb;
using testing::TempDir;

// Each test gets a fresh folder, database and pair of connections, so ids and files never carry
// over from one test to another.
class Recordings : public ::testing::Test {
  protected:
    Recordings()
        : library_(testing::open_or_die(dir_.path() / "library.db")), db_(library_.path()) {
        fs::create_directories(takes());
    }

    fs::path takes() const { return dir_.path() / "takes"; }
    // A take file with the given contents and modification time.
    fs::path take(const std::string& name, std::int64_t mtime = 1700000000,
                  const std::string& contents = "RIFF") {
        const fs::path path = takes() / name;
        std::ofstream(path) << contents;
        // Access and modification time are set in whole seconds, so `recorded_at` can be compared
        // exactly. The temporary stream above is closed by the end of its statement; a write after
        // this point would move the time again.
        const timeval times[2] = {{mtime, 0}, {mtime, 0}};
        EXPECT_EQ(::utimes(path.c_str(), times), 0);
        return path;
    }
    // On failure the test is marked failed but goes on with id 0, because the fatal ASSERT macros
    // cannot be used in a function that returns a value.
    std::int64_t add(const fs::path& path, std::optional<double> duration = std::nullopt) {
        auto id = library_.add_recording(path, duration);
        EXPECT_TRUE(id.has_value()) << id.error().full();
        return id.value_or(0);
    }
    std::vector<Recording> list() {
        auto r = library_.recordings();
        EXPECT_TRUE(r.has_value()) << r.error().full();
        return r.value_or(std::vector<Recording>{});
    }
    // A missing file reads as an empty string, so comparing with non-empty contents also proves
    // that the file exists.
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The whole row as text, columns joined by "|" in the order id, path, duration, recorded_at,
    // matched_at, folder_id, archived, with NULL spelled out. Comparing it whole also catches a
    // change to a column the test does not name.
    std::string row(std::int64_t id) {
        return db_.rows("SELECT * FROM recordings WHERE id = " + std::to_string(id));
    }

    // The order of these members matters: the library opens a file inside `dir_`, and `db_` opens
    // the path the library reports. Destruction runs backwards, so both connections are closed
    // before `dir_` goes.
    TempDir dir_;
    Library library_;
    RawDb db_;
};

// The modification times decide the order: 3000 is dropped because its file is gone, the two takes
// at 2000 come next, then 1000 and 500. The order of adding differs from this on purpose of the
// check, so insertion order alone would not pass.
TEST_F(Recordings, ListsPresentTakesNewestFirstWithTheirFields) {
    const auto older = add(take("Older set.wav", 1000), 61.5);
    const auto tie_low = add(take("Tie a.wav", 2000));
    const auto tie_high = add(take("Tie b.wav", 2000));
    const auto gone = add(take("Gone.wav", 3000));
    const auto plain = add(take("plain", 500));
    fs::remove(takes() / "Gone.wav");
    const auto folder = library_.create_recording_folder("Fridays");
    ASSERT_TRUE(folder.has_value());
    ASSERT_TRUE(library_.move_recording(older, *folder).has_value());
    ASSERT_TRUE(library_.set_recording_archived(older, true).has_value());
    // Written directly to the table, so that the listing has a match time to return.
    db_.exec("UPDATE recordings SET matched_at = 77 WHERE id = " + std::to_string(older));

    const auto got = list();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].id, tie_high);  // equal times: the higher id first
    EXPECT_EQ(got[1].id, tie_low);
    // Compared as a whole value. The name is derived from the path without its extension, "Older
    // set.wav" giving "Older set", and the time is the file's own modification time.
    EXPECT_EQ(got[2], (Recording{.id = older,
                                 .path = (takes() / "Older set.wav").string(),
                                 .name = "Older set",
                                 .folder_id = *folder,
                                 .archived = true,
                                 .duration = 61.5,
                                 .recorded_at = 1000,
                                 .matched_at = 77,
                                 .tracks = {}}));
    EXPECT_EQ(got[3].id, plain);
    EXPECT_EQ(got[3].name, "plain");
    EXPECT_FALSE(got[3].duration);
    EXPECT_FALSE(got[3].folder_id);

    // The row of the deleted file stays.
    auto id = library_.recording_id(takes() / "Gone.wav");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, gone);
    auto path = library_.recording_path(gone);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, (RecordingPath{(takes() / "Gone.wav").string(), std::nullopt}));
    // An unknown id or path is a successful lookup with an empty result, not an error; `value()`
    // would throw if it were one.
    EXPECT_EQ(library_.recording_path(9999).value(), std::nullopt);
    EXPECT_EQ(library_.recording_id("/nowhere.wav").value(), std::nullopt);

    ASSERT_TRUE(library_.move_recording(older, std::nullopt).has_value());
    ASSERT_TRUE(library_.set_recording_archived(older, false).has_value());
    // `quote` turns a NULL into the text "NULL". Without it the concatenation itself would be NULL
    // and the archived flag would be lost from the result.
    EXPECT_EQ(db_.scalar("SELECT quote(folder_id) || archived FROM recordings WHERE id = " +
                         std::to_string(older)),
              "NULL0");
    // Updates of ids that do not exist change nothing and name the id.
    EXPECT_EQ(library_.move_recording(9999, std::nullopt).error().message(), "no recording 9999");
    EXPECT_EQ(library_.set_recording_archived(9999, true).error().message(), "no recording 9999");
    // Here the recording exists and the folder does not, and the message names the folder.
    EXPECT_EQ(library_.move_recording(older, 9999).error().message(), "no recording folder 9999");
}

// The rows are stored out of time order, with starts at 100, 120 and 10, and two of them belong to
// the same track. The listing has to merge and sort them without relying on their stored
// positions.
TEST_F(Recordings, TracklistsAreTidiedWithDeletedTracksAfterEqualTimes) {
    const auto id = add(take("Set.wav"));
    const auto track = testing::add_track(db_, "/m/a.mp3");
    const std::string r = std::to_string(id), t = std::to_string(track);
    db_.exec(
        "INSERT INTO recording_tracks VALUES "
        "(" +
        r +
        ", 0, NULL, 100, 200, NULL, NULL, NULL, 5), "
        "(" +
        r + ", 1, " + t +
        ", 120, 300, 100, 1.02, 30.5, 40), "
        "(" +
        r + ", 2, " + t + ", 10, 90, NULL, NULL, NULL, NULL)");
    // The known track's pieces run from 10 to 90 and from 120 to 300, and become one entry from 10
    // to 300, although the unknown piece at 100 to 200 lies across the gap. That entry starts
    // first, so it comes before the unknown one. The earlier piece has no offset, and the entry
    // shows 0.0. The speed passes through a float on its way, hence the cast: 1.02 as a double
    // would not compare equal.
    const auto got = list();
    ASSERT_EQ(got.size(), 1u);
    // The two pieces of the known track are tidied into one entry: the first piece's start and
    // offset, the later end, the strong time that exists, the speed of the stronger piece.
    const std::vector<RecordingTrack> expected = {
        {track, 10, 100.0, 300, static_cast<double>(1.02f), 0.0},
        {std::nullopt, 100, std::nullopt, 200, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(got[0].tracks, expected);
    // Removing the recording takes its tracklist along and leaves the file.
    auto removed = library_.remove_recording(id);
    ASSERT_TRUE(removed.has_value()) << removed.error().full();
    EXPECT_EQ(*removed, (takes() / "Set.wav").string());
    EXPECT_TRUE(fs::exists(takes() / "Set.wav"));
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM recording_tracks"), "0");
    EXPECT_TRUE(list().empty());

    // A second removal finds no row and reports the database's own message, unlike the "no
    // recording" wording of the move and archive calls.
    auto again = library_.remove_recording(id);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "query returned no rows");
}

TEST_F(Recordings, AddingAgainKeepsTheRowAndCoalescesTheDuration) {
    const auto path = take("Set.wav", 1234);
    const auto id = add(path, 10.0);
    EXPECT_EQ(row(id), std::to_string(id) + "|" + path.string() + "|10.0|1234|NULL|NULL|0");
    // Sets columns that adding does not supply. If adding again replaced the row instead of
    // updating it, these values would be lost and the comparisons below would fail.
    db_.exec("UPDATE recordings SET matched_at = 5, archived = 1");

    // The file changes; the catalogue keeps its first recorded time.
    take("Set.wav", 9999);
    // Without a duration the stored 10.0 stays; the next call brings 20.5 and replaces it. The id
    // is the same each time.
    EXPECT_EQ(add(path), id);
    EXPECT_EQ(row(id), std::to_string(id) + "|" + path.string() + "|10.0|1234|5|NULL|1");
    EXPECT_EQ(add(path, 20.5), id);
    EXPECT_EQ(row(id), std::to_string(id) + "|" + path.string() + "|20.5|1234|5|NULL|1");
    EXPECT_EQ(add(path, std::numeric_limits<double>::infinity()), id);  // no duration
    EXPECT_EQ(db_.scalar("SELECT duration FROM recordings"), "20.5");

    // A file that cannot be read is recorded now.
    const auto before = lumbra_common::now_unix();
    const auto absent = add(takes() / "absent.wav");
    const auto at = std::stoll(
        db_.scalar("SELECT recorded_at FROM recordings WHERE id = " + std::to_string(absent)));
    // The exact second is not known, so the stored time is held between clock readings taken
    // before and after the call.
    EXPECT_GE(at, before);
    EXPECT_LE(at, lumbra_common::now_unix());
}

// Registering differs from adding: a path already in the catalogue is skipped altogether, so its
// duration, time and archived flag stay as they are. The result counts new rows only, here 2 of
// the 3 paths.
TEST_F(Recordings, RegisteringAFolderAddsOnlyWhatIsNewAndKeepsWhatIsKnown) {
    const auto known = take("Known.wav", 1111);
    const auto id = add(known, 42.0);
    db_.exec("UPDATE recordings SET archived = 1");
    const std::vector<fs::path> folder = {known, take("a.wav", 2222), take("b.wav", 3333)};
    auto added = library_.register_recordings(folder);
    ASSERT_TRUE(added) << added.error().full();
    EXPECT_EQ(*added, 2u);
    EXPECT_EQ(row(id), std::to_string(id) + "|" + known.string() + "|42.0|1111|NULL|NULL|1");
    EXPECT_EQ(db_.rows("SELECT path, duration, recorded_at FROM recordings WHERE id <> " +
                       std::to_string(id) + " ORDER BY path"),
              (takes() / "a.wav").string() + "|NULL|2222\n" + (takes() / "b.wav").string() +
                  "|NULL|3333");
    // A second look finds nothing new.
    EXPECT_EQ(library_.register_recordings(folder).value_or(99), 0u);
    EXPECT_EQ(library_.register_recordings({}).value_or(99), 0u);
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM recordings"), "3");
}

TEST_F(Recordings, RenameKeepsFolderAndExtensionAndRefusesWhatItCannotDoSafely) {
    struct Case {
        const char* file;    // the take's current file name
        const char* name;    // the name asked for
        const char* result;  // the new file name, or the error with "{}" for the target path
        bool ok;
    };
    // Surrounding blanks are removed, so "  Saturday \t" gives "Saturday.wav", and a name made
    // only of blanks, the wide space U+3000 included, is refused like an empty one. The file keeps
    // its own extension, and one without an extension gains "wav": asking for "Set" on the file
    // "Set" therefore does rename it.
    const Case cases[] = {
        {"Friday set.wav", "  Saturday \t", "Saturday.wav", true},
        {"Set", "Set", "Set.wav", true},  // no extension: "wav"
        {"Mix.flac", "Mix 2", "Mix 2.flac", true},
        {"Same.wav", "Same", "Same.wav", true},  // the current name: nothing happens
        {"a.wav", "b/c", "not a usable file name", false},
        {"a.wav", "b:c", "not a usable file name", false},
        {"a.wav", ".hidden", "not a usable file name", false},
        {"a.wav", " \u3000 ", "not a usable file name", false},
        {"a.wav", "", "not a usable file name", false},
        {"a.wav", "Taken", "{} already exists", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " -> '" + c.name + "'");
        // Every case starts from an empty folder and table. Several reuse the same file name, and
        // leftovers of an earlier case could cause a false "already exists".
        fs::remove_all(takes());
        fs::create_directories(takes());
        db_.exec("DELETE FROM recordings");
        // The contents carry the original file name, so the checks below can tell which file ended
        // up where.
        const auto old_path = take(c.file, 1000, "audio of " + std::string(c.file));
        // This file is on disk but not in the catalogue, so the refusal for "Taken" has to come
        // from looking at the folder, not at the rows.
        take("Taken.wav", 1000, "another take");
        const auto id = add(old_path);
        const std::string before = row(id);

        auto renamed = library_.rename_recording(id, c.name);
        if (c.ok) {
            ASSERT_TRUE(renamed.has_value()) << renamed.error().full();
            const auto expected = takes() / c.result;
            EXPECT_EQ(*renamed, expected);
            EXPECT_EQ(read(expected), "audio of " + std::string(c.file));
            // When the current name is asked for, old and new path are the same and the file must
            // still be there.
            if (expected != old_path) {
                EXPECT_FALSE(fs::exists(old_path));
            }
            EXPECT_EQ(db_.scalar("SELECT path FROM recordings WHERE id = " + std::to_string(id)),
                      expected.string());
        } else {
            ASSERT_FALSE(renamed.has_value());
            std::string message = c.result;
            if (const auto at = message.find("{}"); at != std::string::npos) {
                message.replace(at, 2, (takes() / "Taken.wav").string());
            }
            EXPECT_EQ(renamed.error().message(), message);
            // After a refusal the take, the file in its way and the complete row must all be as
            // they were.
            EXPECT_EQ(read(old_path), "audio of " + std::string(c.file));
            EXPECT_EQ(read(takes() / "Taken.wav"), "another take");
            EXPECT_EQ(row(id), before);
        }
    }
    auto unknown = library_.rename_recording(9999, "Name");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(), "no recording 9999");
}

TEST_F(Recordings, RenameNeverReplacesWhatAppearsAtTheTarget) {
    // A dangling link passes the existence test (its target does not exist) but is an entry
    // of its own: the rename must refuse it rather than replace it.
    const auto id = add(take("Set.wav"));
    fs::create_symlink(takes() / "nowhere", takes() / "Other.wav");
    auto renamed = library_.rename_recording(id, "Other");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error().message(), (takes() / "Other.wav").string() + " already exists");
    // `is_symlink` looks at the entry itself. `exists` would follow the link and answer false
    // although the entry is still there.
    EXPECT_TRUE(fs::is_symlink(takes() / "Other.wav"));
    EXPECT_TRUE(fs::exists(takes() / "Set.wav"));

    // A file system error is passed on and nothing changes.
    fs::remove(takes() / "Set.wav");
    // The row still names the deleted file, so the request is valid for the catalogue and fails
    // only at the file system.
    renamed = library_.rename_recording(id, "Else");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error().message(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(takes() / "Else.wav"));
}

// The trigger fires only for updates of `path`, which makes the catalogue's half of the rename
// fail on demand. Afterwards the take must be under its old name with its contents, nothing may
// remain under the new one, and the row must still hold the old path, so that disk and catalogue
// agree.
TEST_F(Recordings, RenameGivesTheFileItsNameBackWhenTheRowCannotChange) {
    const auto path = take("Set.wav", 1000, "the take");
    const auto id = add(path);
    db_.exec(
        "CREATE TRIGGER no_path BEFORE UPDATE OF path ON recordings "
        "BEGIN SELECT RAISE(ABORT, 'row is locked'); END");
    auto renamed = library_.rename_recording(id, "New");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error().message(), "row is locked");
    EXPECT_EQ(read(path), "the take");
    EXPECT_FALSE(fs::exists(takes() / "New.wav"));
    EXPECT_EQ(db_.scalar("SELECT path FROM recordings"), path.string());
}

TEST_F(Recordings, FoldersAreListedWithoutRegardToCaseAndDeletedInOneTransaction) {
    auto beta = library_.create_recording_folder("beta");
    auto alpha = library_.create_recording_folder("  Alpha ");  // stored unchanged
    auto gamma = library_.create_recording_folder("Gamma");
    ASSERT_TRUE(beta && alpha && gamma);
    auto folders = library_.recording_folders();
    ASSERT_TRUE(folders.has_value());
    // "beta" before "Gamma" is what shows that case is ignored, since by byte value a capital G
    // sorts before a small b. "  Alpha " keeps its blanks and comes first either way.
    EXPECT_EQ(*folders, (std::vector<RecordingFolder>{
                            {*alpha, "  Alpha "}, {*beta, "beta"}, {*gamma, "Gamma"}}));
    // Only the name changes; the id in `beta` stays valid and is used for the same folder below.
    ASSERT_TRUE(library_.rename_recording_folder(*beta, "Delta").has_value());
    EXPECT_EQ(library_.rename_recording_folder(9999, "x").error().message(),
              "no recording folder 9999");
    EXPECT_EQ(library_.delete_recording_folder(9999).error().message(), "no recording folder 9999");
    EXPECT_EQ(db_.scalar("SELECT name FROM recording_folders WHERE id = " + std::to_string(*beta)),
              "Delta");

    const auto in_beta = add(take("a.wav"));
    const auto in_gamma = add(take("b.wav"));
    ASSERT_TRUE(library_.move_recording(in_beta, *beta).has_value());
    ASSERT_TRUE(library_.move_recording(in_gamma, *gamma).has_value());

    // A failure of the delete rolls the moved recordings back into their folder.
    db_.exec(
        "CREATE TRIGGER keep BEFORE DELETE ON recording_folders "
        "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    // Deleting a folder takes two steps, clearing it from its recordings and deleting its row, and
    // the trigger stops the second. Had the first been committed by itself, the recording would
    // show NULL here and not its folder.
    auto r = library_.delete_recording_folder(*beta);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "kept");
    EXPECT_EQ(db_.scalar("SELECT folder_id FROM recordings WHERE id = " + std::to_string(in_beta)),
              std::to_string(*beta));
    // The trigger has to go first, or the real delete below would be refused as well.
    db_.exec("DROP TRIGGER keep");

    ASSERT_TRUE(library_.delete_recording_folder(*beta).has_value());
    // The recordings themselves survive the delete. Only the one in the deleted folder loses its
    // folder; the one in "Gamma" keeps it.
    EXPECT_EQ(db_.rows("SELECT id, quote(folder_id) FROM recordings ORDER BY id"),
              std::to_string(in_beta) + "|NULL\n" + std::to_string(in_gamma) + "|" +
                  std::to_string(*gamma));
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM recording_folders"), "2");
}

}  // namespace
}  // namespace lumbra_library
