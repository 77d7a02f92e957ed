// Exports written to a folder standing in for the stick, read back with both separate readers.
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "anlz_reader.hpp"
#include "lumbra_common/text.hpp"
#include "lumbra_export/anlz.hpp"
#include "lumbra_export/usb.hpp"
#include "reader.hpp"
#include "stick_db.hpp"
#include "stick_dir.hpp"
#include "test_db.hpp"

// Arms the file layer's fault hook; read on its first use, after start-up.
[[maybe_unused]] static const bool kFaultsArmed = ::setenv("LUMBRA_TEST_STICK_FAULTS", "1", 1) == 0;

namespace lumbra_export::usb {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using lumbra_library::testing::TempDir;

// A file that cannot be opened reads as an empty string, the same as an empty file. Where the
// difference matters the caller has to ask for it, as StickState::of does with fs::exists.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text) {
    // The parents are made first because an ofstream creates a file but not its folders.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Audio made once for the whole run: a constant- and a variable-rate MP3, a FLAC and a WAV.
struct Audio {
    // Members are initialised in the order they are declared, so the folder has to stand before
    // the paths built from it.
    TempDir dir;
    fs::path cbr = dir.path() / "cbr.mp3";
    fs::path vbr = dir.path() / "vbr.mp3";
    fs::path flac = dir.path() / "tone.flac";
    fs::path wav = dir.path() / "tone.wav";
    // The tone lasts two seconds, the duration track() gives by default. A failed encoder run
    // marks the test that first asked for audio as failed, but does not end it.
    Audio() {
        // One encoder run writes all four.
        const std::string cmd =
            "ffmpeg -v error -y -f lavfi -i sine=f=440:d=2 -c:a libmp3lame -b:a 128k '" +
            cbr.string() + "' -c:a libmp3lame -q:a 2 '" + vbr.string() + "' -c:a flac '" +
            flac.string() + "' '" + wav.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
};
const Audio& audio() {
    // A local static is built on the first call, so the encoder runs when a test first needs audio
    // and not again in this process. The tests share these files and work on copies from
    // source_file.
    static Audio a;
    return a;
}

// A copy of `from` at `dir`/`name`, for source files under chosen names.
fs::path source_file(const fs::path& dir, const std::string& name, const fs::path& from) {
    // The copy is independent of the shared audio, so a test may resize, replace or remove it. An
    // existing file of that name is overwritten.
    fs::create_directories(dir);
    fs::copy_file(from, dir / name, fs::copy_options::overwrite_existing);
    return dir / name;
}

// A track that passes as analysed, with values the tests can follow to the database: a tempo of
// 123.456 is stored as 12346, and the key "8A" becomes "Am". Tests change or reset single fields
// from here.
Track track(std::uint32_t id, const fs::path& path, std::string artist) {
    Track t;
    t.id = id;
    t.path = path.string();
    t.title = "Title " + std::to_string(id);
    t.artist = std::move(artist);
    t.bpm = 123.456;
    t.key = "8A";
    t.duration = 2.0;
    t.first_downbeat = 0.1;
    t.cues = {0.5, std::nullopt, 1.0, std::nullopt};
    t.peaks = {1, 2, 3, 4};
    t.envelope = std::vector<std::uint8_t>{5, 6, 7, 8};
    return t;
}

Node list(std::string name, std::vector<std::uint32_t> ids) {
    return Node{Playlist{std::move(name), std::move(ids)}};
}

std::vector<std::uint32_t> all_ids(const ExportSource& s) {
    std::vector<std::uint32_t> out;
    for (const Track& t : s.tracks) out.push_back(t.id);
    return out;
}

// The type is the table's index: as used below, 0 holds tracks, 1 genres, 2 artists, 5 keys, 7 the
// playlist tree and 8 its entries. The reference points into the reading, so a result from a
// temporary reading has to be used or copied within the same statement.
const json& table(const pdb::test::Reading& r, int type) {
    return r.json["tables"][type];
}

pdb::test::Reading read_pdb(const fs::path& root) {
    const std::string image = bytes_of(root / "PIONEER/rekordbox/export.pdb");
    return pdb::test::read_image(pdb::test::Image(image.begin(), image.end()));
}

// The tree rows and entries an ExportSource should give, numbered in pre-order.
void expected_tree(const std::vector<Node>& nodes, std::uint32_t parent, std::uint32_t& counter,
                   const std::set<std::uint32_t>& written, json& rows, json& entries) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // The id is taken before the children are visited, and the counter is shared through the
        // recursion, which gives the pre-order. A folder with two lists, followed by a third list,
        // gets ids 1, 2, 3 and 4, parents 0, 1, 1 and 0, and sort values 0, 0, 1 and 1.
        const std::uint32_t id = counter++;
        if (const auto* f = std::get_if<Folder>(&nodes[i].value)) {
            rows.push_back(
                {{"id", id}, {"parent", parent}, {"sort", i}, {"name", f->name}, {"is_folder", 1}});
            expected_tree(f->children, id, counter, written, rows, entries);
        } else {
            const auto& p = std::get<Playlist>(nodes[i].value);
            rows.push_back(
                {{"id", id}, {"parent", parent}, {"sort", i}, {"name", p.name}, {"is_folder", 0}});
            // The index counts the entries kept, from 1, so a track that was not written leaves no
            // gap. Repeats stay: {101, 999, 101} without a track 999 gives entry 1 and entry 2,
            // both for 101.
            std::size_t index = 0;
            for (std::uint32_t t : p.tracks) {
                if (written.contains(t))
                    entries.push_back({{"index", ++index}, {"track_id", t}, {"playlist_id", id}});
            }
        }
    }
}

// Reads the stick back with both readers and checks it against what was exported: every path
// names a copy equal to its source, PPTH is the path, the analysis folder exists, and the tree
// and entries are the source's. Returns the database reading for further checks.
pdb::test::Reading check_stick(const fs::path& root, const ExportSource& source,
                               bool audio = true) {
    auto r = read_pdb(root);
    EXPECT_EQ(r.status, 0) << pdb::test::problems(r);
    // With a failed reading the tables may not be there, so the checks that index into them are
    // left out.
    if (r.status != 0) return r;
    std::map<std::uint32_t, const Track*> by_id;
    for (const Track& t : source.tracks) by_id[t.id] = &t;
    std::vector<std::vector<std::uint8_t>> images;
    std::vector<std::string> paths;
    std::set<std::uint32_t> written;
    std::set<std::string> analyze_paths;
    for (const json& row : table(r, 0)["rows"]) {
        const std::string path = row["path"];
        // An id the source does not have makes at() throw, which fails the test.
        const Track* t = by_id.at(row["id"].get<std::uint32_t>());
        written.insert(t->id);
        if (audio) {
            EXPECT_EQ(bytes_of(root / path.substr(1)), bytes_of(t->path)) << path;
        }
        const std::string analyze = row["analyze_path"];
        const fs::path folder = root / fs::path(analyze.substr(1)).parent_path();
        EXPECT_TRUE(fs::is_directory(folder)) << analyze;
        // insert() reports false for a path already in the set, which shows two tracks sharing one
        // analysis folder.
        EXPECT_TRUE(analyze_paths.insert(analyze).second) << "shared: " << analyze;
        // Each track has its own folder; one whose path hashes like another's takes another.
        const std::string own = anlz_dir(path) + "/ANLZ0000.DAT";
        // For a track that was moved the exact folder is not predicted; its path must still have
        // the usual start and the usual length.
        if (analyze != own) {
            EXPECT_TRUE(analyze.starts_with("/PIONEER/USBANLZ/P") && analyze.size() == own.size())
                << analyze;
        }
        // Images and paths grow together, two of each per track, so that readings[i] below can be
        // checked against paths[i].
        for (const char* name : {"ANLZ0000.DAT", "ANLZ0000.EXT"}) {
            const std::string b = bytes_of(folder / name);
            images.emplace_back(b.begin(), b.end());
            paths.push_back(path);
        }
    }
    const auto readings = anlz::test::read_anlz(images);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_EQ(readings[i].status, 0) << readings[i].problems();
        EXPECT_EQ(readings[i].one("PPTH")["path"], paths[i]);
    }
    json rows = json::array(), entries = json::array();
    std::uint32_t counter = 1;
    // This has to come after the track loop, which fills `written`; with an empty set no playlist
    // entry would be expected. Ids start at 1, and 0 is the parent of the top nodes.
    expected_tree(source.nodes, 0, counter, written, rows, entries);
    json got_rows = json::array();
    for (json row : table(r, 7)["rows"]) {
        // The expected rows have no "u4" field, so it is taken out before the whole rows are
        // compared.
        row.erase("u4");
        got_rows.push_back(row);
    }
    EXPECT_EQ(got_rows, rows);
    EXPECT_EQ(table(r, 8)["rows"], entries);
    return r;
}

