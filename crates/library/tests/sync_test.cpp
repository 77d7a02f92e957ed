#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include "lumbra_library/library.hpp"
#include "sync_fingerprint.hpp"
#include "test_db.hpp"

namespace lumbra_library {
namespace {

namespace fs = std::filesystem;
using testing::RawDb;
using testing::TempDir;

std::string noise_bytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 7;
    for (char& c : out) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        c = static_cast<char>(state >> 56);
    }
    return out;
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The command's standard output, or "" when it fails.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    return ::pclose(pipe) == 0 ? out : std::string();
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                      {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::int64_t mtime_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtim.tv_sec;
}

TEST(ContentFingerprint, EqualsB3sumOverSizeHeadAndTail) {
    TempDir dir;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1000}, std::size_t{65'536}, std::size_t{131'071},
          std::size_t{131'072}, std::size_t{131'073}, std::size_t{300'000}}) {
        SCOPED_TRACE(size);
        const std::string bytes = noise_bytes(size, static_cast<std::uint32_t>(size));
        const fs::path file = dir.path() / ("f" + std::to_string(size) + ".mp3");
        write_file(file, bytes);

        std::string covered;
        for (int i = 0; i < 8; ++i) covered += static_cast<char>((size >> (8 * i)) & 0xFF);
        covered += bytes.substr(0, 65'536);
        if (size > 131'072) covered += bytes.substr(size - 65'536);
        const fs::path reference = dir.path() / "covered.bin";
        write_file(reference, covered);
        const std::string b3sum = output_of("b3sum --no-names " + quoted(reference));
        ASSERT_GE(b3sum.size(), 64u) << "b3sum did not run";

        const auto fingerprint = content_fingerprint(file, size);
        ASSERT_TRUE(fingerprint.has_value()) << fingerprint.error().full();
        EXPECT_EQ(*fingerprint, b3sum.substr(0, 32));
    }
    EXPECT_FALSE(content_fingerprint(dir.path() / "absent.mp3", 10).has_value());
}

class Sync : public ::testing::Test {
  protected:
    Sync()
        : library_(testing::open_or_die(dir_.path() / "db" / "library.db")),
          db_(library_.path()),
          root_(dir_.path() / "music") {
        fs::create_directories(root_);
    }

    SyncCounts sync(const fs::path& root) {
        auto counts = library_.sync(root);
        EXPECT_TRUE(counts.has_value()) << counts.error().full();
        return counts.value_or(SyncCounts{});
    }
    std::string column(const fs::path& file, const std::string& expr) {
        return db_.scalar("SELECT " + expr + " FROM tracks WHERE path = '" + file.string() + "'");
    }
    std::string id_of(const fs::path& file) { return column(file, "id"); }
    std::string count(const std::string& sql) { return db_.scalar("SELECT count(*) " + sql); }

