/*
 * Fills a fresh SQLite file with made-up music library rows whose spread is steered by the
 * CatalogueShape passed in. Library::open first creates the schema, then a raw sqlite3 connection
 * writes tracks with their tags, analyses, styles and embeddings, followed by crates and saved
 * sets that point back at those track ids. One seeded Random supplies nearly every draw, so the
 * order of the calls decides the data: adding or moving a draw changes the rows after it. Rows go
 * through reusable prepared statements inside a single transaction, and failures caught by check
 * end the process.
 */
#include "bench_catalogue.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lumbra_library/library.hpp"
#include "lumbra_library/versions.hpp"

namespace lumbra_library::bench {
namespace {

// SQLITE_DONE and SQLITE_ROW pass as well because run() hands over the result of sqlite3_step,
// which reports success with those codes and not with SQLITE_OK.
void check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Owns one prepared statement for many inserts. The bind and null calls return the object so that
// a row can be chained, and run() must end each row. The connection is only borrowed and has to
// outlive the object.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        // The SQL text doubles as the error label, so a failed prepare prints the statement it
        // came from.
        check(db, sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr), sql);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    // Parameter indices start at 1, as in SQLite. A plain int argument would be ambiguous between
    // this overload and the double one, which is why callers cast or write std::int64_t{k}.
    Statement& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& bind(int i, double v) {
        sqlite3_bind_double(stmt_, i, v);
        return *this;
    }
    Statement& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite take its own copy. Callers pass temporaries, such as the
        // notes text from words(), that are destroyed before run() executes the row.
        sqlite3_bind_text(stmt_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& null(int i) {
        sqlite3_bind_null(stmt_, i);
        return *this;
    }
    void run() {
        check(db_, sqlite3_step(stmt_), sqlite3_sql(stmt_));
        // A statement must be reset before it can be bound and stepped again. Clearing the
        // bindings as well turns a parameter left unbound in the next row into NULL instead of the
        // previous row's value.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// The tempo range bounds the bpm drawn for a track, and the three styles become its style rows in
// array order.
struct Genre {
    const char* name;
    double bpm_low, bpm_high;
    const char* styles[3];
};

// Order matters: skewed() picks from this table and favours the front. With 16 entries the first
// is chosen when u * u * 16 < 1, that is u < 0.25, so for a quarter of the tracks, while the last
// gets about 3%.
constexpr Genre kGenres[] = {
    {"Techno",
     124,
     140,
     {"Electronic---Techno", "Electronic---Minimal", "Electronic---Industrial"}},
    {"House",
     118,
     128,
     {"Electronic---House", "Electronic---Deep House", "Electronic---Garage House"}},
    {"Deep House", 115, 124, {"Electronic---Deep House", "Electronic---House", "Electronic---Dub"}},
    {"Tech House",
     122,
     128,
     {"Electronic---Tech House", "Electronic---House", "Electronic---Minimal"}},
    {"Drum & Bass",
     168,
     178,
     {"Electronic---Drum n Bass", "Electronic---Jungle", "Electronic---Breakbeat"}},
    {"Disco", 108, 126, {"Funk / Soul---Disco", "Electronic---Disco", "Funk / Soul---Boogie"}},
    {"Hip-Hop", 82, 100, {"Hip Hop---Boom Bap", "Hip Hop---Instrumental", "Funk / Soul---Funk"}},
    {"Downtempo",
     85,
     112,
     {"Electronic---Downtempo", "Electronic---Trip Hop", "Electronic---Ambient"}},
    {"Trance",
     132,
     142,
     {"Electronic---Trance", "Electronic---Progressive Trance", "Electronic---Hard Trance"}},
    {"Electro",
     120,
     135,
     {"Electronic---Electro", "Electronic---Breakbeat", "Electronic---Techno"}},
    {"Dubstep",
     138,
     142,
     {"Electronic---Dubstep", "Electronic---Grime", "Electronic---Bass Music"}},
    {"Afro House",
     118,
     124,
     {"Electronic---Afro House", "Electronic---House", "Latin---Afro-Cuban"}},
    {"Ambient", 60, 100, {"Electronic---Ambient", "Electronic---Drone", "Electronic---Downtempo"}},
    {"Breaks",
     125,
     138,
     {"Electronic---Breakbeat", "Electronic---Breaks", "Electronic---Big Beat"}},
    {"Funk", 95, 120, {"Funk / Soul---Funk", "Funk / Soul---Soul", "Jazz---Jazz-Funk"}},
    {"Électronique",
     110,
     130,
     {"Electronic---Leftfield", "Electronic---Experimental", "Electronic---IDM"}},
};

// Drawn evenly. The accented, non-Latin and quoted entries put multi-byte text and quote
// characters into names and paths, which works because the values are bound and not pasted into
// the SQL.
constexpr const char* kWords[] = {
    "night",  "drive",   "echo",     "sun",    "deep",   "signal", "machine",   "love",    "city",
    "ritual", "orbit",   "fever",    "motion", "velvet", "shadow", "pulse",     "rain",    "gold",
    "acid",   "memory",  "horizon",  "dance",  "system", "heart",  "neon",      "ghost",   "river",
    "tokyo",  "berlin",  "midnight", "after",  "hours",  "body",   "language",  "jupiter", "café",
    "über",   "søren's", "\"live\"", "señal",  "夜",     "tape",   "warehouse", "sunrise", "dub"};

constexpr const char* kMixes[] = {"",
                                  "",
                                  "",
                                  " (Original Mix)",
                                  " (Extended Mix)",
                                  " (Dub)",
                                  " (Radio Edit)",
                                  " (Remix)",
                                  " (Instrumental)",
                                  " (VIP)"};

// Also drawn through skewed(), so moving an entry changes how common it is: the first of the 40
// comes up in about 16% of draws, the last in about 1%.
constexpr const char* kTags[] = {
    "acid",   "deep",       "peak",     "warm up",   "vocal",   "dub",       "closing", "opener",
    "tool",   "banger",     "classic",  "loop",      "edit",    "rework",    "melodic", "dark",
    "groovy", "percussive", "hypnotic", "emotional", "summer",  "sunday",    "b2b",     "radio",
    "vinyl",  "promo",      "acapella", "intro",     "outro",   "build",     "drop",    "breakdown",
    "latin",  "afro",       "jazzy",    "raw",       "minimal", "uplifting", "weird",   "keeper"};

// Drawn evenly, so repeats act as weights: mp3 holds three of the seven places, about 43% of
// files.
constexpr const char* kExtensions[] = {"mp3", "mp3", "mp3", "flac", "wav", "aiff", "m4a"};

constexpr const char* kComments[] = {"Purchased at an online store",
                                     "Ripped from vinyl",
                                     "promo copy",
                                     "https://example.org/r/123",
                                     "Best played after midnight, works with the acid ones",
                                     "ISRC GB-XYZ-24-00017"};

// Every helper advances the same engine, so even a draw whose result goes unused shifts the values
// that follow.
struct Random {
    explicit Random(std::uint64_t seed) : engine(seed) {}
    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(engine);
    }
    // Both bounds of the distribution are inclusive, hence count - 1. The count must be at least
    // 1.
    int index(int count) { return std::uniform_int_distribution<int>(0, count - 1)(engine); }
    bool chance(double p) { return uniform(0, 1) < p; }
    // Favours the first items, as real tag and word use does.
    int skewed(int count) {
        // Squaring u pulls it towards 0: for count 7, u = 0.5 gives 0.25 * 7 = 1.75, so index 1
        // and not 3. The min keeps the result in range should the product ever reach count.
        const double u = uniform(0, 1);
        return std::min(count - 1, static_cast<int>(u * u * count));
    }
    std::mt19937_64 engine;
};

// Joins between low and high words, both ends included: for 1 and 4, index(4) yields 0 to 3 and n
// becomes 1 to 4. The first word goes through toupper, later ones with a 30% chance.
std::string words(Random& r, int low, int high) {
    const int n = low + r.index(high - low + 1);
    std::string out;
    for (int i = 0; i < n; ++i) {
        std::string word = kWords[r.index(std::size(kWords))];
        if (i == 0 || r.chance(0.3)) word[0] = static_cast<char>(std::toupper(word[0]));
        if (i) out += ' ';
        out += word;
    }
    return out;
}

// Seeds a private generator from n, so an artist number gives the same name on every track without
// a stored table, and the caller's random sequence is left untouched. Number 0 meets both modulo
// tests and gets the joined name and the DJ prefix; 13 gets only the prefix.
std::string artist_name(int n) {
    Random r(1000003ULL * static_cast<std::uint64_t>(n) + 7);
    std::string name = words(r, 1, 3);
    if (n % 7 == 0) name += " & " + words(r, 1, 2);
    if (n % 13 == 0) name = "DJ " + name;
    return name;
}

}  // namespace

void generate_catalogue(const std::filesystem::path& path, const CatalogueShape& shape) {
    // Whatever catalogue was at this path is deleted. The write-ahead log and shared-memory files
    // must go too, or a leftover log could be taken for part of the new database. Removing a file
    // that does not exist is not an error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    {
        auto made = Library::open(path);  // the schema, as the catalogue makes it
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().full().c_str());
            std::exit(1);
        }
    }
    // The Library object went out of scope above, so the inserts run on this connection alone.
    sqlite3* db = nullptr;
    check(db, sqlite3_open(path.c_str(), &db), "open");
    // One transaction around all inserts spares a commit per row. It also means that an exit
    // through check before COMMIT leaves the schema without these rows.
    check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), "BEGIN");
    Random r(shape.seed);
    {
        Statement track(db,
                        "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, artist, "
                        "genre, comment, tag_bpm, tag_key, missing, added_at, notes, flag, "
                        "flagged_at, played_at, cleared_at, rating) VALUES (?1, ?2, ?3, 1, ?4, "
                        "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
        // The zeroblob columns give each row a fixed bulk of zero bytes, so they take up space but
        // carry no varied content.
        Statement analysis(db,
                           "INSERT INTO analysis (track_id, version, duration, bpm, "
                           "bpm_confidence, key, key_confidence, key_clarity, grid_stability, "
                           "first_downbeat, lufs, peaks, analyzed_at, envelope, brightness, "
                           "onset_rate, cutoff_hz) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                           "?10, ?11, zeroblob(800), 1, zeroblob(800), ?12, ?13, ?14)");
        // The same tag can be drawn twice for one track. OR IGNORE drops the repeat where a plain
        // INSERT would fail a uniqueness rule and end the run through check.
        Statement tag(db, "INSERT OR IGNORE INTO track_tags VALUES (?1, ?2)");
        Statement style(db, "INSERT INTO track_styles VALUES (?1, ?2, ?3, ?4)");
        Statement embedding(db,
                            "INSERT INTO track_embeddings VALUES (?1, ?2, ?3, zeroblob(5120), "
                            "zeroblob(1600), ?4, ?5, 1)");
        // Ids run from 1 to shape.tracks without gaps. The crate and set loops rely on this when
        // they pick a track as 1 + r.index(shape.tracks) without looking it up.
        for (std::int64_t i = 1; i <= shape.tracks; ++i) {
            const bool has_genre = r.chance(0.85);
            // A genre is picked even when has_genre is false, because the tempo and the style rows
            // still need one. Only the genre column and the folder in the path then hide it.
            const Genre& genre = kGenres[r.skewed(std::size(kGenres))];
            const int artist = r.skewed(3000);
            std::string title =
                words(r, 1, r.chance(0.1) ? 12 : 4) + kMixes[r.index(std::size(kMixes))];
            const std::string artist_text = artist_name(artist);
            // The id in the file name keeps paths distinct when artist and title repeat.
            const std::string file = std::string("/home/dj/Music/vux-crates/") +
                                     (has_genre ? genre.name : "Unsorted") + "/" + artist_text +
                                     " - " + title + " " + std::to_string(i) + "." +
                                     kExtensions[r.index(std::size(kExtensions))];
            const double duration = r.chance(0.05) ? r.uniform(600, 3600) : r.uniform(150, 480);
            // Rounds to two decimals: 127.4567 becomes 12745.67, then 12746, then 127.46. The
            // tag_bpm bound below is this value rounded to a whole number, here 127, so tag and
            // analysis can differ slightly.
            const double bpm = std::round(r.uniform(genre.bpm_low, genre.bpm_high) * 100) / 100;
            const std::string key = std::to_string(1 + r.index(12)) + (r.chance(0.5) ? "A" : "B");
            track.bind(1, i)
                .bind(2, file)
                .bind(3, static_cast<std::int64_t>(duration * 40000))
                .bind(4, "fp" + std::to_string(i))
                .bind(5, title)
                .bind(6, artist_text);
            if (has_genre)
                track.bind(7, std::string(genre.name));
            else
                track.null(7);
            if (r.chance(0.3))
                track.bind(8, std::string(kComments[r.index(std::size(kComments))]));
            else
                track.null(8);
            if (r.chance(0.7))
                track.bind(9, std::round(bpm));
            else
                track.null(9);
            if (r.chance(0.5))
                track.bind(10, key);
            else
                track.null(10);
            track.bind(11, static_cast<std::int64_t>(r.chance(0.01)));
            // Each track is added 600 seconds after the one before, so added_at rises with the id.
            track.bind(12, 1600000000 + i * 600);
            if (r.chance(0.1))
                track.bind(13, words(r, 2, 14));
            else
                track.null(13);
            // The flag text and its time are set or left NULL together.
            if (r.chance(0.02))
                track.bind(14, std::string("clipping at the drop")).bind(15, std::int64_t{1});
            else
                track.null(14).null(15);
            if (r.chance(0.4))
                track.bind(16, std::int64_t{1700000000});
            else
                track.null(16);
            if (r.chance(0.6))
                track.bind(17, std::int64_t{1700000000});
            else
                track.null(17);
            // Both draws give 0 to 2, so the sum is 0 to 4 and the rating 1 to 5, with low values
            // favoured by the skewed part.
            if (r.chance(0.45))
                track.bind(18,
                           static_cast<std::int64_t>(1 + std::min(4, r.skewed(3) + r.index(3))));
            else
                track.null(18);
            track.run();

            // Gives 0 to 6 tags, with none for about 38% of tracks, since u * u * 7 stays below 1
            // up to u = 0.378.
            const int tag_count = r.skewed(7);
            for (int k = 0; k < tag_count; ++k) {
                tag.bind(1, i).bind(2, std::string(kTags[r.skewed(std::size(kTags))])).run();
            }
            // Tracks that fail this draw get no analysis, style or embedding rows, but they keep
            // the track and tags written above.
            if (!r.chance(shape.analysed)) continue;
            analysis.bind(1, i)
                .bind(2, ANALYSIS_VERSION)
                .bind(3, duration)
                .bind(4, bpm)
                .bind(5, r.uniform(0.3, 1))
                .bind(6, key)
                .bind(7, r.uniform(0.2, 1))
                .bind(8, r.uniform(0, 1))
                .bind(9, r.uniform(0, 1))
                .bind(10, r.uniform(0, 2));
            if (r.chance(0.99))
                analysis.bind(11, r.uniform(-16, -4));
            else
                analysis.null(11);
            analysis.bind(12, r.uniform(800, 4500)).bind(13, r.uniform(1, 6));
            analysis.bind(14, r.chance(0.15) ? 16000.0 : r.uniform(19000, 22050));
            analysis.run();
            for (int k = 0; k < 3; ++k) {
                style.bind(1, i)
                    .bind(2, std::string(genre.styles[k]))
                    .bind(3, std::int64_t{k})
                    .bind(4, r.uniform(0.05, 0.9))
                    .run();
            }
            // Only analysed tracks get here, so the overall share is divided by theirs: 0.6 / 0.8
            // = 0.75, and 75% of the 80% is the wanted 60%. If analysed is 0, the continue above
            // is taken for every track and the division is not reached. A share above analysed is
            // capped at analysed.
            if (r.chance(shape.embedded / shape.analysed)) {
                embedding.bind(1, i)
                    .bind(2, std::string(EMBED_MODEL))
                    .bind(3, EMBED_VERSION)
                    .bind(4, r.uniform(0, 1))
                    .bind(5, r.uniform(2, 8))
                    .run();
            }
        }
    }
    {
        Statement folder(db, "INSERT INTO crate_folders (id, name, created_at) VALUES (?1, ?2, 1)");
        for (std::int64_t f = 1; f <= shape.crate_folders; ++f)
            folder.bind(1, f).bind(2, words(r, 1, 3)).run();
        Statement crate(db,
                        "INSERT INTO crates (id, name, source_path, created_at, folder_id, "
                        "archived) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        Statement section(db,
                          "INSERT INTO crate_sections (id, crate_id, name, position) VALUES "
                          "(?1, ?2, ?3, ?4)");
        // Tracks are drawn with repeats, and OR IGNORE skips a duplicate that breaks a uniqueness
        // rule. A crate can therefore end up with fewer than crate_tracks rows and with gaps in
        // its positions.
        Statement member(db,
                         "INSERT OR IGNORE INTO crate_tracks (crate_id, section_id, track_id, "
                         "position, added_at, timeline_pos, mix_bars) VALUES (?1, ?2, ?3, ?4, 1, "
                         "?5, ?6)");
        // Counts on across crates, so section ids stay unique in the whole table.
        std::int64_t section_id = 0;
        for (std::int64_t c = 1; c <= shape.crates; ++c) {
            const bool imported = r.chance(0.3);
            const std::string name = words(r, 1, 5);
            crate.bind(1, c).bind(2, name);
            if (imported)
                crate.bind(3, "/home/dj/Music/vux-crates/sets/" + name + " " + std::to_string(c));
            else
                crate.null(3);
            crate.bind(4, 1600000000 + c);
            // The count is tested first because index() needs at least one item to choose from.
            if (shape.crate_folders > 0 && r.chance(0.6))
                crate.bind(5, static_cast<std::int64_t>(1 + r.index(shape.crate_folders)));
            else
                crate.null(5);
            crate.bind(6, static_cast<std::int64_t>(r.chance(0.1))).run();
            std::vector<std::int64_t> sections;
            // Imported crates, the ones with a source_path, get 2 to 4 sections; the others get
            // none, which leaves section_id NULL for all their members.
            const int section_count = imported ? 2 + r.index(3) : 0;
            for (int s = 0; s < section_count; ++s) {
                section.bind(1, ++section_id)
                    .bind(2, c)
                    .bind(3, words(r, 1, 2))
                    .bind(4, std::int64_t{s})
                    .run();
                sections.push_back(section_id);
            }
            // Half of the crates place their first 8 to 27 members on the timeline, or all of them
            // if the crate is smaller. Later members get NULL for both timeline_pos and mix_bars.
            const int on_timeline = r.chance(0.5) ? 8 + r.index(20) : 0;
            for (int m = 0; m < shape.crate_tracks; ++m) {
                member.bind(1, c);
                if (!sections.empty() && r.chance(0.8))
                    member.bind(2, sections[r.index(static_cast<int>(sections.size()))]);
                else
                    member.null(2);
                member.bind(3, static_cast<std::int64_t>(1 + r.index(shape.tracks)))
                    .bind(4, std::int64_t{m});
                if (m < on_timeline) {
                    member.bind(5, std::int64_t{m});
                    if (r.chance(0.6))
                        member.bind(6, static_cast<double>(std::array{8, 16, 32, 64}[r.index(4)]));
                    else
                        member.null(6);
                } else {
                    member.null(5).null(6);
                }
                member.run();
            }
        }
        Statement set(
            db, "INSERT INTO saved_sets (id, name, crate_id, created_at) VALUES (?1, ?2, ?3, ?4)");
        Statement clip(db,
                       "INSERT INTO saved_set_tracks (set_id, position, track_id, mix_bars) VALUES "
                       "(?1, ?2, ?3, ?4)");
        for (std::int64_t s = 1; s <= shape.saved_sets; ++s) {
            set.bind(1, s).bind(2, words(r, 1, 4));
            if (shape.crates > 0 && r.chance(0.7))
                set.bind(3, static_cast<std::int64_t>(1 + r.index(shape.crates)));
            else
                set.null(3);
            set.bind(4, 1700000000 + s * 86400).run();
            // Sets hold 10 to 25 clips. A track may occur twice in one set, as each clip has its
            // own position.
            const int clips = 10 + r.index(16);
            for (int k = 0; k < clips; ++k) {
                clip.bind(1, s)
                    .bind(2, std::int64_t{k})
                    .bind(3, static_cast<std::int64_t>(1 + r.index(shape.tracks)));
                if (r.chance(0.6))
                    clip.bind(4, static_cast<double>(std::array{8, 16, 32}[r.index(3)]));
                else
                    clip.null(4);
                clip.run();
            }
        }
    }
    // The statements were finalized when their blocks closed. That has to happen before
    // sqlite3_close, which refuses to close a connection that still has prepared statements.
    check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "COMMIT");
    sqlite3_close(db);
}

}  // namespace lumbra_library::bench