std::map<std::uint32_t, std::string> names(const json& rows) {
    std::map<std::uint32_t, std::string> out;
    for (const auto& row : rows) out[row["id"].get<std::uint32_t>()] = row["name"];
    return out;
}

// A folder for the stick and one for the source files, both inside one temporary folder. Just the
// stick's root is made here; source_file makes the other when it is needed. `dir` comes first
// because both paths are built from it.
struct Stick {
    TempDir dir;
    fs::path root = dir.path() / "stick";
    fs::path sources = dir.path() / "music";
    Stick() { fs::create_directories(root); }
};

TEST(ExportStick, NamesSkipsIdsAndTheTree) {
    Stick s;
    const auto& a = audio();
    ExportSource src;
    struct Case {
        const char* folder;
        const char* name;
        std::string artist;
        std::string stick_path;  // or the skip reason
    };
    // The numbered folders let sources of the same name exist side by side. On the stick, names
    // clash when they are equal after normalising and folding case: "a" with a combining diaeresis
    // becomes U+00E4, which clashes with the capital U+00C4 and gets " (2)". U+0130 and "i" do not
    // clash, and " Ann " shares the folder of "Ann".
    const std::vector<Case> cases = {
        {"1", "Intro.mp3", "Ann", "/Contents/Ann/UnknownAlbum/Intro.mp3"},
        {"2", "Intro.mp3", " Ann ", "/Contents/Ann/UnknownAlbum/Intro (2).mp3"},
        {"3", "INTRO.mp3", "Bob", "/Contents/Bob/UnknownAlbum/INTRO.mp3"},
        {"4", "intro.mp3", "Bob", "/Contents/Bob/UnknownAlbum/intro (2).mp3"},
        {"5", "\xC3\x84RGER.flac", "Cy", "/Contents/Cy/UnknownAlbum/\xC3\x84RGER.flac"},
        {"6", "a\xCC\x88rger.flac", "Cy", "/Contents/Cy/UnknownAlbum/\xC3\xA4rger (2).flac"},
        {"7", "\xC4\xB0.wav", "Di", "/Contents/Di/UnknownAlbum/\xC4\xB0.wav"},
        {"8", "i.wav", "Di", "/Contents/Di/UnknownAlbum/i.wav"},
        {"9", "Dots.mp3", ". . .", "/Contents/_/UnknownAlbum/Dots.mp3"},
        {"10", "Nobody.mp3", "  ", "/Contents/UnknownArtist/UnknownAlbum/Nobody.mp3"},
        {"11", "A:B?.MP3", "E\xCC\x81mile", "/Contents/\xC3\x89mile/UnknownAlbum/A_B_.MP3"},
        {"12", ".hidden", "Ann", "unsupported format ."},
        {"13", "song.OGG", "Ann", "unsupported format .ogg"},
        {"14", "gone.mp3", "Ann", "file not found"},
        {"15", "raw.mp3", "Ann", "not analysed"},
        {"16", "nan.mp3", "Ann", "not analysed"},
        {"17", "day.mp3", "Ann", "not analysed"},  // longer than a day
    };
    std::uint32_t id = 100;
    for (const Case& c : cases) {
        // The source's bytes follow the lower-case ending, and the other names get the MP3, even
        // ".hidden" and "song.OGG". Those two are skipped for their names, not for what they hold.
        const fs::path from = std::string(c.name).ends_with(".flac")  ? a.flac
                              : std::string(c.name).ends_with(".wav") ? a.wav
                                                                      : a.cbr;
        fs::path path = source_file(s.sources / c.folder, c.name, from);
        // The file is removed after the copy, so the track keeps a path at which nothing is left.
        if (c.stick_path == "file not found") fs::remove(path);
        Track t = track(++id, path, c.artist);
        // Three durations that do not count as analysed: none at all, not a number, and half a
        // second more than the 86400 of a day.
        if (std::string(c.name) == "raw.mp3") t.duration.reset();
        if (std::string(c.name) == "nan.mp3") t.duration = std::nan("");
        if (std::string(c.name) == "day.mp3") t.duration = 86400.5;
        src.tracks.push_back(std::move(t));
    }
    // Trimmed, this equals the genre of the next track, so the two must share one genre row.
    src.tracks[0].genre = " Deep House ";
    src.tracks[1].genre = "Deep House";
    src.tracks[2].genre = "Techno";
    src.tracks[3].key = "12b";
    src.tracks[4].key = "0A";
    src.tracks[5].rating = 9;
    src.tracks[6].bpm.reset();
    src.tracks[7].title = "Cafe\xCC\x81";
    // The ids of the second list are exactly the skipped tracks, so it reaches the stick as a list
    // without entries and still counts among the three playlists.
    src.nodes.push_back(
        Node{Folder{"Cre\xCC\x80me",
                    {list("All", all_ids(src)), list("Skipped", {112, 113, 114, 115, 116, 117})}}});
    src.nodes.push_back(list("Repeats", {101, 999, 101}));

    std::vector<std::pair<std::size_t, std::size_t>> progress;
    auto written =
        write_with_progress(src, s.root, AudioMode::copy,
                            [&](std::size_t i, std::size_t n) { progress.emplace_back(i, n); });
    ASSERT_TRUE(written) << written.error().full();
    std::vector<std::pair<std::size_t, std::size_t>> expected_progress;
    // The range includes the end: 17 tracks give 18 calls, from 0 of 17 to 17 of 17, and skipped
    // tracks are counted like the others.
    for (std::size_t i = 0; i <= cases.size(); ++i) expected_progress.emplace_back(i, cases.size());
    EXPECT_EQ(progress, expected_progress);
    EXPECT_EQ(written->tracks, 11u);
    EXPECT_EQ(written->playlists, 3u);

    std::vector<std::pair<std::string, std::string>> skipped;
    std::map<std::uint32_t, std::string> paths;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].stick_path.starts_with("/")) {
            paths[src.tracks[i].id] = cases[i].stick_path;
        } else {
            skipped.emplace_back(src.tracks[i].path, cases[i].stick_path);
        }
    }
    EXPECT_EQ(written->skipped, skipped);

    // check_stick compares names byte for byte, so it gets a copy of the source with the folder
    // name already composed.
    ExportSource nfc = src;  // the tree is written in NFC
    std::get<Folder>(nfc.nodes[0].value).name = "Cr\xC3\xA8me";
    const auto r = check_stick(s.root, nfc);
    std::uint64_t bytes = 0;
    std::map<std::uint32_t, std::string> got_paths;
    std::map<std::uint32_t, json> rows;
    for (const json& row : table(r, 0)["rows"]) {
        got_paths[row["id"]] = row["path"];
        rows[row["id"]] = row;
        bytes += row["file_size"].get<std::uint64_t>();
    }
    EXPECT_EQ(got_paths, paths);
    EXPECT_EQ(written->bytes, bytes);
    // Ids follow the order in which the tracks first use an artist. " Ann " adds no second row,
    // and blank text becomes "UnknownArtist". The artist ". . ." has "_" as its folder name, but
    // the row holds the text as given.
    EXPECT_EQ(names(table(r, 2)["rows"]),
              (std::map<std::uint32_t, std::string>{{1, "Ann"},
                                                    {2, "Bob"},
                                                    {3, "Cy"},
                                                    {4, "Di"},
                                                    {5, ". . ."},
                                                    {6, "UnknownArtist"},
                                                    {7, "\xC3\x89mile"}}))
        << "artist names are trimmed and NFC, the dots artist keeps its name";
    EXPECT_EQ(names(table(r, 1)["rows"]),
              (std::map<std::uint32_t, std::string>{{1, "Deep House"}, {2, "Techno"}}));
    // "8A" is the first key met and "12b" the second. "0A" names no key, so it adds no row and its
    // track gets key id 0.
    EXPECT_EQ(names(table(r, 5)["rows"]),
              (std::map<std::uint32_t, std::string>{{1, "Am"}, {2, "E"}}));
    EXPECT_EQ(rows[101]["genre_id"], 1);
    EXPECT_EQ(rows[102]["genre_id"], 1);
    EXPECT_EQ(rows[103]["genre_id"], 2);
    EXPECT_EQ(rows[104]["key_id"], 2);
    EXPECT_EQ(rows[105]["key_id"], 0);
    EXPECT_EQ(rows[106]["rating"], 5);
    // The tempo is stored in hundredths and rounded: 123.456 gives 12345.6 and so 12346. A track
    // without a tempo gets 0.
    EXPECT_EQ(rows[101]["tempo"], 12346);
    EXPECT_EQ(rows[107]["tempo"], 0);
    EXPECT_EQ(rows[108]["title"], "Caf\xC3\xA9");
    EXPECT_EQ(rows[101]["file_type"], 1);
    EXPECT_EQ(rows[105]["file_type"], 5);
    EXPECT_EQ(rows[107]["file_type"], 11);
    EXPECT_EQ(rows[101]["sample_rate"], 44100);
    // The constant-rate MP3 has its rate in kbit/s, while the FLAC is stored with 0.
    EXPECT_EQ(rows[101]["bitrate"], 128);
    EXPECT_EQ(rows[105]["bitrate"], 0);
    EXPECT_EQ(rows[101]["duration"], 2);
    EXPECT_EQ(rows[101]["sample_depth"], 16);
    // The export lists what it wrote, and only that, and leaves no part file behind.
    std::set<std::string> listed;
    // The list has one stick path per line. For a track these are the audio file and the .DAT; the
    // .EXT beside the .DAT has no line of its own.
    std::istringstream lines(bytes_of(s.root / ".lumbra-export-files"));
    for (std::string line; std::getline(lines, line);) listed.insert(line);
    std::set<std::string> expected_listed;
    for (const auto& [tid, path] : paths) expected_listed.insert(path);
    for (const auto& [tid, row] : rows) expected_listed.insert(row["analyze_path"]);
    EXPECT_EQ(listed, expected_listed);
    for (const auto& e : fs::recursive_directory_iterator(s.root)) {
        EXPECT_FALSE(e.path().string().ends_with(".lumbra-part")) << e.path();
    }
}