    TempDir dir_;
    Library library_;
    RawDb db_;
    fs::path root_;
};

// One tree through three syncs: every outcome a file can have, the folders and names sync
// passes over, and links that loop.
TEST_F(Sync, BringsTheRowsInLineWithTheTree) {
    const fs::path tagged = root_ / "tagged.mp3";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -y -loglevel error -f lavfi "
                           "-i sine=frequency=440:duration=0.3 -metadata title='Tagged Tune' "
                           "-metadata artist=Someone -metadata TKEY=Am -metadata TBPM=124 "
                           "-c:a libmp3lame " +
                           quoted(tagged))
                              .c_str()),
              0);
    const std::map<std::string, std::size_t> plain = {
        {"same.wav", 3000}, {"touched.wav", 3001}, {"grow.flac", 4000}, {"old/name.aiff", 5000},
        {"copy.ogg", 6000}, {"gone.m4a", 7000},    {"back.mp3", 8000},  {"Data/kept.MP3", 9000}};
    std::uint32_t seed = 1;
    for (const auto& [name, size] : plain) write_file(root_ / name, noise_bytes(size, seed++));
    for (const char* skipped :
         {"data/x.mp3", "staging/x.mp3", "_cut/x.mp3", ".git/x.mp3", "tavik Recordings/x.wav",
          "Lumbra Recordings/x.wav", "deep/er/data/x.mp3", "._tagged.mp3", "notes.txt", "mp3"}) {
        write_file(root_ / skipped, noise_bytes(100, seed++));
    }
    write_file(dir_.path() / "outside" / "far.mp3", noise_bytes(10'000, seed++));
    fs::create_directory_symlink("../outside", root_ / "linked");
    fs::create_directory_symlink(".", root_ / "loop");
    fs::create_directory_symlink("../..", root_ / "deep" / "er" / "up");
    fs::create_symlink("nowhere.mp3", root_ / "broken.mp3");
    write_file(root_ / "bad\xFF.mp3", noise_bytes(100, seed++));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sync(root_), (SyncCounts{10, 10, 0, 0, 0}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "skip " + root_.string() + "/bad\uFFFD.mp3: file name is not valid UTF-8\n");
    EXPECT_EQ(count("FROM tracks"), "10");
    EXPECT_EQ(column(tagged, "title || '|' || artist || '|' || tag_key || '|' || tag_bpm"),
              "Tagged Tune|Someone|8A|124.0");
    EXPECT_EQ(column(root_ / "same.wav",
                     "title || '|' || artist || '|' || "
                     "coalesce(tag_key, 'none') || '|' || missing"),
              "same||none|0");
    EXPECT_EQ(column(root_ / "linked/far.mp3", "size"), "10000");
    EXPECT_EQ(column(root_ / "Data/kept.MP3", "title"), "kept");

    // User data and analysis that must survive the changes below.
    const std::string grow = id_of(root_ / "grow.flac");
    const std::string same = id_of(root_ / "same.wav");
    const std::string touched = id_of(root_ / "touched.wav");
    for (const std::string& id : {grow, same, touched}) {
        db_.exec(
            "INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, "
            "key_confidence, key_clarity, grid_stability, peaks, analyzed_at) VALUES (" +
            id + ", 1, 1, 120, 1, '8A', 1, 1, 1, x'00', 1)");
    }
    db_.exec("INSERT INTO cues (track_id, slot, position) VALUES (" + grow + ", 1, 2.5)");
    db_.exec("INSERT INTO track_tags (track_id, tag) VALUES (" + grow + ", 'warmup')");
    db_.exec("INSERT INTO crates (id, name, created_at) VALUES (1, 'Crate', 1)");
    db_.exec("INSERT INTO crate_tracks (crate_id, track_id, position, added_at) VALUES (1, " +
             grow + ", 0, 1)");
    const std::string fingerprint_same = column(root_ / "same.wav", "fingerprint");
    const std::string name = id_of(root_ / "old/name.aiff");
    const std::string copy = id_of(root_ / "copy.ogg");
    const std::string gone = id_of(root_ / "gone.m4a");
    const std::string back = id_of(root_ / "back.mp3");

    // Rewritten in place with its size and time kept: not looked at.
    const std::int64_t same_time = mtime_of(root_ / "same.wav");
    write_file(root_ / "same.wav", noise_bytes(3000, 99));
    set_mtime(root_ / "same.wav", same_time);
    set_mtime(root_ / "touched.wav", mtime_of(root_ / "touched.wav") + 100);
    { std::ofstream(root_ / "grow.flac", std::ios::binary | std::ios::app) << 'x'; }
    fs::create_directories(root_ / "new");
    fs::rename(root_ / "old/name.aiff", root_ / "new/place.aiff");
    fs::copy_file(root_ / "copy.ogg", root_ / "copy2.ogg");
    fs::remove(root_ / "gone.m4a");
    fs::rename(root_ / "back.mp3", dir_.path() / "back.mp3");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sync(root_), (SyncCounts{9, 1, 2, 1, 2}));
    ::testing::internal::GetCapturedStderr();

    const struct {
        fs::path file;
        std::string id;        // "" for a new row
        const char* missing;   // "0" or "1"
        const char* analysis;  // analysis rows left: "0" or "1"
    } expected[] = {
        {root_ / "same.wav", same, "0", "1"},     {root_ / "touched.wav", touched, "0", "0"},
        {root_ / "grow.flac", grow, "0", "0"},    {root_ / "new/place.aiff", name, "0", "0"},
        {root_ / "copy.ogg", copy, "0", "0"},     {root_ / "copy2.ogg", "", "0", "0"},
        {root_ / "gone.m4a", gone, "1", "0"},     {root_ / "back.mp3", back, "1", "0"},
        {root_ / "linked/far.mp3", "", "0", "0"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file.string());
        const std::string id = id_of(e.file);
        ASSERT_FALSE(id.empty());
        if (!e.id.empty()) {
            EXPECT_EQ(id, e.id);
        }
        EXPECT_EQ(column(e.file, "missing"), e.missing);
        EXPECT_EQ(count("FROM analysis WHERE track_id = " + id), e.analysis);
    }
    EXPECT_NE(id_of(root_ / "copy2.ogg"), copy);
    EXPECT_EQ(column(root_ / "copy2.ogg", "fingerprint"),
              column(root_ / "copy.ogg", "fingerprint"));
    EXPECT_EQ(column(root_ / "same.wav", "fingerprint"), fingerprint_same);
    EXPECT_EQ(column(root_ / "grow.flac", "size"), "4001");
    EXPECT_EQ(count("FROM tracks WHERE path LIKE '%/old/name.aiff'"), "0");
    EXPECT_EQ(count("FROM cues WHERE track_id = " + grow), "1");
    EXPECT_EQ(count("FROM track_tags WHERE track_id = " + grow), "1");
    EXPECT_EQ(count("FROM crate_tracks WHERE track_id = " + grow), "1");

    // Back at its place with its old size and time: restored, counted as scanned only.
    fs::rename(dir_.path() / "back.mp3", root_ / "back.mp3");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sync(root_), (SyncCounts{10, 0, 0, 0, 0}));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(column(root_ / "back.mp3", "missing"), "0");
    EXPECT_EQ(count("FROM tracks"), "11");
}

