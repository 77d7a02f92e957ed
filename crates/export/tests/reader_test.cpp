// Images read back by the separately written reader: what goes in comes out, and the structure
// holds.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lumbra_export/pdb.hpp"
#include "reader.hpp"

namespace lumbra_export::pdb {
namespace {

using namespace test;
using nlohmann::json;

// The result points into r, so r must outlive it. Indexing const JSON with a missing key is
// undefined, which is why callers first assert that r.json is an object.
const json& table(const Reading& r, int type) {
    return r.json["tables"][type];
}

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. After a failure
// the test goes on with an empty or partial Reading, so each caller has to check r.json before it
// looks at a table.
Reading read_ok(const Database& db) {
    const auto image = db.to_bytes();
    EXPECT_TRUE(image) << image.error().full();
    if (!image) return {};
    Reading r = read_image(*image);
    EXPECT_EQ(r.status, 0) << problems(r);
    EXPECT_TRUE(r.json.is_object());
    return r;
}

// Checks the tables whose content hardly depends on the database: only the history row varies,
// with the track count and the date. An ASSERT that fails here leaves this helper alone, and the
// calling test continues.
void expect_fixed_tables(const Reading& r, std::uint32_t tracks, const std::string& date) {
    const char* colours[] = {"Pink", "Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple"};
    const auto& c = table(r, 6)["rows"];
    // Asserted before the loop because reading past the end of a const JSON array is undefined.
    ASSERT_EQ(c.size(), 8u);
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(c[n],
                  (json{{"u0", 0}, {"n", n + 1}, {"n2", n + 1}, {"u6", 0}, {"name", colours[n]}}));
    }
    const auto& columns = table(r, 16)["rows"];
    ASSERT_EQ(columns.size(), 27u);
    const std::pair<int, const char*> names[] = {
        {128, "GENRE"},         {129, "ARTIST"},
        {130, "ALBUM"},         {131, "TRACK"},
        {133, "BPM"},           {134, "RATING"},
        {135, "YEAR"},          {136, "REMIXER"},
        {137, "LABEL"},         {138, "ORIGINAL ARTIST"},
        {139, "KEY"},           {141, "CUE"},
        {142, "COLOR"},         {146, "TIME"},
        {147, "BITRATE"},       {148, "FILE NAME"},
        {132, "PLAYLIST"},      {152, "HOT CUE BANK"},
        {149, "HISTORY"},       {145, "SEARCH"},
        {150, "COMMENTS"},      {140, "DATE ADDED"},
        {151, "DJ PLAY COUNT"}, {144, "FOLDER"},
        {161, "DEFAULT"},       {162, "ALPHABET"},
        {170, "MATCHING"},
    };
    // The ids follow the order of the list above while the numbers do not: PLAYLIST is number 132
    // but comes 17th, so its id is 17. Each name is expected between the marks U+FFFA and U+FFFB.
    for (int i = 0; i < 27; ++i) {
        EXPECT_EQ(columns[i], (json{{"id", i + 1},
                                    {"number", names[i].first},
                                    {"name", std::string("\uFFFA") + names[i].second + "\uFFFB"}}))
            << i;
    }
    // The inner lists hold only numbers, so nlohmann::json builds an array of arrays and not an
    // object. Arrays compare element by element, which makes the row order part of the check: 22
    // rows here and 17 in t18.
    const json t17 = {
        {1, 1, 0x163, 0},   {5, 6, 0x105, 0},   {6, 7, 0x163, 0},   {7, 8, 0x163, 0},
        {8, 9, 0x163, 0},   {9, 10, 0x163, 0},  {10, 11, 0x163, 0}, {13, 15, 0x163, 0},
        {14, 19, 0x104, 0}, {15, 20, 0x106, 0}, {16, 21, 0x163, 0}, {18, 23, 0x163, 0},
        {2, 2, 2, 1},       {3, 3, 3, 2},       {4, 4, 1, 3},       {11, 12, 0x63, 4},
        {17, 5, 0x63, 5},   {19, 22, 0x63, 6},  {20, 18, 0x63, 7},  {27, 26, 0x263, 8},
        {24, 17, 0x63, 9},  {22, 27, 0x63, 10}};
    const json t18 = {{1, 6, 1, 0},      {21, 7, 1, 0},    {14, 8, 1, 0},     {8, 9, 1, 0},
                      {9, 10, 1, 0},     {10, 11, 1, 0},   {15, 13, 1, 0},    {13, 15, 1, 0},
                      {23, 16, 1, 0},    {22, 17, 1, 0},   {25, 0, 0x100, 0}, {26, 1, 0x200, 0},
                      {2, 2, 0x300, 0},  {3, 3, 0x400, 0}, {5, 4, 0x500, 0},  {6, 5, 0x600, 0},
                      {11, 12, 0x700, 0}};
    // Gathers just the "values" of each row, in file order, so the reader's other fields for these
    // tables play no part in the comparison.
    auto values = [&r](int type) {
        json out = json::array();
        for (const auto& row : table(r, type)["rows"]) out.push_back(row["values"]);
        return out;
    };
    EXPECT_EQ(values(17), t17);
    EXPECT_EQ(values(18), t18);
    const auto& history = table(r, 19)["rows"];
    ASSERT_EQ(history.size(), 1u);
    // The size grows with the date: 21 bytes without one, 31 with one of ten characters.
    EXPECT_EQ(history[0], (json{{"subtype", 0x280},
                                {"place", 0},
                                {"tracks", tracks},
                                {"u8", 0},
                                {"date", date},
                                {"u_after_date", 0x1E19},
                                {"text", "1000"},
                                {"u_last", 3},
                                {"size", 21 + date.size()}}));
    // Tables 9 to 15 stay without data pages, whatever the database holds.
    for (int t = 9; t <= 15; ++t) EXPECT_TRUE(table(r, t)["data_pages"].empty()) << t;
}

// The same page counts as in the byte-level test of an empty database, this time as the separate
// reader decodes them and with a date set.
TEST(PdbReader, EmptyDatabase) {
    Database db;
    db.date = "2026-12-16";
    const Reading r = read_ok(db);
    ASSERT_TRUE(r.json.is_object());
    EXPECT_EQ(r.json["file_pages"], 41);
    EXPECT_EQ(r.json["header"]["next_unused"], 46);
    EXPECT_EQ(r.json["header"]["u20"], 7);
    expect_fixed_tables(r, 0, "2026-12-16");
}

// A deterministic library: non-ASCII titles and paths, a folder tree, long and short playlists.
Database synthetic(int tracks, int folders, int playlists, int entries) {
    // The standard fixes what mt19937 yields for a seed, and reducing with % avoids the library's
    // distributions, whose results may differ between implementations. All draws share this one
    // generator, so adding or moving one changes every value after it.
    std::mt19937 random(7);
    // Mixes ASCII with two- and three-byte UTF-8 and one four-byte character that needs a
    // surrogate pair in UTF-16. The count must stay at eight to match the % 8 in phrase.
    const char* words[] = {"Nacht",  "\xC3\xA9t\xC3\xA9",       "\xE6\x9D\xB1\xE4\xBA\xAC",
                           "dub",    "\xF0\x9F\x8E\xB5",        "Se\xC3\xB1or",
                           "groove", "\xD0\x9C\xD0\xB8\xD1\x80"};
    auto phrase = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + words[random() % 8];
        return s;
    };
    Database db;
    db.date = "2026-12-16";
    // Ids run 3, 6, up to 120, so an id mistaken for a row's position would show.
    for (std::uint32_t id = 1; id <= 40; ++id) db.artists[id * 3] = "Artist " + phrase(2);
    for (std::uint32_t id = 1; id <= 12; ++id) db.genres[id] = phrase(1);
    const char* keys[] = {"Am", "Em", "Bm", "F#m", "C", "G", "D", "A"};
    for (std::uint32_t id = 1; id <= 8; ++id) db.keys[id] = keys[id - 1];
    for (int i = 0; i < tracks; ++i) {
        TrackRow t;
        t.id = static_cast<std::uint32_t>(i + 1);
        const std::string stem = phrase(1 + static_cast<int>(random() % 4));
        // Even tracks get a plain ASCII title and odd ones the random phrase, so both kinds of
        // string occur throughout the table.
        t.title = i % 2 ? stem : "Track " + std::to_string(i);
        t.comment = i % 3 ? "" : phrase(3);
        // Months stay within 01 to 09 and days within 10 to 19, so the text always has the same
        // length.
        t.date_added = "2025-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
        t.analyze_date = db.date;
        t.path =
            "/Contents/" + phrase(1) + "/UnknownAlbum/" + stem + " (" + std::to_string(i) + ").mp3";
        // The P number repeats after 900 tracks, but 1000 + i keeps every path distinct.
        t.analyze_path = "/PIONEER/USBANLZ/P" + std::to_string(100 + i % 900) + "/0000" +
                         std::to_string(1000 + i) + "/ANLZ0000.DAT";
        // Always hits one of the 40 artists above. The genre and key ids below may also be 0,
        // which has no entry in their maps.
        t.artist_id = 3 * (1 + random() % 40);
        t.genre_id = random() % 13;
        t.key_id = random() % 9;
        t.tempo = 6000 + random() % 14000;
        t.sample_rate = i % 5 ? 44100 : 48000;
        t.bitrate = i % 4 ? 320 : 0;
        // Takes the full 32-bit range, so sizes with the top bit set are written too.
        t.file_size = static_cast<std::uint32_t>(random());
        t.duration = static_cast<std::uint16_t>(random() % 1200);
        t.sample_depth = 16;
        t.file_type = static_cast<std::uint16_t>(1 + i % 5);
        t.year = static_cast<std::uint16_t>(i % 7 ? 1980 + i % 45 : 0);
        t.color = static_cast<std::uint8_t>(i % 9);
        t.rating = static_cast<std::uint8_t>(i % 6);
        db.tracks.push_back(std::move(t));
    }
    // Pre-order: each folder followed by its playlists.
    std::uint32_t id = 0;
    // Integer division: playlists beyond a multiple of folders are not created, and folders must
    // not be 0. With 300 and 30, each folder gets 10.
    const int per_folder = playlists / folders;
    std::vector<std::uint32_t> lists;
    for (int f = 0; f < folders; ++f) {
        const std::uint32_t folder = ++id;
        db.playlists.push_back(
            {"Folder " + phrase(1), folder, 0, static_cast<std::uint32_t>(f), true});
        for (int p = 0; p < per_folder; ++p) {
            // A braced list is evaluated from left to right, so the name is drawn before the id is
            // raised, and the next line stores the new id. The sort value starts again at 0 in
            // each folder.
            db.playlists.push_back({phrase(2), ++id, folder, static_cast<std::uint32_t>(p), false});
            lists.push_back(id);
        }
    }
    int left = entries;
    // Each playlist after the first takes an equal share of what is left, and the last takes the
    // remainder, so the total is exactly entries: 19300 over 299 lists gives 64 at first and 65
    // later. The division is unsigned, so entries must be at least 700.
    for (std::size_t p = 0; p < lists.size(); ++p) {
        // One long playlist spans pages; the others share the rest.
        const int n = p == 0 ? 700 : static_cast<int>((left) / (lists.size() - p));
        std::vector<std::uint32_t> ids;
        // Every id belongs to an existing track, and a track may occur more than once in a list.
        for (int k = 0; k < n; ++k) ids.push_back(1 + random() % tracks);
        left -= n;
        db.entries.emplace_back(lists[p], std::move(ids));
    }
    return db;
}

