#include <gtest/gtest.h>

#include "lumbra_library/library.hpp"
#include "test_db.hpp"

namespace lumbra_library {
namespace {

using testing::RawDb;
using testing::TempDir;

class Tracks : public ::testing::Test {
  protected:
    Tracks() : library_(testing::open_or_die(dir_.path() / "library.db")), db_(library_.path()) {}

    std::int64_t add(const std::string& path, std::int64_t added_at = 1) {
        return testing::add_track(db_, path, added_at);
    }
    void analyse(std::int64_t id, int version, double bpm = 124) {
        db_.exec(
            "INSERT OR REPLACE INTO analysis (track_id, version, duration, bpm, "
            "bpm_confidence, key, key_confidence, key_clarity, grid_stability, "
            "first_downbeat, lufs, peaks, analyzed_at, envelope, brightness, onset_rate, "
            "cutoff_hz) VALUES (" +
            std::to_string(id) + ", " + std::to_string(version) + ", 200.5, " +
            std::to_string(bpm) +
            ", 0.9, '8A', 0.7, 0.6, 0.5, 0.25, -8.5, "
            "x'0102', 9, x'03', 2500, 3.5, 19000)");
    }
    std::string column(std::int64_t id, const std::string& expr) {
        return db_.scalar("SELECT " + expr + " FROM tracks WHERE id = " + std::to_string(id));
    }