// Takes the whole way from a catalogue file to the stick: rows are put in through the raw
// connection and the library, loaded as an ExportSource through a read-only connection, exported,
// and compared with that same source.
TEST(ExportStick, ACatalogueSelectionReadsBackFromTheStick) {
    using lumbra_library::testing::add_track;
    using lumbra_library::testing::RawDb;
    Stick s;
    const fs::path catalogue = s.dir.path() / "catalogue.db";
    auto library = lumbra_library::testing::open_or_die(catalogue);
    RawDb raw(catalogue);
    std::vector<std::int64_t> ids;
    int added = 0;
    for (const fs::path& from : {audio().cbr, audio().flac, audio().wav}) {
        const fs::path path =
            source_file(s.sources, "t" + std::to_string(++added) + from.extension().string(), from);
        // The id the catalogue hands out is kept, because the crate, the set, the tag and the cue
        // below refer to tracks by it.
        ids.push_back(add_track(raw, path.string(), added, "Song " + std::to_string(added)));
        // As sync notes the file, so that the loader takes it for the one analysed.
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        raw.exec("UPDATE tracks SET artist = 'Art', size = " + std::to_string(st.st_size) +
                 ", mtime = " + std::to_string(st.st_mtim.tv_sec) +
                 " WHERE id = " + std::to_string(ids.back()));
        // The analysis row gives the loader a duration; without one the writer would skip the
        // track as not analysed.
        raw.exec(
            "INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, "
            "key_confidence, key_clarity, grid_stability, first_downbeat, peaks, envelope, "
            "analyzed_at) VALUES (" +
            std::to_string(ids.back()) +
            ", 1, 2.0, 120.0, 1, '8A', 1, 1, 1, 0.1, x'0102', x'0304', 0)");
    }
    const std::int64_t crate = *library.create_crate("Crate");
    for (std::int64_t id : ids) ASSERT_TRUE(library.set_membership(id, crate, std::nullopt, true));
    // The set names the same track twice, and both entries have to come through to the playlist.
    const std::int64_t set = *library.save_set("Set", std::nullopt, {{ids[2], {}}, {ids[2], {}}});
    ASSERT_TRUE(library.set_tag(ids[0], "deep", true));
    ASSERT_TRUE(library.set_cue(ids[0], 2, 1.5));
    auto connection = source::open_readonly(catalogue);
    ASSERT_TRUE(connection);
    // The crate, the set and the tag each become a playlist, which makes three. The selections
    // overlap, yet each of the three tracks is written once.
    auto src = source::load(*connection, {{"Crate"}, {set}, {"deep"}, false});
    ASSERT_TRUE(src) << src.error().full();
    auto written = write_with_progress(*src, s.root, AudioMode::copy, {});
    ASSERT_TRUE(written) << written.error().full();
    EXPECT_EQ(written->tracks, 3u);
    EXPECT_EQ(written->playlists, 3u);
    check_stick(s.root, *src);
}

TEST(ExportStick, VariableRateMp3sGetTheirAverageRate) {
    Stick s;
    ExportSource src;
    src.tracks.push_back(track(1, source_file(s.sources, "v.mp3", audio().vbr), "A"));
    // The tone really lasts 2 seconds. The different value shows that the rate comes from the file
    // size and the given duration: 40000 bytes over 2.5 seconds would be 128 kbit/s.
    src.tracks[0].duration = 2.5;
    src.nodes.push_back(list("L", {1}));
    ASSERT_TRUE(write_with_progress(src, s.root, AudioMode::copy, {}));
    const auto r = check_stick(s.root, src);
    const double size = static_cast<double>(fs::file_size(audio().vbr));
    EXPECT_EQ(table(r, 0)["rows"][0]["bitrate"],
              static_cast<int>(std::round(size * 8 / 2.5 / 1000)));
}

// Two names in one folder whose stick paths hash to the same analysis folder.
std::pair<std::string, std::string> colliding_names(const std::string& folder) {
    // Maps each analysis folder to the first name that led to it. When emplace finds the folder
    // taken, the older name is returned first and the new one second. The hash is taken modulo
    // 200003, so a repeat turns up without a long search.
    std::map<std::string, std::string> seen;
    for (int i = 0;; ++i) {
        const std::string name = "n" + std::to_string(i) + ".mp3";
        if (auto [it, added] = seen.emplace(anlz_dir(folder + name), name); !added) {
            return {it->second, name};
        }
    }
}

// The path a .DAT names (its PPTH section, ASCII paths only).
std::string dat_names(const std::string& image) {
    // The casts to unsigned char matter where char is signed: a byte of 0x80 or more would
    // otherwise be widened as a negative number and set the higher bits of the result. The first
    // byte is the highest.
    const auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(image[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + 2])) << 8 |
               static_cast<unsigned char>(image[at + 3]);
    };
    // The section tag stands at 28, its text length at 40 and the text at 44, so a shorter image
    // cannot hold them.
    if (image.size() < 44 || image.substr(28, 4) != "PPTH") return "";
    const std::size_t units = be32(40) / 2;
    std::string out;
    // The length counts bytes, two per UTF-16 unit, and the last unit is the terminator, which the
    // loop leaves out. "/a" has a length of 6 and so 3 units, and the loop takes the bytes at 45
    // and 47. These are the low halves of big-endian units, enough for ASCII.
    for (std::size_t i = 0; i + 1 < units && 44 + 2 * i + 1 < image.size(); ++i) {
        out += image[44 + 2 * i + 1];
    }
    return out;
}