// Compares whole rows, so a field that the reader adds or drops fails as well as a wrong value.
// The product for u20 wraps at 32 bits: id 2 gives 0x3C6EF372. The strings array checks each
// text's position among the 21, and the named keys below it check the same texts by name.
void expect_same_tracks(const Database& db, const Reading& r) {
    const auto& rows = table(r, 0)["rows"];
    ASSERT_EQ(rows.size(), db.tracks.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TrackRow& t = db.tracks[i];
        const json& row = rows[i];
        const std::string path = t.path;
        const json expected = {
            {"subtype", 0x24},
            {"u4", 0x000C0700},
            {"sample_rate", t.sample_rate},
            {"u12", 0},
            {"file_size", t.file_size},
            {"u20", static_cast<std::uint32_t>(t.id * 0x9E3779B9u)},
            {"u24", 0x05E7FA80},
            {"u28", 0},
            {"key_id", t.key_id},
            {"u36", 0},
            {"label_id", t.label_id},
            {"u44", 0},
            {"bitrate", t.bitrate},
            {"u52", 0},
            {"tempo", t.tempo},
            {"genre_id", t.genre_id},
            {"album_id", t.album_id},
            {"artist_id", t.artist_id},
            {"id", t.id},
            {"u76", 0},
            {"year", t.year},
            {"sample_depth", t.sample_depth},
            {"duration", t.duration},
            {"u86", 41},
            {"color", t.color},
            {"rating", t.rating},
            {"file_type", t.file_type},
            {"u92", 3},
            {"strings",
             {"",
              "",
              "3",
              "3",
              "",
              "",
              "",
              "ON",
              "",
              "",
              t.date_added,
              "",
              "",
              "",
              t.analyze_path,
              t.analyze_date,
              t.comment,
              t.title,
              "",
              path.substr(path.rfind('/') + 1),
              path}},
            {"date_added", t.date_added},
            {"analyze_path", t.analyze_path},
            {"analyze_date", t.analyze_date},
            {"comment", t.comment},
            {"title", t.title},
            {"file_name", path.substr(path.rfind('/') + 1)},
            {"path", path},
        };
        // Copied because the row is const and "place" has to go: expected has no such key, and the
        // rows would never be equal with it.
        json got = row;
        got.erase("place");  // checked by the reader against the row's place in its page
        ASSERT_EQ(got, expected) << "track " << i;
    }
}