    TempDir dir_;
    Library library_;
    RawDb db_;
};

TEST_F(Tracks, ListsEveryTrackWithItsCurrentAnalysisAndEmbedding) {
    const auto late = add("/m/b.mp3", 20);
    const auto early_z = add("/m/z.mp3", 10);
    const auto early_a = add("/m/a.mp3", 10);
    analyse(early_a, 3);
    analyse(early_z, 2);  // older analysis version: listed, but not analysed
    db_.exec("INSERT INTO track_tags VALUES (" + std::to_string(early_a) + ", 'techno'), (" +
             std::to_string(early_a) + ", 'acid'), (" + std::to_string(early_a) + ", 'Zed'), (" +
             std::to_string(early_a) + ", 'äöü')");
    db_.exec("INSERT INTO track_styles VALUES (" + std::to_string(early_a) +
             ", 'Electronic---Techno', 1, 0.3), (" + std::to_string(early_a) +
             ", 'Electronic---Acid', 0, 0.6), (" + std::to_string(early_a) +
             ", 'Electronic---Dub', 10, 0.2)");
    db_.exec("INSERT INTO track_embeddings VALUES (" + std::to_string(early_a) +
             ", 'discogs-effnet-bsdynamic-1', 1, x'00', x'00', 0.75, 5.5, 1), (" +
             std::to_string(early_z) +
             ", 'discogs-effnet-bsdynamic-1', 0, x'00', x'00', 0.1, 2, 1)");
    db_.exec(
        "UPDATE tracks SET genre = 'Techno', comment = 'c', tag_bpm = 125.5, tag_key = '9A', "
        "notes = 'n', flag = 'wrong bpm', played_at = 5, cleared_at = 6, rating = 4, "
        "missing = 1, artist = 'Ar' WHERE id = " +
        std::to_string(early_a));

    auto tracks = library_.tracks();
    ASSERT_TRUE(tracks.has_value()) << tracks.error().full();
    ASSERT_EQ(tracks->size(), 3u);
    EXPECT_EQ((*tracks)[0].id, early_a);  // added_at, then path in byte order
    EXPECT_EQ((*tracks)[1].id, early_z);
    EXPECT_EQ((*tracks)[2].id, late);

    const TrackInfo& a = (*tracks)[0];
    TrackInfo expected{.id = early_a,
                       .path = "/m/a.mp3",
                       .size = 10,
                       .title = "t",
                       .artist = "Ar",
                       .genre = "Techno",
                       .comment = "c",
                       .tag_bpm = 125.5,
                       .tag_key = "9A",
                       .notes = "n",
                       .tags = {"Zed", "acid", "techno", "äöü"},
                       .missing = true,
                       .analyzed = true,
                       .duration = 200.5,
                       .bpm = 124,
                       .bpm_confidence = 0.9,
                       .key = "8A",
                       .key_confidence = 0.7,
                       .lufs = -8.5,
                       .brightness = 2500,
                       .onset_rate = 3.5,
                       .cutoff_hz = 19000,
                       .first_downbeat = 0.25,
                       .flag = "wrong bpm",
                       .played = true,
                       .cleared = true,
                       .rating = 4,
                       .styles = {"Electronic---Acid", "Electronic---Techno", "Electronic---Dub"},
                       .bright = 0.75,
                       .arousal = 5.5};
    EXPECT_EQ(a, expected);

    const TrackInfo& z = (*tracks)[1];
    EXPECT_FALSE(z.analyzed);
    EXPECT_EQ(z.duration, std::nullopt);
    EXPECT_EQ(z.bpm, std::nullopt);
    EXPECT_EQ(z.first_downbeat, std::nullopt);
    EXPECT_EQ(z.bright, std::nullopt);  // embedding of another version
    EXPECT_TRUE(z.tags.empty());
    EXPECT_TRUE(z.styles.empty());
    EXPECT_FALSE(z.missing);
    EXPECT_EQ(z.rating, std::nullopt);

    // An older analysis row still answers the per-track reads.
    EXPECT_EQ(library_.track_path(early_z).value()->duration, 200.5);
    EXPECT_EQ(library_.waveform(early_z).value().peaks, (std::vector<std::uint8_t>{1, 2}));
}

// Tags, styles and timbre are matched to their tracks by id, whatever ids the tracks have:
// dense ones, a few far apart, zero and below.
TEST(TrackIds, EveryTracksTagsStylesAndTimbreReachItWhateverItsId) {
    const std::vector<std::vector<std::int64_t>> cases = {
        {1, 2, 3}, {7, 3, 5}, {2, 4000000000}, {0, -5, 6}, {9223372036854775807, 1}};
    for (const auto& ids : cases) {
        SCOPED_TRACE(::testing::PrintToString(ids));
        TempDir dir;
        Library library = testing::open_or_die(dir.path() / "library.db");
        RawDb db(library.path());
        for (const std::int64_t id : ids) {
            const std::string n = std::to_string(id);
            testing::insert_track(db, {.id = id, .path = "/m/" + n + ".mp3", .added_at = 1});
            db.exec("INSERT INTO track_tags VALUES (" + n + ", 'tag " + n + "')");
            db.exec("INSERT INTO track_styles VALUES (" + n + ", 'b " + n + "', 1, 0.5), (" + n +
                    ", 'a " + n + "', 0, 0.5)");
            db.exec("INSERT INTO track_embeddings VALUES (" + n +
                    ", 'discogs-effnet-bsdynamic-1', 1, x'00', x'00', " + n + ", 1, 1)");
        }
        auto tracks = library.tracks();
        ASSERT_TRUE(tracks.has_value()) << tracks.error().full();
        ASSERT_EQ(tracks->size(), ids.size());
        for (const TrackInfo& t : *tracks) {
            const std::string n = std::to_string(t.id);
            EXPECT_EQ(t.path, "/m/" + n + ".mp3");
            EXPECT_EQ(t.tags, std::vector<std::string>{"tag " + n});
            EXPECT_EQ(t.styles, (std::vector<std::string>{"a " + n, "b " + n}));
            EXPECT_EQ(t.bright, static_cast<double>(t.id));
        }
    }
}

TEST_F(Tracks, OneUnreadableRowFailsTheWholeList) {
    add("/m/a.mp3");
    const auto bad = add("/m/b.mp3");
    db_.exec("UPDATE tracks SET rating = 300 WHERE id = " + std::to_string(bad));
    auto tracks = library_.tracks();
    ASSERT_FALSE(tracks.has_value());
    EXPECT_EQ(tracks.error().message(), "integer 300 out of range at column 26");

    db_.exec("UPDATE tracks SET rating = NULL, size = 'big' WHERE id = " + std::to_string(bad));
    tracks = library_.tracks();
    ASSERT_FALSE(tracks.has_value());
    EXPECT_NE(tracks.error().message().find("index 2"), std::string::npos);
}

TEST_F(Tracks, TagsAreNormalised) {
    const auto id = add("/m/a.mp3");
    struct Case {
        std::string typed;
        std::string stored;  // empty: refused with "bad tag " + normalised text
        std::string normalised;
    };
    const Case cases[] = {
        {"  Deep House \t", "deep house", ""},
        {"\xE2\x80\x83TECHNO\xC2\xA0", "techno", ""},  // em space and no-break space
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
         ""},  // final sigma
        {"   ", "", ""},
        {"", "", ""},
        {"a\x1f"
         "b",
         "",
         "a\x1f"
         "b"},
        {"A\x1f", "", "a\x1f"},
    };
    for (const auto& c : cases) {
        auto r = library_.set_tag(id, c.typed, true);
        if (c.stored.empty()) {
            ASSERT_FALSE(r.has_value()) << c.typed;
            EXPECT_EQ(r.error().message(), "bad tag " + c.normalised);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error().full();
            EXPECT_EQ(db_.scalar("SELECT count(*) FROM track_tags WHERE tag = '" + c.stored + "'"),
                      "1")
                << c.typed;
        }
    }
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM track_tags"), "3");