TEST(ExportStick, TracksWhosePathsHashAlikeGetAnalysisFilesOfTheirOwn) {
    const std::string folder = "/Contents/A/UnknownAlbum/";
    const auto [first, second] = colliding_names(folder);
    ASSERT_EQ(anlz_dir(folder + first), anlz_dir(folder + second));
    Stick s;
    ExportSource src;
    src.tracks.push_back(track(1, source_file(s.sources, first, audio().cbr), "A"));
    src.tracks.push_back(track(2, source_file(s.sources, second, audio().cbr), "A"));
    // Different tempos make the two beat grids different, so the check of the first beat below can
    // tell whose analysis file lies in a folder.
    src.tracks[0].bpm = 122.2;
    src.tracks[1].bpm = 146.3;
    src.nodes.push_back(list("L", {1, 2}));
    ASSERT_TRUE(write_with_progress(src, s.root, AudioMode::copy, {}));
    const auto r = check_stick(s.root, src);
    const json rows = table(r, 0)["rows"];
    EXPECT_EQ(rows[0]["analyze_path"], anlz_dir(folder + first) + "/ANLZ0000.DAT")
        << "the first keeps the folder its path hashes to";
    EXPECT_NE(rows[1]["analyze_path"], rows[0]["analyze_path"]);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string dat =
            bytes_of(s.root / rows[i]["analyze_path"].get<std::string>().substr(1));
        const auto reading =
            anlz::test::read_anlz(std::vector<std::uint8_t>(dat.begin(), dat.end()));
        EXPECT_EQ(reading.one("PPTH")["path"], rows[i]["path"]);
        // The path alone would not show a mix-up of the contents. The tempo of the first beat has
        // to be the row's own, 12220 for the first track and 14630 for the second.
        EXPECT_EQ(reading.one("PQTZ")["beats"][0][1], rows[i]["tempo"]);
    }

    // Exported again, both keep their folders and nothing is rewritten.
    const fs::path moved = s.root / rows[1]["analyze_path"].get<std::string>().substr(1);
    // An unchanged write time on the moved .DAT shows that the following exports leave the file as
    // it is.
    const auto before = fs::last_write_time(moved);
    ASSERT_TRUE(write_with_progress(src, s.root, AudioMode::copy, {}));
    const auto again = check_stick(s.root, src);
    EXPECT_EQ(table(again, 0)["rows"][0]["analyze_path"], rows[0]["analyze_path"]);
    EXPECT_EQ(table(again, 0)["rows"][1]["analyze_path"], rows[1]["analyze_path"]);
    EXPECT_EQ(fs::last_write_time(moved), before);

    // Exported alone, the second keeps the folder it was given; the first's goes.
    ExportSource alone;
    // Without the first track the hashed folder is no longer contested, yet the second one has to
    // stay where the database on the stick already names it.
    alone.tracks = {src.tracks[1]};
    alone.nodes = {list("L", {2})};
    ASSERT_TRUE(write_with_progress(alone, s.root, AudioMode::copy, {}));
    EXPECT_EQ(table(check_stick(s.root, alone), 0)["rows"][0]["analyze_path"],
              rows[1]["analyze_path"]);
    EXPECT_EQ(fs::last_write_time(moved), before);
    EXPECT_FALSE(fs::exists(s.root / rows[0]["analyze_path"].get<std::string>().substr(1)));

    // New cues: new files in a folder the old database does not name, kept from then on.
    alone.tracks[0].cues = {1.5, std::nullopt, std::nullopt, std::nullopt};
    // The old database names the old folder until the new one replaces it, so the changed files
    // cannot go there: an export cut short would leave the old database with other cues. Once the
    // new database is in place the old files go.
    ASSERT_TRUE(write_with_progress(alone, s.root, AudioMode::copy, {}));
    const json changed = table(check_stick(s.root, alone), 0)["rows"][0];
    EXPECT_NE(changed["analyze_path"], rows[1]["analyze_path"]);
    EXPECT_FALSE(fs::exists(moved));
    const fs::path now = s.root / changed["analyze_path"].get<std::string>().substr(1);
    const auto written_at = fs::last_write_time(now);
    // One more export of the same track must find its files in the folder it was moved to, and
    // neither move nor rewrite them.
    ASSERT_TRUE(write_with_progress(alone, s.root, AudioMode::copy, {}));
    EXPECT_EQ(table(check_stick(s.root, alone), 0)["rows"][0]["analyze_path"],
              changed["analyze_path"]);
    EXPECT_EQ(fs::last_write_time(now), written_at);
}

// A folder in memory when the machine offers one with room: removing tens of thousands of files
// from a disk mounted with discard costs a minute on a busy machine.
class MemoryDir {
  public:
    MemoryDir() {
        struct statfs fs_info {};
        const fs::path shm = "/dev/shm";
        // The folder in memory is taken if /dev/shm is a tmpfs with more than 1 GiB free. The cast
        // makes the product of blocks and block size a 64-bit number before it is compared.
        if (::statfs(shm.c_str(), &fs_info) == 0 && fs_info.f_type == TMPFS_MAGIC &&
            static_cast<std::uint64_t>(fs_info.f_bavail) * fs_info.f_bsize > (1ull << 30)) {
            // The process id keeps test processes that run at the same time apart. What an earlier
            // process with the same id may have left is cleared first.
            path_ = shm / ("lumbra-stick-" + std::to_string(::getpid()));
            fs::remove_all(path_);
            fs::create_directories(path_);
        } else {
            fallback_.emplace();
            path_ = fallback_->path();
        }
    }
    ~MemoryDir() {
        // Without a fallback the folder was made here and has to be removed here. Otherwise it
        // belongs to the TempDir in `fallback_`.
        if (!fallback_) fs::remove_all(path_);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
    std::optional<TempDir> fallback_;
};

// At 10,000 ordinary names about a hundred pairs of tracks hash alike.
TEST(ExportStick, TenThousandTracksEachHaveTheirOwnAnalysisFiles) {
    MemoryDir dir;
    // Has the two members of Stick that the test uses, but inside the memory folder instead of a
    // TempDir.
    struct {
        fs::path root, sources;
    } s{dir.path() / "stick", dir.path() / "music"};
    ExportSource src;
    fs::create_directories(s.root);
    fs::create_directories(s.sources);
    const fs::path seed = dir.path() / "seed.mp3";
    // The 10000 sources are hard links to this one small file, so they take up no further data. It
    // is no real audio, which does not matter here: no audio is written, and the analysis values
    // come from track().
    std::ofstream(seed) << "audio";
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 1; i <= 10000; ++i) {
        const std::string name = "Track " + std::to_string(i) + " (Original Mix).mp3";
        const fs::path path = s.sources / name;
        fs::create_hard_link(seed, path);
        Track t = track(i, path, "Artist " + std::to_string(i % 300));
        // Tempos run from 100.01 to 200, a different one for each track. The 300 artist names give
        // each stick folder 33 or 34 files.
        t.bpm = 100 + i * 0.01;
        t.cues = {};
        src.tracks.push_back(std::move(t));
        ids.push_back(i);
    }
    src.nodes.push_back(list("All", ids));
    auto written = write_with_progress(src, s.root, AudioMode::none, {});
    ASSERT_TRUE(written) << written.error().full();
    ASSERT_EQ(written->tracks, 10000u);
    const auto r = read_pdb(s.root);
    ASSERT_EQ(r.status, 0) << pdb::test::problems(r);
    std::set<std::string> folders;
    std::size_t moved = 0, wrong = 0;
    for (const json& row : table(r, 0)["rows"]) {
        const std::string path = row["path"];
        const std::string analyze = row["analyze_path"];
        folders.insert(analyze);
        // The comparison adds 1 for a track whose analysis path is not the one its own path hashes
        // to.
        moved += analyze != anlz_dir(path) + "/ANLZ0000.DAT";
        const std::string dat = bytes_of(s.root / analyze.substr(1));
        const std::string ext =
            bytes_of(s.root / fs::path(analyze.substr(1)).parent_path() / "ANLZ0000.EXT");
        // If two tracks had written to one folder, the later files would carry the later path and
        // the earlier row would be counted as wrong. Both files are looked at, since either could
        // be overwritten.
        if (dat_names(dat) != path || dat_names(ext) != path) ++wrong;
    }
    EXPECT_EQ(folders.size(), 10000u);
    EXPECT_EQ(wrong, 0u);
    // The bounds are loose on purpose of the hash: more than 10 moves prove that names did
    // collide, and fewer than 500 of 10000 that tracks without a clash keep their hashed folder.
    EXPECT_GT(moved, 10u) << "the names were meant to collide";
    EXPECT_LT(moved, 500u) << "only colliding tracks move";
}

// Two values because each shows another kind of change: a file replaced by a rename has another
// inode number, and one rewritten in place has another modification time.
struct Inode {
    ino_t ino;
    std::int64_t mtime_ns;
    bool operator==(const Inode&) const = default;
};
Inode inode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// Two tracks go to the folder of artist A and one to that of B, in three formats. Many tests rely
// on these names, on the ids 1 to 3 and on this order.
ExportSource three_tracks(const fs::path& sources) {
    ExportSource src;
    src.tracks.push_back(track(1, source_file(sources, "one.mp3", audio().cbr), "A"));
    src.tracks.push_back(track(2, source_file(sources, "two.flac", audio().flac), "A"));
    src.tracks.push_back(track(3, source_file(sources, "three.wav", audio().wav), "B"));
    src.nodes.push_back(list("L", {1, 2, 3}));
    return src;
}

