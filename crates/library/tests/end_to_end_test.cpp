// A music folder of generated tracks in several formats through sync and every analysis run, with
// stand-in embedding models: each track analysed at the tempo and in the key it was made with,
// embeddings and landmarks stored, and every work list empty afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "../../engine/tests/music.hpp"
#include "lumbra_library/library.hpp"
#include "lumbra_library/runs.hpp"
#include "test_db.hpp"

namespace lumbra_library {
namespace {

using testing::RawDb;
using testing::TempDir;

// The command goes through a shell, so a missing program also gives a non-zero status and false.
// Its output is dropped, which leaves the caller's assertion as the only report.
bool run(const std::string& command) {
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}
// Single quotes keep spaces and other shell characters literal, so the path must not contain a
// single quote itself.
std::string quoted(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

TEST(EndToEnd, AMusicFolderThroughSyncAndEveryRun) {
    TempDir dir;
    const auto data = dir.path() / "data";
    const auto models = data / "local.lumbra.app/models";
    std::filesystem::create_directories(models);
    ASSERT_TRUE(
        run("/usr/bin/python3 " + quoted(LUMBRA_EMBED_MODELS_SCRIPT) + " " + quoted(models)));
    // The shared embedder finds its models here (present files are not downloaded again); any
    // request would go to a closed loopback port.
    testing::ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
    testing::ScopedEnv base("LUMBRA_MODEL_BASE_URL", "https://127.0.0.1:1");

    const auto music = dir.path() / "music";
    std::filesystem::create_directories(music / "house");
    // One row per track. The name is relative to the music folder, and bpm serves both as input to
    // the generator and as the expected result.
    struct Made {
        const char* name;
        double bpm;
        const char* encode;  // ffmpeg options, empty to keep the WAV
    };
    // Neighbouring tempos differ by at least 6 BPM, so a result stored against the wrong track
    // cannot pass the 1 BPM tolerance at the end.
    const Made made[] = {
        {"house/one.wav", 100, ""},
        {"house/two.flac", 112, "-c:a flac"},
        {"three.mp3", 120, "-c:a libmp3lame -b:a 192k"},
        {"four.ogg", 126, "-c:a libvorbis -q:a 5"},
        {"five.m4a", 132, "-c:a aac -b:a 192k"},
        {"six.aiff", 140, ""},
    };
    // Must equal the -ar value below, because the raw file has no header. Samples made at 48000
    // but read as 44100 would turn 120 BPM into 110.25.
    constexpr std::uint32_t kRate = 44100;
    for (const auto& m : made) {
        const auto target = music / m.name;
        // Kept outside the music folder so that sync does not come across it.
        const auto raw = dir.path() / (target.stem().string() + ".f32");
        const auto samples = lumbra_engine::testing::groove(m.bpm, 1.0, 30.0, kRate);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before ffmpeg reads the file.
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * sizeof(float)));
        const std::string wav = "-f f32le -ar 44100 -ac 1 -i " + quoted(raw);
        // With no options given the extension decides: six.aiff gets big-endian PCM and
        // house/one.wav little-endian. The other rows pass their own codec.
        const std::string codec = std::string(m.encode).empty() && target.extension() == ".aiff"
                                      ? "-c:a pcm_s16be"
                                  : std::string(m.encode).empty() ? "-c:a pcm_s16le"
                                                                  : m.encode;
        ASSERT_TRUE(run("ffmpeg -nostdin -y " + wav + " " + codec + " " + quoted(target)))
            << m.name;
    }

    // The test never creates the db folder, so opening the library has to.
    const auto db_path = dir.path() / "db/library.db";
    auto library = Library::open(db_path);
    ASSERT_TRUE(library.has_value()) << library.error().full();
    auto synced = library->sync(music);
    ASSERT_TRUE(synced.has_value()) << synced.error().full();
    // Six includes the two tracks in house, so the count also shows that sync descends into
    // subfolders.
    EXPECT_EQ(synced->added, 6u);

    const unsigned workers = 2;
    auto pending = library->pending_analysis();
    ASSERT_TRUE(pending.has_value());
    ASSERT_EQ(pending->size(), 6u);
    std::vector<std::uint64_t> done;
    // The callback appends without a lock, so it relies on progress calls coming one at a time
    // despite the two workers.
    auto analysed = analyze_pending(db_path, *pending, workers,
                                    [&](std::uint64_t d, std::uint64_t) { done.push_back(d); });
    ASSERT_TRUE(analysed.has_value()) << analysed.error().full();
    EXPECT_EQ(*analysed, RunOutcome::done(6));
    EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));

    // The analysis carries the extras and the embedding; take one of each away to back-fill.
    RawDb raw(db_path);
    // Different tracks are damaged, so each back-fill below must find exactly one piece of work
    // and leave the other five tracks alone.
    raw.exec("UPDATE analysis SET envelope = NULL WHERE track_id = 1");
    raw.exec("DELETE FROM track_embeddings WHERE track_id = 2");
    auto extras = backfill_extras(db_path, library->missing_extras().value(), workers);
    ASSERT_TRUE(extras.has_value()) << extras.error().full();
    EXPECT_EQ(*extras, RunOutcome::done(1));
    auto embedded =
        backfill_embeddings(db_path, library->missing_embeddings().value(), workers, {});
    ASSERT_TRUE(embedded.has_value()) << embedded.error().full();
    EXPECT_EQ(*embedded, RunOutcome::done(1));
    // Nothing was removed here, yet all six are expected: the analysis run leaves fingerprints to
    // this pass.
    auto fingerprinted =
        backfill_fingerprints(db_path, library->missing_fingerprints().value(), workers);
    ASSERT_TRUE(fingerprinted.has_value()) << fingerprinted.error().full();
    EXPECT_EQ(*fingerprinted, RunOutcome::done(6));

    EXPECT_TRUE(library->pending_analysis().value().empty());
    EXPECT_TRUE(library->missing_extras().value().empty());
    EXPECT_TRUE(library->missing_embeddings().value().empty());
    EXPECT_TRUE(library->missing_fingerprints().value().empty());
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM track_embeddings WHERE length(vector) = 5120"), "6");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM track_fingerprints WHERE length(landmarks) > 800"),
              "6");

    std::map<std::string, double> bpm_of;
    // Keyed by full path, as the library reports it; at() below throws on any path that differs.
    for (const auto& m : made) bpm_of[(music / m.name).string()] = m.bpm;
    auto tracks = library->tracks();
    ASSERT_TRUE(tracks.has_value());
    ASSERT_EQ(tracks->size(), 6u);
    for (const auto& t : *tracks) {
        EXPECT_TRUE(t.analyzed) << t.path;
        ASSERT_TRUE(t.bpm.has_value()) << t.path;
        // For the 126 BPM track this accepts 125 to 127, so a half-tempo reading of 63 fails.
        EXPECT_NEAR(*t.bpm, bpm_of.at(t.path), 1.0) << t.path;
        // The generator gets the same arguments for every track except the tempo, so one key fits
        // them all.
        EXPECT_EQ(t.key, "8A") << t.path;
        EXPECT_FALSE(t.styles.empty()) << t.path;
    }
}

}  // namespace
}  // namespace lumbra_library