    ASSERT_TRUE(library_.set_tag(id, "DEEP HOUSE", true).has_value());  // already there
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM track_tags"), "3");
    ASSERT_TRUE(library_.set_tag(id, " Deep house", false).has_value());
    EXPECT_EQ(db_.rows("SELECT tag FROM track_tags ORDER BY tag"),
              "techno\n\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");

    auto unknown = library_.set_tag(9999, "x", true);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(), "no track 9999");
}

TEST_F(Tracks, Cues) {
    const auto id = add("/m/a.mp3");
    for (const std::uint8_t slot : {0, 5, 255}) {
        auto r = library_.set_cue(id, slot, 1.0);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "cue slot must be 1–4");
    }
    ASSERT_TRUE(library_.set_cue(id, 1, 1.5).has_value());
    ASSERT_TRUE(library_.set_cue(id, 2, 2.5).has_value());
    ASSERT_TRUE(library_.set_cue(id, 4, 4.5).has_value());
    ASSERT_TRUE(library_.set_cue(id, 4, 40.5).has_value());  // replaced
    ASSERT_TRUE(library_.set_cue(id, 2, std::nullopt).has_value());
    const std::array<std::optional<double>, 4> expected{1.5, std::nullopt, std::nullopt, 40.5};
    EXPECT_EQ(library_.cues(id).value(), expected);
    EXPECT_EQ(library_.cues(12345).value(), (std::array<std::optional<double>, 4>{}));
    EXPECT_FALSE(library_.set_cue(12345, 1, 1.0).has_value());  // foreign key
}

