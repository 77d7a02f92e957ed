/*
 * Checks how a library handle stores crates and lists them back: the JSON forms a timeline clip is
 * decoded from, then names, folders, sections, membership, timeline order and deletion. The
 * fixture opens a library on a file in a temporary directory and a raw SQLite connection on the
 * same file. Tests act through the library and look at the tables through the raw connection, or
 * use it to plant rows such as sections and imported crates. Tracks have to be inserted before
 * they are put in a crate, because the library refuses an unknown track id.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lumbra_library/library.hpp"
#include "test_db.hpp"

namespace lumbra_library {
namespace {

using testing::RawDb;
using testing::TempDir;

// The text is parsed first and decoded second, so these cases test which JSON types and shapes are
// taken, not JSON syntax. A clip is either an object with named fields or an array in field order.
// The object may leave mixBars out and may hold unknown fields; the array needs exactly two
// elements, so a clip without a mix length is [5, null] there and not [5].
TEST(TimelineClipJson, AcceptedAndRefusedForms) {
    struct Case {
        const char* json;
        std::optional<TimelineClip> clip;  // none: refused
        const char* error = "";            // a part of the refusal's text
    };
    // Both ends of the 64-bit range are tried together with the number just past them:
    // 9223372036854775807 is taken, 9223372036854775808 is refused. 5.0 and 5e0 are refused
    // although their value is whole, because the parser hands them over as floating point.
    const Case cases[] = {
        {R"({"trackId": 5})", TimelineClip{5, std::nullopt}},
        {R"({"trackId": 5, "mixBars": 16})", TimelineClip{5, 16.0}},
        {R"({"mixBars": 8.5, "trackId": -3, "other": "x"})", TimelineClip{-3, 8.5}},
        {R"({"trackId": 5, "mixBars": null})", TimelineClip{5, std::nullopt}},
        {R"([5, null])", TimelineClip{5, std::nullopt}},
        {R"([5, 24])", TimelineClip{5, 24.0}},
        {R"({"trackId": 9223372036854775807})", TimelineClip{INT64_MAX, std::nullopt}},
        {R"({"trackId": -9223372036854775808})", TimelineClip{INT64_MIN, std::nullopt}},
        {R"({"trackId": 5.0})", std::nullopt, "invalid type: floating point `5.0`, expected i64"},
        {R"({"trackId": 5e0})", std::nullopt, "expected i64"},
        {R"({"trackId": 9223372036854775808})", std::nullopt,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"trackId": -9223372036854775809})", std::nullopt, "expected i64"},
        {R"({"trackId": "5"})", std::nullopt, "invalid type: string \"5\", expected i64"},
        {R"({"trackId": 5, "mixBars": "16"})", std::nullopt, "expected f64"},
        {R"({"mixBars": 16})", std::nullopt, "missing field `trackId`"},
        {R"([5])", std::nullopt, "invalid length 1, expected struct TimelineClip with 2 elements"},
        {R"([])", std::nullopt, "struct TimelineClip with 2 elements"},
        {R"([5, 16, 1])", std::nullopt, "invalid length 3, expected fewer elements in array"},
        {R"([5.5, 16])", std::nullopt, "expected i64"},
        {R"(5)", std::nullopt, "invalid type: integer `5`, expected struct TimelineClip"},
        {R"("clip")", std::nullopt, "expected struct TimelineClip"},
        {R"(null)", std::nullopt, "invalid type: null, expected struct TimelineClip"},
    };
    for (const Case& c : cases) {
        // The cases share the same assertion lines, so without the trace a failure would not show
        // which JSON text caused it.
        SCOPED_TRACE(c.json);
        auto clip = decode_timeline_clip(nlohmann::json::parse(c.json));
        if (c.clip) {
            // The streamed error is evaluated only when the assertion fails, that is, when there
            // is an error to read.
            ASSERT_TRUE(clip.has_value()) << clip.error().message();
            EXPECT_EQ(*clip, *c.clip);
        } else {
            ASSERT_FALSE(clip.has_value());
            // The expected text is searched for as a part, so a case may give just the piece that
            // matters to it.
            EXPECT_NE(clip.error().message().find(c.error), std::string::npos)
                << clip.error().message();
        }
    }
}

class Crates : public ::testing::Test {
  protected:
    Crates() : library_(testing::open_or_die(dir_.path() / "library.db")), db_(library_.path()) {}

    std::int64_t add(const std::string& path) { return testing::add_track(db_, path); }
    // The name is pasted between single quotes, so it must not contain one itself.
    std::int64_t add_section(std::int64_t crate_id, const std::string& name, int position) {
        db_.exec("INSERT INTO crate_sections (crate_id, name, position) VALUES (" +
                 std::to_string(crate_id) + ", '" + name + "', " + std::to_string(position) + ")");
        // SQLite keeps this id per connection, so it has to be read from the connection that did
        // the insert, before that connection inserts anything else.
        return sqlite3_last_insert_rowid(db_.get());
    }
    // Goes through the full listing and picks one entry, so what a test sees is what a caller of
    // crates() would get. An id that is not listed records a failure and gives an empty crate, and
    // the test runs on.
    Crate crate(std::int64_t id) {
        auto crates = library_.crates();
        EXPECT_TRUE(crates.has_value()) << crates.error().full();
        for (Crate& c : *crates) {
            if (c.id == id) return c;
        }
        ADD_FAILURE() << "no crate " << id;
        return {};
    }
    // (track, position, section, timeline place, mix length) of every member, by track id.
    std::string members(std::int64_t crate_id) {
        // Columns come back joined by '|' and rows by a newline, with NULL spelled out. Sorting by
        // track id instead of position keeps the lines in place when the order in the crate
        // changes, so two snapshots can be compared as plain strings.
        return db_.rows(
            "SELECT track_id, position, section_id, timeline_pos, mix_bars FROM crate_tracks "
            "WHERE crate_id = " +
            std::to_string(crate_id) + " ORDER BY track_id");
    }
    // A fatal assertion leaves only this helper: the failure is recorded, but the calling test
    // goes on with its next line.
    void ok(const Result<void>& r) { ASSERT_TRUE(r.has_value()) << r.error().full(); }

    // The order of these members matters. They are built from top to bottom, and db_ asks library_
    // for its path; they are destroyed from bottom to top, so both connections close before the
    // directory object goes.
    TempDir dir_;
    Library library_;
    RawDb db_;
};

TEST_F(Crates, CreateRenameArchiveAndList) {
    EXPECT_EQ(library_.crates().value(), std::vector<Crate>{});

    // Trimming covers Unicode blanks as well as ASCII ones: the ideographic space U+3000 at the
    // end goes too, while the space inside "Warm up" stays.
    const auto a = library_.create_crate(" \tWarm up\u3000 ").value();
    const auto b = library_.create_crate("   ").value();  // same second: listed by id
    ASSERT_LT(a, b);
    ok(library_.rename_crate(b, "\nPeak time "));
    ok(library_.set_crate_archived(a, true));
    // An unknown id changes nothing and is named.
    EXPECT_EQ(library_.rename_crate(999, "nobody").error().message(), "no crate 999");
    EXPECT_EQ(library_.set_crate_archived(999, true).error().message(), "no crate 999");

    auto crates = library_.crates().value();
    ASSERT_EQ(crates.size(), 2u);
    EXPECT_EQ(crates[0].id, a);
    EXPECT_EQ(crates[0].name, "Warm up");
    EXPECT_TRUE(crates[0].archived);
    EXPECT_EQ(crates[0].source_path, std::nullopt);
    EXPECT_EQ(crates[0].folder_id, std::nullopt);
    EXPECT_EQ(crates[1].name, "Peak time");
    EXPECT_FALSE(crates[1].archived);
    // Read from the table, this shows that the trimmed name is what gets stored, and that trimming
    // is not left to the listing.
    EXPECT_EQ(db_.rows("SELECT name FROM crates WHERE id = " + std::to_string(b)), "Peak time");

    // An older crate is listed first whatever its id.
    db_.exec("UPDATE crates SET created_at = 0 WHERE id = " + std::to_string(b));
    EXPECT_EQ(library_.crates().value()[0].id, b);
}

TEST_F(Crates, FoldersSortCaseInsensitivelyThenByIdAndReleaseTheirCrates) {
    const auto beta = library_.create_folder("beta").value();
    const auto upper = library_.create_folder(" Alpha ").value();
    const auto lower = library_.create_folder("alpha").value();
    // "Alpha" and "alpha" are equal without case, so the lower id decides and the one created
    // first leads. Order of creation alone would have put "beta" in front.
    EXPECT_EQ(library_.folders().value(),
              (std::vector<Folder>{{upper, "Alpha"}, {lower, "alpha"}, {beta, "beta"}}));
    ok(library_.rename_folder(beta, "  Beats\t"));
    // The place tells the two ways of sorting apart: by bytes, "Beats" would come before "alpha"
    // and stand at index 1, but without case it stays last.
    EXPECT_EQ(library_.folders().value()[2], (Folder{beta, "Beats"}));

    const auto one = library_.create_crate("one").value();
    const auto two = library_.create_crate("two").value();
    ok(library_.move_crate(one, beta));
    ok(library_.move_crate(two, beta));
    EXPECT_EQ(crate(one).folder_id, beta);
    ok(library_.move_crate(two, std::nullopt));
    EXPECT_EQ(crate(two).folder_id, std::nullopt);
    // Puts the second crate back, so that the folder holds two crates when it is deleted below.
    ok(library_.move_crate(two, beta));

    auto bad = library_.move_crate(one, 999);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "no folder 999");
    // The refused move must not have taken the crate out of the folder it was in.
    EXPECT_EQ(crate(one).folder_id, beta);

    // Deleting a folder keeps its crates: they lose their folder and nothing else.
    ok(library_.delete_folder(beta));
    EXPECT_EQ(crate(one).folder_id, std::nullopt);
    EXPECT_EQ(crate(two).folder_id, std::nullopt);
    EXPECT_EQ(crate(one).name, "one");
    EXPECT_EQ(library_.folders().value().size(), 2u);
}

TEST_F(Crates, ListingSplitsMembersIntoSectionsAndLoose) {
    const auto c = library_.create_crate("set").value();
    const auto other = library_.create_crate("other").value();
    const auto late = add_section(c, "Late", 5);
    const auto early = add_section(c, "Early", 1);
    const auto foreign = add_section(other, "Foreign", 0);
    const auto t1 = add("/m/1.mp3"), t2 = add("/m/2.mp3"), t3 = add("/m/3.mp3"),
               t4 = add("/m/4.mp3"), t5 = add("/m/5.mp3");
    db_.exec("UPDATE tracks SET missing = 1 WHERE id = " + std::to_string(t5));
    // The section is carried as text so that the word NULL can go into the SQL in the same way as
    // an id.
    for (auto [track, section, position] :
         std::vector<std::tuple<std::int64_t, std::string, int>>{{t1, std::to_string(late), 3},
                                                                 {t2, "NULL", 1},
                                                                 {t3, std::to_string(early), 2},
                                                                 {t4, std::to_string(foreign), 0},
                                                                 {t5, std::to_string(late), 4}}) {
        db_.exec(
            "INSERT INTO crate_tracks (crate_id, section_id, track_id, position, added_at) "
            "VALUES (" +
            std::to_string(c) + ", " + section + ", " + std::to_string(track) + ", " +
            std::to_string(position) + ", 0)");
    }

    const Crate listed = crate(c);
    // Sections follow their position, not their id: "Early" at 1 comes before "Late" at 5, though
    // "Late" was created first. Inside "Late" the tracks follow their crate positions, 3 before 4.
    EXPECT_EQ(listed.sections,
              (std::vector<Section>{{early, "Early", {t3}}, {late, "Late", {t1, t5}}}));
    // A section of another crate counts as loose; missing tracks are still listed.
    EXPECT_EQ(listed.loose, (std::vector<std::int64_t>{t4, t2}));
    // The row that names this section belongs to the first crate, so it must not show up as a
    // member here.
    EXPECT_EQ(crate(other).sections, (std::vector<Section>{{foreign, "Foreign", {}}}));
}

TEST_F(Crates, MembershipMovesBetweenSectionsWithoutLosingPlace) {
    const auto c = library_.create_crate("set").value();
    const auto s = add_section(c, "House", 0);
    const auto a = add("/m/a.mp3"), b = add("/m/b.mp3"), d = add("/m/d.mp3");
    ok(library_.set_membership(a, c, std::nullopt, true));
    ok(library_.set_membership(b, c, s, true));
    ok(library_.set_membership(d, c, std::nullopt, true));
    // Crate positions are now a 0, b 1, d 2, and timeline places d 0, a 1, b 2. The two orders
    // differ on purpose, so that mixing them up would show.
    ok(library_.set_timeline(c, {{d, 8.0}, {a, std::nullopt}, {b, 16.0}}));
    const std::string before = members(c);

    ok(library_.set_membership(a, c, s, true));  // loose into the section
    // Track a comes before b because it kept crate position 0; a move that appended to the section
    // would give b, a.
    EXPECT_EQ(crate(c).sections[0].track_ids, (std::vector<std::int64_t>{a, b}));
    EXPECT_EQ(crate(c).loose, (std::vector<std::int64_t>{d}));
    ok(library_.set_membership(b, c, std::nullopt, true));  // back to loose
    EXPECT_EQ(crate(c).loose, (std::vector<std::int64_t>{b, d}));
    ok(library_.set_membership(a, c, std::nullopt, true));
    ok(library_.set_membership(b, c, s, true));
    EXPECT_EQ(members(c), before);  // positions, timeline places and mix lengths all kept
    EXPECT_EQ(crate(c).loose, (std::vector<std::int64_t>{a, d}));

    // Leaving the crate leaves the timeline too, with a gap where it stood.
    ok(library_.set_membership(a, c, s, false));
    // The list closes the gap that the stored places 0 and 2 still show.
    EXPECT_EQ(crate(c).timeline, (std::vector<TimelineClip>{{d, 8.0}, {b, 16.0}}));
    EXPECT_EQ(db_.rows("SELECT timeline_pos FROM crate_tracks ORDER BY timeline_pos"), "0\n2");
    ok(library_.set_membership(a, c, std::nullopt, false));  // not a member: nothing to do

    // A rejoining track goes to the end of the crate order.
    ok(library_.set_membership(a, c, std::nullopt, true));
    // Positions 1 and 2 are in use, so the new one is the highest plus one. Counting the two
    // members would give 2, which d already holds.
    EXPECT_EQ(db_.scalar("SELECT position FROM crate_tracks WHERE track_id = " + std::to_string(a)),
              "3");

    // Each case has one unknown id and is otherwise valid, so the message can only come from that
    // id. A section is looked up within the crate, hence both numbers in the last text.
    for (auto [track, crate_id, section, error] : std::vector<
             std::tuple<std::int64_t, std::int64_t, std::optional<std::int64_t>, std::string>>{
             {999, c, std::nullopt, "no track 999"},
             {a, 999, std::nullopt, "no crate 999"},
             {b, c, 999, "no section 999 in crate " + std::to_string(c)}}) {
        auto r = library_.set_membership(track, crate_id, section, true);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), error);
    }
}

TEST_F(Crates, SetTimelineReplacesTheRunningOrder) {
    const auto c = library_.create_crate("set").value();
    const auto a = add("/m/a.mp3"), b = add("/m/b.mp3"), d = add("/m/d.mp3"), e = add("/m/e.mp3");
    ok(library_.set_membership(a, c, std::nullopt, true));
    ok(library_.set_membership(e, c, std::nullopt, true));
    // Puts e on the timeline first, so that the next call has an old entry to clear.
    ok(library_.set_timeline(c, {{e, 4.0}}));

    // A twice, and B and D, not members, D twice: each joins once, loose, at the end.
    ok(library_.set_timeline(
        c, {{a, std::nullopt}, {b, 8.0}, {a, 16.0}, {d, std::nullopt}, {d, 32.0}}));
    EXPECT_EQ(crate(c).timeline, (std::vector<TimelineClip>{{b, 8.0}, {a, 16.0}, {d, 32.0}}));
    EXPECT_EQ(crate(c).loose, (std::vector<std::int64_t>{a, e, b, d}));
    // The stored place is the index of a track's last clip in the list given. Track a stands at 0
    // and 2 and gets 2 with 16 bars, b gets 1, d stands at 3 and 4 and gets 4. Track e is off the
    // timeline but still a member at position 1.
    EXPECT_EQ(members(c), std::to_string(a) + "|0|NULL|2|16.0\n" + std::to_string(b) +
                              "|2|NULL|1|8.0\n" + std::to_string(d) + "|3|NULL|4|32.0\n" +
                              std::to_string(e) + "|1|NULL|NULL|NULL");

    // An unknown track fails, named, and leaves everything as it was.
    const std::string before = members(c);
    // The valid clip comes first, so a call that wrote as it went would already have moved e
    // before reaching the unknown track.
    auto r = library_.set_timeline(c, {{e, 1.0}, {999, std::nullopt}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "no track 999");
    EXPECT_EQ(members(c), before);
    auto unknown_crate = library_.set_timeline(999, {{a, std::nullopt}});
    ASSERT_FALSE(unknown_crate.has_value());
    EXPECT_EQ(unknown_crate.error().message(), "no crate 999");

    ok(library_.set_timeline(c, {}));  // only clears the timeline
    EXPECT_EQ(crate(c).timeline, std::vector<TimelineClip>{});
    EXPECT_EQ(crate(c).loose.size(), 4u);
}

TEST_F(Crates, DeletingAnImportedCrateRemembersItsSetFolder) {
    db_.exec(
        "INSERT INTO crates (name, source_path, created_at) VALUES ('Imported', '/m/sets/a', 0)");
    const auto imported = sqlite3_last_insert_rowid(db_.get());
    const auto section = add_section(imported, "S", 0);
    // The section gets a folder of its own, so the check after the delete can show that only the
    // crate's folder is remembered.
    db_.exec("UPDATE crate_sections SET source_path = '/m/sets/a/s' WHERE id = " +
             std::to_string(section));
    const auto t = add("/m/sets/a/s/t.mp3");
    ok(library_.set_membership(t, imported, section, true));
    const auto by_hand = library_.create_crate("By hand").value();
    ok(library_.set_membership(t, by_hand, std::nullopt, true));

    ok(library_.delete_crate(by_hand));
    // A crate without a source path leaves nothing to remember.
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM ignored_set_folders"), "0");

    // Held back by a failing delete: nothing is remembered either.
    db_.exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON crates BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    auto refused = library_.delete_crate(imported);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "refused");
    // Remembering the folder and deleting the crate have to succeed or fail together. Otherwise a
    // refused delete would leave the folder ignored while its crate still exists.
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM ignored_set_folders"), "0");
    db_.exec("DROP TRIGGER refuse");

    ok(library_.delete_crate(imported));
    EXPECT_EQ(db_.rows("SELECT source_path FROM ignored_set_folders"), "/m/sets/a");
    // Sections and memberships go with their crate; a row left behind would point to a crate that
    // is gone.
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM crate_sections"), "0");
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM crate_tracks"), "0");
    EXPECT_EQ(library_.crates().value(), std::vector<Crate>{});

    // A second crate from the same folder (made before the first was deleted) adds nothing new.
    db_.exec("INSERT INTO crates (name, source_path, created_at) VALUES ('Again', '/m/sets/a', 0)");
    ok(library_.delete_crate(sqlite3_last_insert_rowid(db_.get())));
    EXPECT_EQ(db_.rows("SELECT source_path FROM ignored_set_folders"), "/m/sets/a");
    EXPECT_EQ(library_.delete_crate(999).error().message(), "no crate 999");
}

}  // namespace
}  // namespace lumbra_library
