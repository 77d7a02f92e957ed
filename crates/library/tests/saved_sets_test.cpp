/*
 * Saves, lists, changes and deletes sets through a Library, then checks both what it returns and
 * the rows it leaves behind. A second, raw connection to the same database file reads the tables
 * directly and makes changes that don't go through the Library, such as backdating a set or
 * deleting a track. The fixture gives each test a fresh database with two tracks, whose ids the
 * clips refer to.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumbra_library/library.hpp"
#include "test_db.hpp"

namespace lumbra_library {
namespace {

using testing::RawDb;
using testing::TempDir;

class SavedSets : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared, so the directory exists before the
    // library opens in it, and the tables exist before the raw connection adds tracks.
    SavedSets()
        : library_(testing::open_or_die(dir_.path() / "library.db")),
          db_(library_.path()),
          a_(testing::add_track(db_, "/m/a.mp3")),
          b_(testing::add_track(db_, "/m/b.mp3")) {}

    // ASSERT_TRUE returns from this helper only: the calling test is marked as failed but runs on.
    void ok(const Result<void>& r) { ASSERT_TRUE(r.has_value()) << r.error().full(); }
    // A failed read is recorded with EXPECT, since ASSERT can't be used in a function that returns
    // a value, and then gives an empty list.
    std::vector<SavedSet> sets() {
        auto sets = library_.saved_sets();
        EXPECT_TRUE(sets.has_value()) << sets.error().full();
        return sets.value_or(std::vector<SavedSet>{});
    }

    TempDir dir_;
    Library library_;
    RawDb db_;
    std::int64_t a_, b_;
};

TEST_F(SavedSets, SaveListRenameAndReplaceClips) {
    EXPECT_EQ(sets(), std::vector<SavedSet>{});

    auto empty = library_.save_set("nothing", std::nullopt, {});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "nothing on the timeline");
    EXPECT_EQ(sets(), std::vector<SavedSet>{});

    const auto crate = library_.create_crate("Friday").value();
    const std::vector<TimelineClip> clips{{a_, std::nullopt}, {b_, 24.0}, {a_, 8.5}};
    const auto first = library_.save_set("  Friday \t", crate, clips).value();
    const auto second = library_.save_set("Loose", std::nullopt, {{b_, std::nullopt}}).value();

    auto listed = sets();
    ASSERT_EQ(listed.size(), 2u);  // same second: by id
    EXPECT_EQ(listed[0].id, first);
    EXPECT_EQ(listed[0].name, "  Friday \t");  // names are kept as given
    EXPECT_EQ(listed[0].crate_id, crate);
    EXPECT_EQ(listed[0].clips, clips);
    EXPECT_GT(listed[0].created_at, 0);
    // The creation time can't be known beforehand, so the expected value borrows it from the
    // listed set.
    EXPECT_EQ(
        listed[1],
        (SavedSet{second, "Loose", std::nullopt, listed[1].created_at, {{b_, std::nullopt}}}));
    // Positions count from 0 in clip order, and a clip without mix_bars is stored as NULL, not as
    // 0.
    EXPECT_EQ(db_.rows("SELECT position, track_id, mix_bars FROM saved_set_tracks WHERE set_id = " +
                       std::to_string(first) + " ORDER BY position"),
              "0|" + std::to_string(a_) + "|NULL\n1|" + std::to_string(b_) + "|24.0\n2|" +
                  std::to_string(a_) + "|8.5");

    ok(library_.rename_saved_set(second, " Sunday "));
    EXPECT_EQ(sets()[1].name, " Sunday ");
    // Replacing three clips with one must also remove the old rows: only position 0 remains.
    ok(library_.set_saved_set_clips(first, {{b_, 16.0}}));
    EXPECT_EQ(sets()[0].clips, (std::vector<TimelineClip>{{b_, 16.0}}));
    EXPECT_EQ(
        db_.scalar("SELECT position FROM saved_set_tracks WHERE set_id = " + std::to_string(first)),
        "0");
    // An empty list is accepted here, though save_set refuses one; the set stays, without clips.
    ok(library_.set_saved_set_clips(second, {}));
    EXPECT_EQ(sets()[1].clips, std::vector<TimelineClip>{});

    // An older set is listed first; unknown ids change nothing and are named.
    db_.exec("UPDATE saved_sets SET created_at = 0 WHERE id = " + std::to_string(second));
    EXPECT_EQ(sets()[0].id, second);
    const auto before = sets();
    EXPECT_EQ(library_.rename_saved_set(999, "x").error().message(), "no saved set 999");
    EXPECT_EQ(library_.set_saved_set_clips(999, {}).error().message(), "no saved set 999");
    EXPECT_EQ(library_.delete_saved_set(999).error().message(), "no saved set 999");
    EXPECT_EQ(sets(), before);

    ok(library_.delete_saved_set(first));
    EXPECT_EQ(sets().size(), 1u);
    EXPECT_EQ(
        db_.scalar("SELECT count(*) FROM saved_set_tracks WHERE set_id = " + std::to_string(first)),
        "0");
}

TEST_F(SavedSets, ForeignKeyFailuresWriteNothing) {
    const auto id = library_.save_set("kept", std::nullopt, {{a_, 4.0}, {b_, 8.0}}).value();
    const std::string before = db_.rows("SELECT * FROM saved_set_tracks");

    struct Case {
        const char* what;
        Result<void> result;
        const char* error;
    };
    // The valid clip comes before the unknown one, so a save that kept the clips written before
    // the failure would leave a row behind.
    auto unknown_track = library_.save_set("x", std::nullopt, {{a_, std::nullopt}, {999, 1.0}});
    auto unknown_crate = library_.save_set("x", 999, {{a_, std::nullopt}});
    // save_set returns an id, so its error is moved into a Result without a value to fit the
    // table. An unexpected success becomes a plain success, which the check below rejects.
    const Case cases[] = {
        {"save_set, unknown track",
         unknown_track ? Result<void>() : std::unexpected(unknown_track.error()), "no track 999"},
        {"save_set, unknown crate",
         unknown_crate ? Result<void>() : std::unexpected(unknown_crate.error()), "no crate 999"},
        {"set_saved_set_clips, unknown track",
         library_.set_saved_set_clips(id, {{b_, std::nullopt}, {999, std::nullopt}}),
         "no track 999"},
        {"set_saved_set_clips, unknown set", library_.set_saved_set_clips(999, {{a_, 1.0}}),
         "no saved set 999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(c.result.error().message(), c.error);
    }
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM saved_sets"), "1");
    EXPECT_EQ(db_.rows("SELECT * FROM saved_set_tracks"), before);
}

TEST_F(SavedSets, OutliveTheirCrateButNotTheirTracks) {
    const auto crate = library_.create_crate("Friday").value();
    ok(library_.set_timeline(crate, {{a_, 16.0}, {b_, std::nullopt}}));
    const auto id =
        library_.save_set("Friday", crate, library_.crates().value()[0].timeline).value();

    ok(library_.set_timeline(crate, {}));  // the crate's later changes never reach the set
    ok(library_.delete_crate(crate));
    auto listed = sets();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].crate_id, std::nullopt);
    EXPECT_EQ(listed[0].clips, (std::vector<TimelineClip>{{a_, 16.0}, {b_, std::nullopt}}));

    // A deleted track takes its clips with it; the rest keep their order, gaps and all.
    ok(library_.set_saved_set_clips(id, {{a_, 1.0}, {b_, 2.0}, {a_, 3.0}, {b_, 4.0}}));
    // The cascade depends on foreign keys being enforced on the connection that deletes, here the
    // raw one. The clips sat at positions 0 to 3: 0 and 2 go, while 1 and 3 keep their numbers.
    db_.exec("DELETE FROM tracks WHERE id = " + std::to_string(a_));
    EXPECT_EQ(sets()[0].clips, (std::vector<TimelineClip>{{b_, 2.0}, {b_, 4.0}}));
    EXPECT_EQ(db_.rows("SELECT position FROM saved_set_tracks ORDER BY position"), "1\n3");
}

}  // namespace
}  // namespace lumbra_library