// The writer asks for a stored detail waveform only when it reaches the track, and builds the
// scrolling waveforms from it; a held one is used as it is, and none falls back to the overview.
TEST(ExportStick, StoredDetailWaveformsAreReadWhenTheirTrackIsWritten) {
    Stick s;
    ExportSource src = three_tracks(s.sources);
    const DetailBytes stored(std::vector<std::uint8_t>(300, 200),
                             std::vector<std::uint8_t>(300, 90));
    const DetailBytes held(std::vector<std::uint8_t>(300, 40), std::vector<std::uint8_t>(300, 250));
    // The three tracks cover the three cases: the first has a waveform that must be asked for, the
    // second holds one already, and the third has neither.
    src.tracks[0].detail_stored = true;
    src.tracks[1].detail = held;
    std::size_t reached = 0;
    std::vector<std::pair<std::uint32_t, std::size_t>> asked;  // track, progress reached
    auto written = write_with_progress(
        src, s.root, AudioMode::copy, [&](std::size_t i, std::size_t) { reached = i; }, {},
        [&](const Track& t) {
            asked.emplace_back(t.id, reached);
            return std::optional<DetailBytes>(stored);
        });
    ASSERT_TRUE(written) << written.error().full();
    // One request, for track 1, while the progress stood at 0. Asking for the others, or for the
    // first once the progress had moved on, would change this list.
    EXPECT_EQ(asked, (std::vector<std::pair<std::uint32_t, std::size_t>>{{1, 0}}));
    const auto r = check_stick(s.root, src);
    const std::optional<DetailBytes> expected[] = {stored, held, std::nullopt};
    for (std::size_t i = 0; i < 3; ++i) {
        const json& row = table(r, 0)["rows"][i];
        const Track& t = src.tracks[i];
        // The expected .EXT is built with the writer's own anlz::ext from the same values, so this
        // comparison shows which waveform was handed on. Whether the format can be read is what
        // check_stick tests.
        anlz::AnlzInput in;
        in.bpm = t.bpm;
        in.first_downbeat = t.first_downbeat;
        in.cues = t.cues;
        const std::string path = row["path"];
        in.path = path;
        in.peaks = t.peaks;
        in.duration = *t.duration;
        in.envelope = anlz::ByteSpan(*t.envelope);
        // For the third track the detail stays unset, so its expected file is the one built from
        // the overview.
        if (expected[i]) in.detail = anlz::DetailBytes{expected[i]->first, expected[i]->second};
        const std::string analyze = row["analyze_path"];
        const std::string ext =
            bytes_of(s.root / fs::path(analyze.substr(1)).parent_path() / "ANLZ0000.EXT");
        const auto want = anlz::ext(in);
        ASSERT_TRUE(want);
        EXPECT_EQ(ext, std::string(want->begin(), want->end())) << path;
    }
}

// FAT32 holds files below 4 GiB: a larger source is left out, the rest is written.
TEST(ExportStick, SourcesOfFourGibOrMoreAreLeftOut) {
    // The limit is tested from both sides: 4294967295 bytes is the largest size a FAT32 file can
    // have, and one byte more has to be left out.
    const struct {
        std::uint64_t size;
        bool written;
    } cases[] = {{(std::uint64_t{4} << 30) - 1, true},
                 {std::uint64_t{4} << 30, false},
                 {std::uint64_t{5} << 30, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Stick s;
        ExportSource src = three_tracks(s.sources);
        // Sparse, and no audio written: the size alone decides.
        fs::resize_file(src.tracks[1].path, c.size);
        auto written = write_with_progress(src, s.root, AudioMode::none, {});
        ASSERT_TRUE(written) << written.error().full();
        EXPECT_EQ(written->tracks, c.written ? 3u : 2u);
        // A skipped source is reported with its path on the machine, not with a stick path,
        // together with the reason.
        const auto skipped = c.written ? std::vector<std::pair<std::string, std::string>>{}
                                       : std::vector<std::pair<std::string, std::string>>{
                                             {src.tracks[1].path, "larger than FAT32 allows"}};
        EXPECT_EQ(written->skipped, skipped);
    }
}

TEST(ExportStick, ASecondExportCopiesNothingAndWritesANewDatabase) {
    Stick s;
    const ExportSource src = three_tracks(s.sources);
    ASSERT_TRUE(write_with_progress(src, s.root, AudioMode::copy, {}));
    const std::vector<fs::path> audio_files = {s.root / "Contents/A/UnknownAlbum/one.mp3",
                                               s.root / "Contents/A/UnknownAlbum/two.flac",
                                               s.root / "Contents/B/UnknownAlbum/three.wav"};
    // The inodes are taken between the two exports, so that equality afterwards means the audio
    // files were neither replaced nor written to.
    std::vector<Inode> before;
    for (const auto& f : audio_files) before.push_back(inode(f));
    const Inode db_before = inode(s.root / "PIONEER/rekordbox/export.pdb");
    auto again = write_with_progress(src, s.root, AudioMode::copy, {});
    ASSERT_TRUE(again) << again.error().full();
    // The byte count covers the audio that the exported tracks have on the stick, so it is the
    // full sum even though nothing was copied this time.
    EXPECT_EQ(again->bytes, fs::file_size(audio().cbr) + fs::file_size(audio().flac) +
                                fs::file_size(audio().wav));
    for (std::size_t i = 0; i < audio_files.size(); ++i)
        EXPECT_EQ(inode(audio_files[i]), before[i]) << audio_files[i];
    // Another inode number shows that the database was put in place as a new file and not written
    // over the old one.
    EXPECT_NE(inode(s.root / "PIONEER/rekordbox/export.pdb").ino, db_before.ino);
    check_stick(s.root, src);
}

TEST(ExportStick, AudioModesLinkOrLeaveOutTheAudio) {
    Stick s;
    const ExportSource src = three_tracks(s.sources);
    // A hard link shares the inode of its source. That needs both on one file system, which holds
    // here as Stick keeps them in the same temporary folder.
    ASSERT_TRUE(write_with_progress(src, s.root, AudioMode::link, {}));
    check_stick(s.root, src);
    EXPECT_EQ(inode(s.root / "Contents/A/UnknownAlbum/one.mp3").ino, inode(src.tracks[0].path).ino);

    Stick none;
    auto written = write_with_progress(src, none.root, AudioMode::none, {});
    ASSERT_TRUE(written);
    EXPECT_EQ(written->bytes, 0u);
    EXPECT_FALSE(fs::exists(none.root / "Contents"));
    // The rows still name audio paths, but there are no files to compare, hence the last argument.
    check_stick(none.root, src, false);

    // Without audio, the files of the last export that the database still names stay listed.
    ASSERT_TRUE(write_with_progress(src, s.root, AudioMode::none, {}));
    check_stick(s.root, src);
    // The copy mode finds a listed file that already fits and leaves it, so the link made by the
    // first export is still there.
    ASSERT_TRUE(write_with_progress(src, s.root, AudioMode::copy, {}));
    EXPECT_EQ(inode(s.root / "Contents/A/UnknownAlbum/one.mp3").ino, inode(src.tracks[0].path).ino);
}

// FAT refuses some names and folds case; the tree copied into a FAT32 image must keep every name.
// ("\u0130.wav" stays out: mtools stores it as the short name "I.wav" and then takes "i.wav" for
// a clash, which says more of mtools' code page than of the stick.)
TEST(ExportStick, TheTreeFitsAFat32ImageUnchanged) {
    // Tests that both tools are installed, as the test depends on them; without them it is skipped
    // and not failed.
    if (std::system("command -v mkfs.vfat >/dev/null && command -v mcopy >/dev/null") != 0) {
        GTEST_SKIP() << "dosfstools and mtools are not installed (scripts/install-deps.sh)";
    }
    Stick s;
    ExportSource src;
    std::uint32_t id = 0;
    // The first two names differ just in case and share a folder, which FAT would take for one
    // file. The others try a sharp s, characters FAT forbids, a dash and Chinese characters
    // outside its short names, and artists made of dots or of nothing.
    for (const auto& [folder, name, artist] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"1", "\xC3\x84RGER.flac", "Cy"},
             {"2", "\xC3\xA4rger.flac", "Cy"},
             {"3", "\xC3\x9F.wav", "Di"},
             {"4", "i.wav", "Di"},
             {"5", "Intro.mp3", ". . ."},
             {"6", "Intro.mp3", ""},
             {"7", "A:B? \xE2\x80\x94 long name.mp3", "Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC"}}) {
        const fs::path from = name.ends_with(".flac")  ? audio().flac
                              : name.ends_with(".wav") ? audio().wav
                                                       : audio().cbr;
        src.tracks.push_back(track(++id, source_file(s.sources / folder, name, from), artist));
    }
    src.nodes.push_back(list("L", all_ids(src)));
    ASSERT_TRUE(write_with_progress(src, s.root, AudioMode::copy, {}));
    check_stick(s.root, src);

    std::set<std::string> here;
    std::string top;
    for (const auto& e : fs::recursive_directory_iterator(s.root)) {
        // The root and the slash after it are cut off. Folders get a slash at the end, the form in
        // which mdir lists them, so that the two sets can be compared as text.
        const std::string rel = e.path().string().substr(s.root.string().size() + 1);
        here.insert(rel + (e.is_directory() ? "/" : ""));
        // Just the entries directly under the root are named to mcopy, as its -s option goes into
        // the folders by itself. The hidden list file is among them.
        if (e.path().parent_path() == s.root) top += " '" + e.path().string() + "'";
    }
    const fs::path image = s.dir.path() / "fat.img";
    const fs::path listing = s.dir.path() / "listing.txt";
    // The UTF-8 locale lets mtools read the names as they are, and MTOOLS_SKIP_CHECK turns off its
    // sanity checks of the image. mkfs.vfat counts in blocks of 1024 bytes, so 40000 make an image
    // of about 40 MB.
    const std::string env = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ";
    const std::string cmd = "mkfs.vfat -F 32 -C '" + image.string() + "' 40000 >/dev/null && " +
                            env + "mcopy -s -Q -i '" + image.string() + "'" + top + " ::/ && " +
                            env + "mdir -/ -b -i '" + image.string() + "' ::/ > '" +
                            listing.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::set<std::string> there;
    std::istringstream lines(bytes_of(listing));
    for (std::string line; std::getline(lines, line);) {
        // Lines that do not begin with the drive prefix, such as empty ones, are no entries.
        // Without the prefix a line has the form of the names in `here`.
        if (line.starts_with("::/")) there.insert(line.substr(3));
    }
    EXPECT_EQ(there, here);
}