TEST(PdbReader, SyntheticLibraryReadsBackEqual) {
    const Database db = synthetic(2000, 30, 300, 20000);
    const Reading r = read_ok(db);
    ASSERT_TRUE(r.json.is_object());
    expect_same_tracks(db, r);

    // Maps compare by id and name, so the order of the rows is not tested here.
    auto names = [](const json& rows, const char* key) {
        std::map<std::uint32_t, std::string> out;
        for (const auto& row : rows) out[row[key].get<std::uint32_t>()] = row["name"];
        return out;
    };
    EXPECT_EQ(names(table(r, 1)["rows"], "id"), db.genres);
    EXPECT_EQ(names(table(r, 2)["rows"], "id"), db.artists);
    EXPECT_EQ(names(table(r, 5)["rows"], "id"), db.keys);
    for (const auto& row : table(r, 2)["rows"]) {
        EXPECT_EQ(row["subtype"], 0x60);
        EXPECT_EQ(row["u8"], 3);
    }
    for (const auto& row : table(r, 5)["rows"]) EXPECT_EQ(row["id2"], row["id"]);

    // Unlike the name maps, the tree is compared by position, because the pre-order of folders and
    // playlists has to survive.
    const auto& tree = table(r, 7)["rows"];
    ASSERT_EQ(tree.size(), db.playlists.size());
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const PlaylistRow& p = db.playlists[i];
        EXPECT_EQ(tree[i], (json{{"parent", p.parent},
                                 {"u4", 0},
                                 {"sort", p.sort},
                                 {"id", p.id},
                                 {"is_folder", p.is_folder ? 1 : 0},
                                 {"name", p.name}}))
            << i;
    }

    const auto& entries = table(r, 8)["rows"];
    // k runs through the whole table while i starts again for each playlist, so the lists must
    // follow one another without gaps and each index must restart at 1.
    std::size_t k = 0;
    for (const auto& [playlist, ids] : db.entries) {
        for (std::size_t i = 0; i < ids.size(); ++i, ++k) {
            ASSERT_LT(k, entries.size());
            ASSERT_EQ(entries[k],
                      (json{{"index", i + 1}, {"track_id", ids[i]}, {"playlist_id", playlist}}))
                << k;
        }
    }
    // Catches surplus rows at the end of the table. The next line confirms that synthetic dealt
    // out all the entries asked for.
    EXPECT_EQ(k, entries.size());
    EXPECT_EQ(k, 20000u);
    // Entry pages of 284 rows took the large count forms without a fault from the reader.
    EXPECT_EQ(table(r, 8)["pages"][0]["rows"], 284);
    expect_fixed_tables(r, 2000, db.date);
}