// The folder moved elsewhere is taken over as moved; a copy of it, whose originals still
// exist, is added anew.
TEST_F(Sync, FolderMovedOrCopied) {
    write_file(root_ / "a.mp3", noise_bytes(200'000, 1));
    write_file(root_ / "sub/b.wav", noise_bytes(500, 2));
    EXPECT_EQ(sync(root_), (SyncCounts{2, 2, 0, 0, 0}));
    const std::string a = id_of(root_ / "a.mp3");

    const fs::path moved = dir_.path() / "moved";
    fs::rename(root_, moved);
    EXPECT_EQ(sync(moved), (SyncCounts{2, 0, 0, 2, 0}));
    EXPECT_EQ(id_of(moved / "a.mp3"), a);

    const fs::path copy = dir_.path() / "copy";
    fs::copy(moved, copy, fs::copy_options::recursive);
    EXPECT_EQ(sync(copy), (SyncCounts{2, 2, 0, 0, 0}));
    EXPECT_EQ(count("FROM tracks"), "4");
    EXPECT_EQ(count("FROM tracks WHERE missing = 1"), "0");
}

// Only rows whose path lies under the root, byte for byte, are marked missing.
TEST_F(Sync, MarksMissingOnlyUnderTheRoot) {
    const fs::path base = dir_.path();
    for (const char* path : {"my_music/a.mp3", "myXmusic/b.mp3", "My_Music/c.mp3",
                             "my_music2/d.mp3", "100%/e.mp3", "1000/f.mp3", "data/g.mp3"}) {
        testing::add_track(db_, (base / path).string());
    }
    const auto missing = [&](const char* path) { return column(base / path, "missing"); };

    fs::create_directories(base / "my_music");
    EXPECT_EQ(sync(base / "my_music"), (SyncCounts{0, 0, 0, 0, 1}));
    EXPECT_EQ(missing("my_music/a.mp3"), "1");
    EXPECT_EQ(count("FROM tracks WHERE missing = 1"), "1");

    // A present but empty root marks what lies under it; "%" in its name is no wildcard.
    fs::create_directories(base / "100%");
    EXPECT_EQ(sync(base / "100%/"), (SyncCounts{0, 0, 0, 0, 1}));
    EXPECT_EQ(missing("100%/e.mp3"), "1");
    EXPECT_EQ(missing("1000/f.mp3"), "0");

    // A root named like a skipped folder catalogues nothing and marks everything under it.
    write_file(base / "data/new.mp3", noise_bytes(100, 3));
    EXPECT_EQ(sync(base / "data"), (SyncCounts{0, 0, 0, 0, 1}));
    EXPECT_EQ(missing("data/g.mp3"), "1");

    const auto empty = library_.sync("");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "no music folder given");
    EXPECT_EQ(count("FROM tracks WHERE missing = 1"), "3");
}

// A root that is not there, not a folder or unreadable (an unplugged drive, a mistyped setting)
// fails naming the folder and changes nothing: present rows stay present, missing ones missing,
// and when the folder is back the next sync finds every track as it was, cues and crates with it.
TEST_F(Sync, RefusesARootItCannotRead) {
    write_file(root_ / "a.mp3", noise_bytes(2000, 1));
    write_file(root_ / "deep/b.flac", noise_bytes(3000, 2));
    write_file(root_ / "gone.wav", noise_bytes(4000, 3));
    ASSERT_EQ(sync(root_), (SyncCounts{3, 3, 0, 0, 0}));
    fs::remove(root_ / "gone.wav");
    ASSERT_EQ(sync(root_), (SyncCounts{2, 0, 0, 0, 1}));
    const std::string a = id_of(root_ / "a.mp3");
    db_.exec("INSERT INTO cues (track_id, slot, position) VALUES (" + a + ", 1, 2.5)");
    db_.exec("INSERT INTO crates (id, name, created_at) VALUES (1, 'Crate', 1)");
    db_.exec("INSERT INTO crate_tracks (crate_id, track_id, position, added_at) VALUES (1, " + a +
             ", 0, 1)");
    const auto missing_rows = [&] {
        return db_.scalar(
            "SELECT group_concat(missing, '') FROM (SELECT missing FROM tracks "
            "ORDER BY path)");
    };
    ASSERT_EQ(missing_rows(), "001");

    const fs::path away = dir_.path() / "away";
    const struct {
        const char* name;
        std::function<void()> make;  // puts the music folder out of reach
        std::function<void()> undo;
        const char* problem;
    } cases[] = {
        {"absent", [&] { fs::rename(root_, away); }, [&] { fs::rename(away, root_); },
         "is not there"},
        {"a plain file",
         [&] {
             fs::rename(root_, away);
             write_file(root_, "not a folder");
         },
         [&] {
             fs::remove(root_);
             fs::rename(away, root_);
         },
         "is not a folder"},
        {"a link to nothing",
         [&] {
             fs::rename(root_, away);
             fs::create_directory_symlink(dir_.path() / "nowhere", root_);
         },
         [&] {
             fs::remove(root_);
             fs::rename(away, root_);
         },
         "is not there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const auto refused = library_.sync(root_);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), "music folder " + root_.string() + " " + c.problem);
        EXPECT_EQ(missing_rows(), "001");
        c.undo();
        EXPECT_EQ(sync(root_), (SyncCounts{2, 0, 0, 0, 0}));
        EXPECT_EQ(missing_rows(), "001");
    }
    EXPECT_EQ(id_of(root_ / "a.mp3"), a);
    EXPECT_EQ(count("FROM cues WHERE track_id = " + a), "1");
    EXPECT_EQ(count("FROM crate_tracks WHERE track_id = " + a), "1");

    // An unreadable root: permissions bind root only as another user, so the sync runs in a
    // child that takes the identity of "nobody" when the test runs as root.
    const fs::path db_dir = library_.path().parent_path();
    ::chmod(dir_.path().c_str(), 0777);
    ::chmod(db_dir.c_str(), 0777);
    for (const auto& entry : fs::directory_iterator(db_dir)) ::chmod(entry.path().c_str(), 0666);
    ::chmod(root_.c_str(), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        auto own = Library::open(library_.path());
        if (!own) ::_exit(4);
        const auto refused = own->sync(root_);
        if (refused.has_value()) ::_exit(5);
        ::_exit(refused.error().message() == "music folder " + root_.string() + " cannot be read"
                    ? 0
                    : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(root_.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no identity change, 4: open, 5: synced, 6: text";
    EXPECT_EQ(missing_rows(), "001");
    EXPECT_EQ(sync(root_), (SyncCounts{2, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace lumbra_library