TEST_F(Tracks, RatingsNotesAndFlags) {
    const auto id = add("/m/a.mp3");
    const std::pair<std::optional<std::uint8_t>, std::string> ratings[] = {
        {5, "5"},
        {0, "NULL"},
        {1, "1"},
        {6, "NULL"},
        {3, "3"},
        {255, "NULL"},
        {std::nullopt, "NULL"},
    };
    for (const auto& [rating, stored] : ratings) {
        ASSERT_TRUE(library_.set_rating(id, rating).has_value());
        EXPECT_EQ(column(id, "rating"), stored);
    }

    const std::pair<std::string, std::string> notes[] = {
        {"  warm up opener \n", "warm up opener"}, {"   ", "NULL"}, {"", "NULL"}};
    for (const auto& [typed, stored] : notes) {
        ASSERT_TRUE(library_.set_notes(id, typed).has_value());
        EXPECT_EQ(column(id, "notes"), stored);
    }

    ASSERT_TRUE(library_.set_flag(id, " bad audio ").has_value());
    EXPECT_EQ(column(id, "flag || '|' || (flagged_at > 0)"), "bad audio|1");
    ASSERT_TRUE(library_.set_flag(id, "   ").has_value());
    EXPECT_EQ(column(id, "'[' || flag || ']|' || (flagged_at > 0)"), "[]|1");
    ASSERT_TRUE(library_.set_flag(id, std::nullopt).has_value());
    EXPECT_EQ(column(id, "flag IS NULL AND flagged_at IS NULL"), "1");

    // Updates of an id no track has fail, naming it.
    EXPECT_EQ(library_.set_rating(9999, 3).error().message(), "no track 9999");
    EXPECT_EQ(library_.set_notes(9999, "x").error().message(), "no track 9999");
}

TEST_F(Tracks, PlayedAndCleared) {
    const auto a = add("/m/a.mp3");
    const auto b = add("/m/b.mp3");
    db_.exec("UPDATE tracks SET played_at = 7 WHERE id = " + std::to_string(a));
    ASSERT_TRUE(library_.mark_played(a).has_value());
    ASSERT_TRUE(library_.mark_played(b).has_value());
    EXPECT_EQ(column(a, "played_at"), "7");  // only the first play counts
    EXPECT_NE(column(b, "played_at"), "NULL");

    ASSERT_TRUE(library_.set_cleared({}, true).has_value());
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM tracks WHERE cleared_at IS NOT NULL"), "0");
    ASSERT_TRUE(library_.set_cleared({a, b}, true).has_value());
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM tracks WHERE cleared_at > 0"), "2");
    ASSERT_TRUE(library_.set_cleared({b}, false).has_value());
    EXPECT_EQ(column(b, "cleared_at"), "NULL");

    // A failure part-way leaves every id as it was.
    db_.exec("CREATE TRIGGER refuse BEFORE UPDATE OF cleared_at ON tracks WHEN NEW.id = " +
             std::to_string(b) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = library_.set_cleared({a, b}, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "refused");
    EXPECT_NE(column(a, "cleared_at"), "NULL");
}

TEST_F(Tracks, PerTrackReads) {
    const auto id = add("/m/a.mp3");
    db_.exec("UPDATE tracks SET title = 'Title', artist = 'Artist' WHERE id = " +
             std::to_string(id));

    const auto path = library_.track_path(id).value();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->path, "/m/a.mp3");
    EXPECT_EQ(path->duration, std::nullopt);
    EXPECT_EQ(library_.track_path(999).value().has_value(), false);

    const auto title = library_.track_title(id).value();
    ASSERT_TRUE(title.has_value());
    EXPECT_EQ(title->title, "Title");
    EXPECT_EQ(title->artist, "Artist");
    EXPECT_FALSE(library_.track_title(999).value().has_value());

    const auto none = library_.waveform(id).value();
    EXPECT_TRUE(none.peaks.empty());
    EXPECT_EQ(none.envelope, std::nullopt);

    EXPECT_EQ(library_.detail_waveform(id).value(), std::nullopt);
    const std::vector<std::uint8_t> peaks{0, 255, 7}, envelope{1, 2, 3};
    ASSERT_TRUE(library_.store_detail_waveform(id, 150, peaks, envelope).has_value());
    EXPECT_EQ(library_.detail_waveform(id).value(), (DetailWaveform{150, peaks, envelope}));
    ASSERT_TRUE(library_.store_detail_waveform(id, 10, {}, {}).has_value());
    EXPECT_EQ(library_.detail_waveform(id).value(), (DetailWaveform{10, {}, {}}));
}

}  // namespace
}  // namespace lumbra_library