TEST(PdbReader, TablesPastTheIndexLimitKeepEveryPageOnTheChain) {
    // Rows of about 2.2 KB: one track per page, 1010 data pages.
    Database db;
    std::string folder;
    // Each of these characters takes two bytes in UTF-16 as well, so the path alone needs over
    // 2000 bytes and two rows cannot share the 4056 of a page.
    for (int i = 0; i < 1000; ++i) folder += "\xC3\xB8";
    for (std::uint32_t id = 1; id <= 1010; ++id) {
        TrackRow t;
        t.id = id;
        t.path = "/Contents/" + folder + "/" + std::to_string(id) + ".mp3";
        db.tracks.push_back(t);
    }
    const Reading r = read_ok(db);
    ASSERT_TRUE(r.json.is_object());
    const auto& pages = table(r, 0)["data_pages"];
    // With 1004 pages listed in the index page, the last six can be reached only through the links
    // from page to page.
    ASSERT_EQ(pages.size(), 1010u);
    EXPECT_EQ(table(r, 0)["rows"].size(), 1010u);
    // The last row still carries the last id, so the order holds beyond the listed pages.
    EXPECT_EQ(table(r, 0)["rows"][1009]["id"], 1010);
    // The reader found the index page listing exactly the first 1004, and every page of the file
    // on some chain; its problems list says so by being empty.
    EXPECT_TRUE(r.json["problems"].empty());
}

TEST(PdbReader, InvalidUtf8IsWrittenAsReplacementCharacters) {
    Database db;
    TrackRow t;
    t.id = 1;
    // 0xFF and 0xFE can never occur in UTF-8, and each becomes one U+FFFD. The two bytes at the
    // end begin a three-byte character that is cut off, and together they become a single one.
    t.title = "Caf\xC3\xA9 \xFF\xFE noir \xE2\x82";
    // A continuation byte with no lead byte before it is replaced on its own.
    t.comment = "ok\x80";
    db.tracks.push_back(t);
    // 0xF6 is not followed by continuation bytes, so it alone is replaced and the "rk" after it
    // must be kept.
    db.artists[1] = "Bj\xF6rk";  // Latin-1, not UTF-8
    const Reading r = read_ok(db);
    ASSERT_TRUE(r.json.is_object());
    EXPECT_EQ(table(r, 0)["rows"][0]["title"], "Caf\u00E9 \uFFFD\uFFFD noir \uFFFD");
    EXPECT_EQ(table(r, 0)["rows"][0]["comment"], "ok\uFFFD");
    EXPECT_EQ(table(r, 2)["rows"][0]["name"], "Bj\uFFFDrk");
}

}  // namespace
}  // namespace lumbra_export::pdb