TEST(ExportStick, OnlyListedFilesAreReplacedAndRemoved) {
    Stick s;
    ExportSource src = three_tracks(s.sources);
    // A user's file of another size, a folder, and a user's file of exactly the source's size
    // but other bytes, where the export would put its files: none is taken for the track.
    write_text(s.root / "Contents/A/UnknownAlbum/one.mp3", "the user's own");
    fs::create_directories(s.root / "Contents/A/UnknownAlbum/two.flac");
    write_text(s.root / "Contents/B/UnknownAlbum/mine.txt", "kept");
    // Equal size is not enough to take a file for an earlier copy: this one is not on the export's
    // list, so it has to stay and the track moves to "three (2).wav".
    const std::string same_size(fs::file_size(audio().wav), 'u');
    write_text(s.root / "Contents/B/UnknownAlbum/three.wav", same_size);
    ASSERT_TRUE(write_with_progress(src, s.root, AudioMode::copy, {}));
    EXPECT_EQ(bytes_of(s.root / "Contents/A/UnknownAlbum/one.mp3"), "the user's own");
    EXPECT_EQ(bytes_of(s.root / "Contents/B/UnknownAlbum/three.wav"), same_size);
    const auto r = check_stick(s.root, src);
    EXPECT_EQ(table(r, 0)["rows"][0]["path"], "/Contents/A/UnknownAlbum/one (2).mp3");
    EXPECT_EQ(table(r, 0)["rows"][1]["path"], "/Contents/A/UnknownAlbum/two (2).flac");
    EXPECT_EQ(table(r, 0)["rows"][2]["path"], "/Contents/B/UnknownAlbum/three (2).wav");

    // A track whose source changed size gets a new copy beside the one the old database names,
    // which goes once the new database is in place, as does one no longer exported.
    fs::copy_file(audio().vbr, src.tracks[0].path, fs::copy_options::overwrite_existing);
    // Drops the third track, whose copy on the stick becomes stale, while the line before changes
    // the source of the first.
    src.tracks.pop_back();
    src.nodes = {list("L", {1, 2})};
    ASSERT_TRUE(write_with_progress(src, s.root, AudioMode::copy, {}));
    const auto again = check_stick(s.root, src);
    // "one.mp3" is the user's file and "one (2).mp3" is still named by the old database during the
    // export, so the next free name is "(3)".
    EXPECT_EQ(table(again, 0)["rows"][0]["path"], "/Contents/A/UnknownAlbum/one (3).mp3");
    EXPECT_EQ(bytes_of(s.root / "Contents/A/UnknownAlbum/one (3).mp3"), bytes_of(audio().vbr));
    EXPECT_FALSE(fs::exists(s.root / "Contents/A/UnknownAlbum/one (2).mp3"));
    EXPECT_FALSE(fs::exists(s.root / "Contents/B/UnknownAlbum/three (2).wav"));
    EXPECT_EQ(bytes_of(s.root / "Contents/B/UnknownAlbum/three.wav"), same_size);
    EXPECT_EQ(bytes_of(s.root / "Contents/B/UnknownAlbum/mine.txt"), "kept");
    EXPECT_EQ(bytes_of(s.root / "Contents/A/UnknownAlbum/one.mp3"), "the user's own");
    std::string listed;
    for (const json& row : table(again, 0)["rows"]) {
        listed += row["path"].get<std::string>() + "\n";
        listed += row["analyze_path"].get<std::string>() + "\n";
    }
    // Both sides go into sets, as the order of the lines in the list does not matter. The empty
    // part after the last line break is dropped.
    std::set<std::string> want, got;
    for (const auto part : lumbra_common::split(listed, '\n')) {
        if (!part.empty()) want.emplace(part);
    }
    const std::string list_text = bytes_of(s.root / ".lumbra-export-files");
    for (const auto part : lumbra_common::split(list_text, '\n')) {
        if (!part.empty()) got.emplace(part);
    }
    EXPECT_EQ(got, want);
    // The stale analysis folders went with the stale audio: one folder per track is left.
    std::size_t dats = 0;
    for (const auto& e : fs::recursive_directory_iterator(s.root / "PIONEER/USBANLZ")) {
        if (e.is_directory()) {
            // When the stale files go, the folders they leave empty have to go with them.
            EXPECT_FALSE(fs::is_empty(e.path())) << e.path();
        }
        dats += e.path().filename() == "ANLZ0000.DAT";
    }
    EXPECT_EQ(dats, 2u);
    EXPECT_FALSE(fs::exists(s.root / anlz_dir("/Contents/B/UnknownAlbum/three (2).wav").substr(1)));
    EXPECT_FALSE(fs::exists(s.root / anlz_dir("/Contents/A/UnknownAlbum/one (2).mp3").substr(1)));

    // A tampered list cannot name anything outside "Contents".
    write_text(s.root / "outside.txt", "x");
    // A file that is listed but no longer wanted is removed by the next export. The second line
    // starts inside "Contents" and leaves it again through "..", so a look at the start of the
    // path alone would let it pass.
    write_text(s.root / ".lumbra-export-files", "/outside.txt\n/Contents/../outside.txt\n");
    ASSERT_TRUE(write_with_progress(src, s.root, AudioMode::copy, {}));
    EXPECT_TRUE(fs::exists(s.root / "outside.txt"));
}

TEST(ExportStick, LinksOnTheStickAreNeverFollowed) {
    struct Case {
        const char* what;
        const char* link;  // made to point outside the stick
        bool fallback;     // without openat2
        std::string error;
    };
    // The errors name the first component that is a link. Two places are tried a second time
    // without openat2, where the same answer has to come from the walk through the components.
    const std::vector<Case> cases = {
        {"Contents", "Contents", false, "/Contents is a symbolic link"},
        {"PIONEER", "PIONEER", false, "/PIONEER is a symbolic link"},
        {"an artist folder", "Contents/A", false, "/Contents/A is a symbolic link"},
        {"the analysis folder", "PIONEER/USBANLZ", false, "/PIONEER/USBANLZ is a symbolic link"},
        {"Contents, per component", "Contents", true, "/Contents is a symbolic link"},
        {"an artist folder, per component", "Contents/A", true, "/Contents/A is a symbolic link"},
        {"the list", ".lumbra-export-files", false, "/.lumbra-export-files is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stick s;
        const fs::path outside = s.dir.path() / "outside";
        fs::create_directories(outside);
        fs::create_directories((s.root / c.link).parent_path());
        // The link leads to a real, writable folder, so a writer that followed it would succeed
        // and leave files in `outside`. The check for an empty folder below would then fail.
        fs::create_directory_symlink(outside, s.root / c.link);
        // The hook is asked before a file operation: 0 lets it go on, and another value is the
        // error it fails with. ENOSYS is what a kernel without openat2 answers, and it leads to
        // the other way of opening paths.
        set_fault_hook([&](std::string_view verb, std::string_view) {
            return c.fallback && verb == "openat2" ? ENOSYS : 0;
        });
        auto written = write_with_progress(three_tracks(s.sources), s.root, AudioMode::copy, {});
        // The hook is cleared before anything else is checked, because it refers to variables of
        // this pass of the loop and would act on later exports too.
        set_fault_hook({});
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().full().starts_with(c.error)) << written.error().full();
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(s.root / "PIONEER/rekordbox/export.pdb"));
    }
}

TEST(ExportStick, AFailedWriteLeavesThePreviousDatabaseAndNoTornFile) {
    struct Case {
        const char* verb;
        const char* path;  // a part of the stick path that fails
        int err;
        std::string error;
    };
    // "/new.mp3" and "/" are markers the hook below treats in its own way; the other texts are
    // looked for anywhere in the path. "UnknownAlbum/new.mp3" therefore hits the audio file alone
    // and not the analysis files, which are written earlier.
    const std::vector<Case> cases = {
        {"create folder", "/PIONEER/USBANLZ/", EACCES, "create folder /PIONEER/USBANLZ/P"},
        {"write", "/new.mp3", EIO, "write /PIONEER/USBANLZ/"},  // its analysis file comes first
        {"copy", "/new.mp3", ENOSPC,
         "copy /Contents/A/UnknownAlbum/new.mp3: No space left on device (os error 28)"},
        {"rename", "/new.mp3", EIO, "rename /PIONEER/USBANLZ/"},
        {"rename", "UnknownAlbum/new.mp3", EIO,
         "rename /Contents/A/UnknownAlbum/new.mp3: Input/output error"},
        {"write", "/.lumbra-export-files", ENOSPC, "write /.lumbra-export-files: No space"},
        {"sync", "/", EIO, "sync /: Input/output error"},
        {"write", "export.pdb", ENOSPC, "write /PIONEER/rekordbox/export.pdb: No space"},
        {"sync", "export.pdb", EIO, "sync /PIONEER/rekordbox/export.pdb"},
        {"rename", "export.pdb", EIO, "rename /PIONEER/rekordbox/export.pdb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " " + c.path);
        Stick s;
        ExportSource src = three_tracks(s.sources);
        // A complete first export gives the database and the list that have to outlast the
        // failure. The second export then has a new track and a changed source to write.
        ASSERT_TRUE(write_with_progress(src, s.root, AudioMode::copy, {}));
        const std::string previous = bytes_of(s.root / "PIONEER/rekordbox/export.pdb");
        const std::string previous_list = bytes_of(s.root / ".lumbra-export-files");
        src.tracks.push_back(track(4, source_file(s.sources, "new.mp3", audio().vbr), "A"));
        fs::copy_file(audio().vbr, src.tracks[0].path, fs::copy_options::overwrite_existing);
        src.nodes = {list("L", {1, 2, 3, 4})};
        // The analysis path of new.mp3 names its folder by hash, so a write is matched by the
        // folder the track's files go to as well.
        const std::string new_anlz = anlz_dir("/Contents/A/UnknownAlbum/new.mp3");
        set_fault_hook([&](std::string_view verb, std::string_view path) {
            if (verb != c.verb) return 0;
            // A plain "/" is in every stick path, so for that case the path must be equal. For
            // "/new.mp3" a path counts if it has the name in it or starts with the track's
            // analysis folder; the other cases look for a part of the path.
            const bool hit =
                std::string_view(c.path) == "/" ? path == "/"
                : std::string_view(c.path) == "/new.mp3"
                    ? path.find("new.mp3") != std::string_view::npos || path.starts_with(new_anlz)
                    : path.find(c.path) != std::string_view::npos;
            return hit ? c.err : 0;
        });
        auto written = write_with_progress(src, s.root, AudioMode::copy, {});
        set_fault_hook({});
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().full().starts_with(c.error)) << written.error().full();
        EXPECT_EQ(bytes_of(s.root / "PIONEER/rekordbox/export.pdb"), previous);
        // Every listed name holds a whole file: the old copy or the new one.
        std::istringstream lines(bytes_of(s.root / ".lumbra-export-files"));
        for (std::string line; std::getline(lines, line);) {
            const fs::path f = s.root / line.substr(1);
            // Analysis files are not compared here. A listed name without a file is allowed,
            // because names enter the list before their files are in place.
            if (!line.starts_with("/Contents/") || !fs::exists(f)) continue;
            const std::string got = bytes_of(f);
            const bool whole = got == bytes_of(audio().cbr) || got == bytes_of(audio().vbr) ||
                               got == bytes_of(audio().flac) || got == bytes_of(audio().wav);
            EXPECT_TRUE(whole) << line;
        }
        // The new names are added behind the old ones, and the old ones stay until the new
        // database is there. After a failure the list still covers what either export put on the
        // stick.
        EXPECT_TRUE(bytes_of(s.root / ".lumbra-export-files").starts_with(previous_list));
        for (const auto& e : fs::recursive_directory_iterator(s.root)) {
            EXPECT_FALSE(e.path().string().ends_with(".lumbra-part")) << e.path();
        }
        // The next export succeeds over what was left.
        auto again = write_with_progress(src, s.root, AudioMode::copy, {});
        // The list left by the failed run lets this export recognise its own files, and the full
        // check shows that nothing from that run stands in the way.
        ASSERT_TRUE(again) << again.error().full();
        check_stick(s.root, src);
    }
}

// What a stick's database names, and the bytes of every file it names.
struct StickState {
    std::vector<std::tuple<std::uint32_t, std::string, std::string>> rows;  // id, audio, .DAT
    std::map<std::string, std::string> files;

    static StickState of(const fs::path& root) {
        StickState state;
        const std::string image = bytes_of(root / "PIONEER/rekordbox/export.pdb");
        // The reader gets a view of the bytes in `image`, which stays alive until this function
        // returns.
        const auto rows =
            read_track_rows({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()});
        // Without a readable database the state is empty. It then equals neither of the two
        // exports, which the test below reports as a third database.
        if (!rows) return state;
        for (const StickRow& row : *rows) {
            state.rows.emplace_back(row.id, row.path, row.analyze_path);
            for (const std::string& named :
                 {row.path, row.analyze_path, ext_of(row.analyze_path)}) {
                const fs::path file = root / named.substr(1);
                // The marker keeps a missing file apart from an empty one, and it takes part in
                // the comparisons like other contents.
                state.files[named] = fs::exists(file) ? bytes_of(file) : "(missing)";
            }
        }
        return state;
    }
    static std::string ext_of(const std::string& dat) {
        // Replaces the last three characters, so the path has to end in a three-letter extension:
        // "ANLZ0000.DAT" becomes "ANLZ0000.EXT".
        return dat.substr(0, dat.size() - 3) + "EXT";
    }

    // The named files whose bytes differ from `other`'s.
    std::string differences(const StickState& other) const {
        // Goes through the names of `other` alone, so a file that just this state has is not
        // reported. The test calls it when both have the same rows and thus the same names.
        std::string out;
        for (const auto& [named, bytes] : other.files) {
            const auto it = files.find(named);
            if (it == files.end() || it->second != bytes) out += named + " ";
        }
        return out;
    }

    // Per track and audio path: the audio and both analysis files, wherever these lie.
    std::map<std::pair<std::uint32_t, std::string>, std::string> tracks() const {
        // The analysis folders are left out of the key and of the value, since a repeated export
        // may put the same files in another folder. at() finds its entries because of() stores
        // three files for each row.
        std::map<std::pair<std::uint32_t, std::string>, std::string> out;
        for (const auto& [id, path, dat] : rows) {
            out[{id, path}] = files.at(path) + "|" + files.at(dat) + "|" + files.at(ext_of(dat));
        }
        return out;
    }
};

// An export after another, where a new track has a name the old export gave another track, one
// track's source changed size, one's cues changed, one is dropped and two new ones hash alike.
// A failure at any single write step of the second leaves one of the two exports whole: its
// database with exactly the audio and analysis files it named.
TEST(ExportStick, ACutExportLeavesTheOldExportOrTheNewOneWhole) {
    const std::string folder = "/Contents/A/UnknownAlbum/";
    const auto [first, second] = colliding_names(folder);
    Stick base;
    const fs::path& sources = base.sources;
    ExportSource before, after;
    before.tracks.push_back(track(1, source_file(sources / "1", "Intro.mp3", audio().cbr), "A"));
    before.tracks.push_back(track(2, source_file(sources / "2", "Keep.flac", audio().flac), "A"));
    before.tracks.push_back(track(3, source_file(sources / "3", "Cue.wav", audio().wav), "B"));
    before.tracks.push_back(track(4, source_file(sources / "4", "Size.mp3", audio().cbr), "B"));
    before.tracks.push_back(track(5, source_file(sources / "5", "Gone.mp3", audio().cbr), "C"));
    before.nodes.push_back(list("L", {1, 2, 3, 4, 5}));
    // Track 8 has the artist and file name of the old track 1 but other audio and another tempo.
    // Writing to the old path would put the wrong music behind the old database, so it needs a
    // name of its own.
    after.tracks.push_back(track(8, source_file(sources / "8", "Intro.mp3", audio().vbr), "A"));
    after.tracks.back().bpm = 140.0;
    after.tracks.push_back(before.tracks[1]);
    after.tracks.push_back(before.tracks[2]);
    after.tracks.back().cues = {0.25, 0.75, std::nullopt, std::nullopt};
    after.tracks.push_back(before.tracks[3]);
    after.tracks.push_back(track(6, source_file(sources / "6", first, audio().cbr), "A"));
    after.tracks.push_back(track(7, source_file(sources / "7", second, audio().flac), "A"));
    after.nodes.push_back(list("L", {8, 2, 3, 4, 6, 7}));
    ASSERT_TRUE(write_with_progress(before, base.root, AudioMode::copy, {}));
    const StickState old_state = StickState::of(base.root);
    ASSERT_EQ(old_state.rows.size(), 5u);
    // This comes after the first export and after its state was taken, so the stick holds the old
    // audio while the source of track 4 has a new size. `after` uses the same source path and sees
    // the change.
    fs::copy_file(audio().vbr, before.tracks[3].path, fs::copy_options::overwrite_existing);
    // Each trial starts from a copy of the first export.
    const auto fresh = [&](const fs::path& root) {
        fs::remove_all(root);
        fs::copy(base.root, root, fs::copy_options::recursive);
    };

    // One clean run: the new state, and every write step the second export takes.
    const fs::path clean = base.dir.path() / "clean";
    fresh(clean);
    std::vector<std::string> steps;
    // Records the steps in the order they are reached and lets them pass. openat2 is left out
    // because opening a path is not a write step, and the trials below count in the same way.
    set_fault_hook([&](std::string_view verb, std::string_view path) {
        if (verb != "openat2") steps.push_back(std::string(verb) + " " + std::string(path));
        return 0;
    });
    auto written = write_with_progress(after, clean, AudioMode::copy, {});
    set_fault_hook({});
    ASSERT_TRUE(written) << written.error().full();
    const StickState new_state = StickState::of(clean);
    ASSERT_EQ(new_state.rows.size(), 6u);
    check_stick(clean, after);
    // The new track under the old name is not given the old track's path.
    EXPECT_EQ(std::get<1>(new_state.rows[0]), folder + "Intro (2).mp3");
    for (const auto& [named, bytes] : new_state.files) EXPECT_NE(bytes, "(missing)") << named;
    // If the hook were not active the list would be empty and the loop below would test nothing,
    // so a minimum is required.
    ASSERT_GT(steps.size(), 50u);

    const fs::path trial = base.dir.path() / "trial";
    // One trial for each recorded step. The export takes the same steps in the same order up to
    // the failure, so step k here is the one named by steps[k].
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE("failing step " + std::to_string(k) + ": " + steps[k]);
        fresh(trial);
        std::size_t at = 0;
        set_fault_hook([&](std::string_view verb, std::string_view) {
            // The counter goes up just for the steps that were recorded, and one step alone fails.
            // The clean-up after the failure therefore works normally.
            return verb != "openat2" && at++ == k ? EIO : 0;
        });
        (void)write_with_progress(after, trial, AudioMode::copy, {});
        set_fault_hook({});
        const StickState left = StickState::of(trial);
        // The result of the export is not used, as a failure after the database was put in place
        // leaves the new state. The rows on the stick decide which of the two exports it has to
        // match.
        const bool is_new = left.rows == new_state.rows;
        ASSERT_TRUE(is_new || left.rows == old_state.rows) << "a third database";
        // The rows alone do not prove the stick whole. The audio, the .DAT and the .EXT of each
        // row must also have the bytes they had in the chosen export.
        EXPECT_EQ(left.differences(is_new ? new_state : old_state), "")
            << (is_new ? "the new database" : "the old database");
        // The next export succeeds over what was left; a track may take back its own folder.
        ASSERT_TRUE(write_with_progress(after, trial, AudioMode::copy, {}));
        const StickState again = StickState::of(trial);
        EXPECT_TRUE(again.tracks() == new_state.tracks());
        // tracks() ignores the folders, so a shared one is looked for here: insert() fails for a
        // .DAT path that an earlier row already has.
        std::set<std::string> folders;
        for (const auto& row : again.rows) EXPECT_TRUE(folders.insert(std::get<2>(row)).second);
    }
}

TEST(ExportStick, AStopEndsTheExportWithoutANewDatabase) {
    Stick s;
    ExportSource src = three_tracks(s.sources);
    src.tracks.push_back(track(4, source_file(s.sources, "four.mp3", audio().vbr), "A"));
    std::stop_source stop;
    std::vector<std::size_t> seen;
    auto written = write_with_progress(
        src, s.root, AudioMode::copy,
        [&](std::size_t i, std::size_t) {
            seen.push_back(i);
            // The stop is asked for from inside the progress call, so the moment is the same in
            // each run and does not depend on timing.
            if (i == 2) stop.request_stop();  // while track 3 is handled
        },
        stop.get_token());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().full(), "export stopped");
    // No call with 3 follows: the export ends before it reaches the fourth track, which is why
    // four.mp3 must not be on the stick.
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_FALSE(fs::exists(s.root / "PIONEER/rekordbox/export.pdb"));
    EXPECT_FALSE(fs::exists(s.root / "Contents/A/UnknownAlbum/four.mp3"));
    for (const auto& e : fs::recursive_directory_iterator(s.root)) {
        EXPECT_FALSE(e.path().string().ends_with(".lumbra-part")) << e.path();
    }
}

TEST(ExportStick, AStopBetweenCopyChunksLeavesNoPartFile) {
    Stick s;
    ExportSource src;
    // A WAV header's worth of bytes and then 20 MB: more than one copy request.
    const fs::path big = s.sources / "big.wav";
    fs::create_directories(s.sources);
    fs::copy_file(audio().wav, big);
    // 20u << 20 is 20971520 bytes; the part added behind the tone reads as zeros.
    fs::resize_file(big, 20u << 20);
    src.tracks.push_back(track(1, big, "A"));
    src.nodes.push_back(list("L", {1}));
    std::stop_source stop;
    int chunks = 0;
    set_fault_hook([&](std::string_view verb, std::string_view) {
        // The hook is called for each copy request. The second one sets the stop and is itself let
        // through, so the writer has to notice the stop before it makes a third.
        if (verb == "copy" && ++chunks == 2) stop.request_stop();
        return 0;
    });
    auto written = write_with_progress(src, s.root, AudioMode::copy, {}, stop.get_token());
    set_fault_hook({});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().full(), "export stopped");
    EXPECT_EQ(chunks, 2);
    // The album folder was made before the copy and may stay. is_empty shows that neither the file
    // nor its part file is in it.
    EXPECT_TRUE(fs::is_empty(s.root / "Contents/A/UnknownAlbum"));
    EXPECT_FALSE(fs::exists(s.root / "PIONEER/rekordbox/export.pdb"));
}

}  // namespace
}  // namespace lumbra_export::usb
