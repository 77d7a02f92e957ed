// The export's source model, read statement by statement from the catalogue file. Each statement
// is compiled when needed and finalised after use, so no read transaction outlives its query.
#include "lumbra_export/source.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <unordered_set>

#include "lumbra_library/catalogue_reads.hpp"
#include "lumbra_library/sql.hpp"

namespace lumbra_export::source {
namespace {

using lumbra_common::Error;
using lumbra_common::fail;
using lumbra_common::Result;
namespace sql = lumbra_library::sql;
using lumbra_library::Crate;
using lumbra_library::Section;

// SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX
constexpr int kOpenFlags = 32769;
// 32769 is 32768 + 1, the two flags below. If SQLite's headers gave either flag another value, the
// build would stop here. With NOMUTEX the connection takes no lock of its own, so two threads must
// not use one connection at the same time.
static_assert(kOpenFlags == (SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));

// The integer a crate reference names: optional "+" or "-", then digits only, in range.
std::optional<std::int64_t> decimal_id(std::string_view text) {
    // The sign is dropped only in this copy, to check that at least one digit follows it and
    // nothing else. "+12" gives 12 and "-5" gives -5, while "", "+", "12a" and " 12" give none.
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // std::from_chars accepts a leading minus but no plus, so only the plus has to go. The index
    // is in range because an empty text has already returned.
    if (text[0] == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // After the digit check, what can still fail here is a number that does not fit 64 bits. It
    // then counts as no id, and the reference can still match a crate by name.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A text in double quotes with quote, backslash and control characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // The loop variable is unsigned so that bytes of 0x80 and above are not taken for control
    // characters where char is signed. They fall through to the plain append, which keeps UTF-8
    // sequences whole.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buffer[12];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Used for the error text that names unmatched references: the items Warmup and 12 read as
// ["Warmup", "12"], and an empty list reads as [].
std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += debug_quoted(items[i]);
    }
    return out + "]";
}

// Every row's first column as an id, for the one-column id statements.
Result<void> read_ids(sql::Query& q, std::vector<std::int64_t>& out) {
    // A row has two layers: the outer one holds an error, the inner one is empty once the
    // statement has no more rows. Ids are appended to whatever the caller's vector already holds,
    // in query order and with duplicates kept.
    for (;;) {
        auto row = q.row<std::int64_t>();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        out.push_back(std::get<0>(**row));
    }
}

// The cast does not check the range. Callers put the same ids in the load's sequence as well, and
// load fails on an id that does not fit before it returns any playlist built here.
std::vector<std::uint32_t> narrowed(const std::vector<std::int64_t>& ids) {
    std::vector<std::uint32_t> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids) out.push_back(static_cast<std::uint32_t>(id));
    return out;
}

Node playlist(std::string name, std::vector<std::uint32_t> tracks) {
    return Node{Playlist{std::move(name), std::move(tracks)}};
}

// Reads all crates and erases those not wanted, so the result keeps the order of read_crates
// rather than that of the selection, and a crate named by two references appears once. `empty`
// means that nothing at all was chosen. If only sets, tags or the library were chosen, the
// reference list is empty, every crate is erased and the result is empty without an error.
Result<std::vector<Crate>> selected_crates(sqlite3* db, const Selection& selection, bool empty) {
    auto crates = lumbra_library::read_crates(db);
    if (!crates) return crates;
    std::vector<std::optional<std::int64_t>> ids;
    // Parsed once here and kept index for index with selection.crates, so the filter below can
    // test the name and the id of one reference together.
    for (const std::string& reference : selection.crates) ids.push_back(decimal_id(reference));
    // With nothing chosen, every crate but the archived ones; else those a reference names.
    std::erase_if(*crates, [&](const Crate& crate) {
        if (empty) return crate.archived;
        for (std::size_t i = 0; i < selection.crates.size(); ++i) {
            // A reference matches by exact name or by id, so "12" picks both a crate called 12 and
            // the crate with id 12. A reference that is no number holds no value and so never
            // equals an id.
            if (selection.crates[i] == crate.name || ids[i] == crate.id) return false;
        }
        return true;
    });
    // The error is raised only when none of the references matched. If at least one crate is
    // found, the export goes on with what was found.
    if (!selection.crates.empty() && crates->empty()) {
        return fail("no crate matches " + debug_list(selection.crates));
    }
    return crates;
}

// Folder names by id, so that load can find a crate's folder and notice an id that has no folder.
Result<std::map<std::int64_t, std::string>> crate_folders(sqlite3* db) {
    auto folders = lumbra_library::read_folders(db);
    if (!folders) return std::unexpected(folders.error());
    std::map<std::int64_t, std::string> out;
    for (auto& folder : *folders) out.emplace(folder.id, std::move(folder.name));
    return out;
}

// One crate's node: a plain playlist, or a folder of "All", its sections and "Unsorted".
Result<Node> crate_node(sqlite3* db, const Crate& crate, std::vector<std::int64_t>& sequence) {
    // Kept in memory because the same rows are walked once for "All", once per section and once
    // for "Unsorted". For tracks 7 and 9 in section A and 8 in none, the folder holds All 7, 8, 9,
    // then A 7, 9, then Unsorted 8.
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> rows;
    {
        // The inner block ends the query before the sections are read. In the ordering,
        // `timeline_pos IS NULL` is 0 for placed tracks and 1 for the others, so placed tracks
        // come first by timeline and the rest follow by position. Without that term SQLite would
        // sort the nulls first.
        auto q = sql::prepare(db,
                              "SELECT track_id, section_id FROM crate_tracks WHERE crate_id = ?1 "
                              "ORDER BY timeline_pos IS NULL, timeline_pos, position");
        if (!q) return std::unexpected(q.error());
        q->bind(1, crate.id);
        for (;;) {
            auto row = q->row<std::int64_t, std::optional<std::int64_t>>();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            const auto [track, section] = **row;
            rows.emplace_back(track, section);
            // Adds the track to the load's overall order, from which load later reads each track
            // once.
            sequence.push_back(track);
        }
    }
    auto sections = lumbra_library::read_sections(db, crate.id);
    if (!sections) return std::unexpected(sections.error());
    std::vector<std::uint32_t> all;
    for (const auto& [track, section] : rows) all.push_back(static_cast<std::uint32_t>(track));

    std::vector<Node> children;
    std::unordered_set<std::int64_t> section_ids;
    for (const Section& s : *sections) {
        // Recorded even for a section that ends up without tracks, so this set means "belongs to
        // this crate", not "has a playlist".
        section_ids.insert(s.id);
        std::vector<std::uint32_t> tracks;
        for (const auto& [track, section] : rows) {
            // The comparison is between an optional and a value, so a row without a section
            // matches no section.
            if (section == s.id) tracks.push_back(static_cast<std::uint32_t>(track));
        }
        if (!tracks.empty()) children.push_back(playlist(s.name, std::move(tracks)));
    }
    // A crate whose sections are all without tracks is treated like one with no sections: it
    // becomes a single playlist and not a folder with only "All" in it.
    if (children.empty()) return playlist(crate.name, std::move(all));

    std::vector<std::uint32_t> unsorted;
    for (const auto& [track, section] : rows) {
        // Rows whose section id is not among this crate's sections are gathered here too.
        // Otherwise they would show up in "All" and nowhere else.
        if (!section || !section_ids.contains(*section)) {
            unsorted.push_back(static_cast<std::uint32_t>(track));
        }
    }
    children.insert(children.begin(), playlist("All", std::move(all)));
    if (!unsorted.empty()) children.push_back(playlist("Unsorted", std::move(unsorted)));
    return Node{Folder{crate.name, std::move(children)}};
}

// Builds the "Sets" folder with one playlist per saved set, or gives none when no set is left, so
// that no empty folder appears. When nothing at all was chosen, every saved set is taken.
// Otherwise only sets whose id is in the selection stay, in the order read_saved_sets returned
// them.
Result<std::optional<Node>> sets_folder(sqlite3* db, const Selection& selection, bool empty,
                                        std::vector<std::int64_t>& sequence) {
    auto sets = lumbra_library::read_saved_sets(db);
    if (!sets) return std::unexpected(sets.error());
    if (!empty) {
        std::erase_if(*sets, [&](const lumbra_library::SavedSet& set) {
            return std::ranges::find(selection.sets, set.id) == selection.sets.end();
        });
    }
    if (sets->empty()) return std::optional<Node>();
    Folder folder{"Sets", {}};
    for (lumbra_library::SavedSet& set : *sets) {
        auto q = sql::prepare(
            db, "SELECT track_id FROM saved_set_tracks WHERE set_id = ?1 ORDER BY position");
        if (!q) return std::unexpected(q.error());
        q->bind(1, set.id);
        std::vector<std::int64_t> ids;
        if (auto r = read_ids(*q, ids); !r) return std::unexpected(r.error());
        // The ids go to two places: the load order, which decides which tracks are read, and the
        // playlist, which refers to them by their 32-bit number.
        sequence.insert(sequence.end(), ids.begin(), ids.end());
        folder.children.push_back(playlist(std::move(set.name), narrowed(ids)));
    }
    return std::optional<Node>(Node{std::move(folder)});
}

// The statements run once per track, compiled once per load: compiling them for each of
// thousands of tracks cost more than running them.
struct TrackStatements {
    std::shared_ptr<sql::Statement> row, detail, styles, tags, cues;
};

// Compiles all five statements or returns the first error. The column order of the first text is a
// contract with load_track, which reads by index: 0 to 4 texts, 5 missing, 6 to 13 analysis and
// tag values, 14 rating, 15 and 16 size and time. A column added in the middle shifts all those
// after it. The left join keeps tracks without an analysis row, with nulls in columns 6 to 11.
Result<TrackStatements> compile_track_statements(sqlite3* db) {
    TrackStatements out;
    // Each entry pairs a member of `out` with its text, so the loop below can fill the members
    // through the pointers. The styles text keeps the two lowest ranks, joined by a middle dot in
    // UTF-8.
    const std::pair<std::shared_ptr<sql::Statement>*, std::string_view> texts[] = {
        {&out.row,
         "SELECT t.path, t.title, t.artist, t.genre, t.comment, t.missing, "
         "a.bpm, a.key, a.duration, a.first_downbeat, a.peaks, a.envelope, t.tag_bpm, "
         "t.tag_key, t.rating, t.size, t.mtime "
         "FROM tracks t LEFT JOIN analysis a ON a.track_id = t.id WHERE t.id = ?1"},
        // Whether the two columns would read as bytes, without reading them.
        {&out.detail,
         "SELECT typeof(peaks) = 'blob' AND typeof(envelope) = 'blob' FROM detail_waveforms "
         "WHERE track_id = ?1"},
        {&out.styles,
         "SELECT group_concat(style, ' \xC2\xB7 ') FROM (SELECT style FROM "
         "track_styles WHERE track_id = ?1 ORDER BY rank LIMIT 2)"},
        {&out.tags,
         "SELECT group_concat(tag, ', ') FROM (SELECT tag FROM track_tags "
         "WHERE track_id = ?1 ORDER BY tag)"},
        {&out.cues, "SELECT slot, position FROM cues WHERE track_id = ?1"},
    };
    for (const auto& [statement, text] : texts) {
        auto compiled = sql::compile(db, text);
        if (!compiled) return std::unexpected(compiled.error());
        *statement = std::move(*compiled);
    }
    return out;
}

// A text that a grouping query yields, when it yields a non-empty one; failures count as none.
std::optional<std::string> joined_text(const std::shared_ptr<sql::Statement>& statement,
                                       std::int64_t id) {
    sql::Query q(statement);
    q.bind(1, id);
    auto row = q.step();
    // An error and a missing row end the same way. An aggregate over no rows still yields one row,
    // with NULL in it, so a track without tags is caught by the next check and not here.
    if (!row || !*row) return std::nullopt;
    auto value = q.opt_text(0);
    if (!value || !*value || (*value)->empty()) return std::nullopt;
    return std::move(**value);
}

// Why a file that is there is not the one the catalogue analysed; none when it is, and none
// when it is missing or not a regular file, which the writer reports.
std::optional<std::string> unusable(const std::string& path, std::int64_t size,
                                    std::int64_t mtime) {
    struct stat st {};
    // Follows symbolic links, so size and time are those of the file a link leads to. Only "no
    // such path" is left to the writer; any other failure, such as a folder that may not be
    // entered, is reported as a reason.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return "file can't be read";
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size == 0) return "empty file";
    // Opening is the test whether this process may read the file; the descriptor is closed at
    // once. O_NONBLOCK keeps the open from hanging if the path has turned into a named pipe since
    // the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return "file can't be read";
    ::close(fd);
    // The modification second as sync stores it: times before 1970 count as 0.
    const std::int64_t seconds = st.st_mtim.tv_sec > 0 ? st.st_mtim.tv_sec : 0;
    // Either difference is enough. With a stored size of 5000 and time of 100, a file of 5000
    // bytes from second 101 counts as changed.
    if (st.st_size != size || seconds != mtime) return "file changed since analysis";
    return std::nullopt;
}

// One track by catalogue id; none when it has no row or is marked missing. A track whose file
// is not the analysed one is not returned either: `skip` gets its path and the reason.
Result<std::optional<Track>> load_track(const TrackStatements& statements, std::int64_t id,
                                        std::optional<std::pair<std::string, std::string>>& skip) {
    // Order matters in this function: the row is read first, then the file is compared with it,
    // and only for a usable file do the statements for detail, styles, tags and cues run.
    sql::Query q(statements.row);
    q.bind(1, id);
    auto row = q.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Track>();

    // A missing track is passed over before its other columns are read; of the others, the
    // first that fails fails the whole load.
    auto missing = q.i64(5);
    if (!missing) return std::unexpected(missing.error());
    if (*missing != 0) return std::optional<Track>();
    using Text = std::optional<std::string>;
    using Real = std::optional<double>;
    using Bytes = std::optional<std::vector<std::uint8_t>>;
    // The first three texts are required, while genre and comment may be null.
    auto texts = q.columns<std::string, std::string, std::string, Text, Text>(0);
    if (!texts) return std::unexpected(texts.error());
    auto analysis = q.columns<Real, Text, Real, Real, Bytes, Bytes, Real, Text>(6);
    if (!analysis) return std::unexpected(analysis.error());
    std::optional<std::uint8_t> rating;
    // The null test comes first because an unrated track is valid and keeps the default of Track.
    // The bounds passed on are those of the one-byte type the value is cast to.
    if (!q.is_null(14)) {
        auto value = q.ranged(14, 0, 255);
        if (!value) return std::unexpected(value.error());
        rating = static_cast<std::uint8_t>(*value);
    }
    auto synced = q.columns<std::int64_t, std::int64_t>(15);  // size and mtime as sync saw them
    if (!synced) return std::unexpected(synced.error());

    Track track;
    // The caller has already checked that the id fits 32 bits, so this cast loses nothing.
    track.id = static_cast<std::uint32_t>(id);
    std::tie(track.path, track.title, track.artist, track.genre, track.comment) = std::move(*texts);
    auto& [bpm, key, duration, downbeat, peaks, envelope, tag_bpm, tag_key] = *analysis;
    // The analysed tempo wins over the one from the file's tags, which only fills a gap: no
    // analysis and a tag of 128 gives 128. What counts is whether a value is present, not whether
    // it is zero. The key below follows the same rule.
    track.bpm = bpm ? bpm : tag_bpm;
    track.key = key ? std::move(key) : std::move(tag_key);
    track.duration = duration;
    track.first_downbeat = downbeat;
    if (peaks) track.peaks = std::move(*peaks);
    track.envelope = std::move(envelope);
    if (rating) track.rating = *rating;
    const auto [size, mtime] = *synced;

    // Compares the file on disk with the size and time the catalogue holds. On a mismatch the path
    // can be moved out, because the half-built track is dropped on the next line.
    if (auto reason = unusable(track.path, size, mtime)) {
        skip.emplace(std::move(track.path), std::move(*reason));
        return std::optional<Track>();
    }

    {
        sql::Query d(statements.detail);
        d.bind(1, id);
        auto drow = d.step();
        if (drow && *drow) {
            auto both = d.opt_i64(0);
            // Only a flag is kept, so the waveform bytes need not stay in memory for every track.
            // It asks for the same thing as DetailReader::read, that both columns are blobs. A
            // missing row or a failed step leaves the default in place.
            track.detail_stored = both && *both && **both != 0;
        }
    }
    // Styles and tags from the catalogue replace the genre and comment of the row. Where a track
    // has none, or the query fails, the row's own text stays.
    if (auto styles = joined_text(statements.styles, id)) track.genre = std::move(*styles);
    if (auto tags = joined_text(statements.tags, id)) track.comment = std::move(*tags);

    sql::Query cues(statements.cues);
    cues.bind(1, id);
    for (;;) {
        auto cue = cues.row<std::int64_t, double>();
        if (!cue) return std::unexpected(cue.error());
        if (!*cue) break;
        const auto [slot, position] = **cue;
        // Slots 1 to 4 map to indexes 0 to 3, and a cue in any other slot is passed over. The
        // bounds test is what keeps the index inside the array.
        if (slot >= 1 && slot <= 4) track.cues[static_cast<std::size_t>(slot - 1)] = position;
    }
    return std::optional<Track>(std::move(track));
}

// Walks the tree and removes from each playlist the ids that were not loaded, so no playlist
// refers to a track the export lacks. Order and repeats of the remaining ids are kept, and
// playlists or folders that become empty stay in the tree.
void prune(std::vector<Node>& nodes, const std::unordered_set<std::uint32_t>& loaded) {
    for (Node& node : nodes) {
        if (auto* folder = std::get_if<Folder>(&node.value)) {
            prune(folder->children, loaded);
        } else {
            auto& tracks = std::get<Playlist>(node.value).tracks;
            std::erase_if(tracks, [&](std::uint32_t id) { return !loaded.contains(id); });
        }
    }
}

}  // namespace

// With sqlite3_close_v2, a connection that still has an unfinalised statement is released when the
// last one is finalised; plain sqlite3_close would refuse and leave it open.
Connection::~Connection() {
    if (db_) sqlite3_close_v2(db_);
}

// The statement exists only if read was called and could compile it.
DetailReader::~DetailReader() {
    if (statement_) sqlite3_finalize(statement_);
}

// Fetches both waveforms of one track, compiling the statement on the first call and keeping it
// for later ones. No row, a column that is not a blob and a failed step all give none. After a
// failed compile the member is null again, so the next call tries once more. The reader holds one
// statement and its cursor, so calls must not overlap.
std::optional<DetailBytes> DetailReader::read(std::uint32_t id) {
    if (!statement_ &&
        sqlite3_prepare_v2(db_, "SELECT peaks, envelope FROM detail_waveforms WHERE track_id = ?1",
                           -1, &statement_, nullptr) != SQLITE_OK) {
        statement_ = nullptr;
        return std::nullopt;
    }
    std::optional<DetailBytes> out;
    sqlite3_bind_int64(statement_, 1, id);
    if (sqlite3_step(statement_) == SQLITE_ROW &&
        sqlite3_column_type(statement_, 0) == SQLITE_BLOB &&
        sqlite3_column_type(statement_, 1) == SQLITE_BLOB) {
        const auto bytes = [this](int column) {
            // SQLite returns a null pointer for a blob of zero length, which becomes an empty
            // vector below. The bytes are copied because the pointer is valid only until the
            // statement is stepped or reset.
            const auto* data =
                static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
            return data ? std::vector<std::uint8_t>(data, data + size)
                        : std::vector<std::uint8_t>();
        };
        auto peaks = bytes(0);
        out.emplace(std::move(peaks), bytes(1));
    }
    // Reset at once, so that no read transaction stays open between tracks.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return out;
}

Result<Connection> open_readonly(const std::filesystem::path& catalogue) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(catalogue.c_str(), &db, kOpenFlags, nullptr);
    // Takes ownership before the result is checked, since SQLite usually hands out a handle even
    // when opening fails, and that handle must be closed too. The error text is read from it
    // before the destructor runs.
    Connection connection(db);
    if (rc != SQLITE_OK) {
        // There is no handle when SQLite could not allocate one, so the text has to come from the
        // code alone.
        if (!db) return fail(sqlite3_errstr(rc));
        return std::unexpected(sql::error_of(db));
    }
    // Makes a read wait up to 5 seconds for a lock held by another connection before it fails as
    // busy.
    sqlite3_busy_timeout(db, 5000);
    return connection;
}

// Works in two phases: first the tree of playlists is built, with every track id noted in
// `sequence`, then each distinct track is loaded and the tree is pruned to what loaded. The top
// level ends up as Sets, crates and their folders, Tags, Library. Tracks are listed by first
// appearance in the order crates, sets, tags, library.
Result<ExportSource> load(const Connection& connection, const Selection& selection) {
    sqlite3* db = connection.get();
    const bool empty = selection.crates.empty() && selection.sets.empty() &&
                       selection.tags.empty() && !selection.library;
    std::vector<std::int64_t> sequence;
    ExportSource out;

    auto crates = selected_crates(db, selection, empty);
    if (!crates) return std::unexpected(crates.error());
    auto folders = crate_folders(db);
    if (!folders) return std::unexpected(folders.error());
    std::map<std::int64_t, std::size_t> folder_slot;  // crate folder id to its top-level index
    for (const Crate& crate : *crates) {
        auto node = crate_node(db, crate, sequence);
        if (!node) return std::unexpected(node.error());
        // A crate whose folder id has no folder is placed at the top level, like one without a
        // folder.
        if (crate.folder_id && folders->contains(*crate.folder_id)) {
            // The folder is created at its first crate and reused afterwards. Crates A in folder
            // F, B in none and C in F give F with A and C, then B. An index is stored and not a
            // pointer, because push_back may move the nodes.
            auto [slot, first] = folder_slot.try_emplace(*crate.folder_id, out.nodes.size());
            if (first) out.nodes.push_back(Node{Folder{folders->at(*crate.folder_id), {}}});
            std::get<Folder>(out.nodes[slot->second].value).children.push_back(std::move(*node));
        } else {
            out.nodes.push_back(std::move(*node));
        }
    }

    auto sets = sets_folder(db, selection, empty, sequence);
    if (!sets) return std::unexpected(sets.error());
    // Putting the sets in front shifts every index in folder_slot by one, so this may happen only
    // after the crate loop is done with them.
    if (*sets) out.nodes.insert(out.nodes.begin(), std::move(**sets));

    if (!selection.tags.empty()) {
        Folder tags{"Tags", {}};
        // Each chosen tag gets a playlist, even one that no track carries. Tracks marked missing
        // are not filtered by the query; they drop out in the prune at the end.
        for (const std::string& tag : selection.tags) {
            auto q = sql::prepare(
                db,
                "SELECT t.id FROM track_tags g JOIN tracks t ON t.id = g.track_id "
                "WHERE g.tag = ?1 ORDER BY t.artist COLLATE NOCASE, t.title COLLATE NOCASE");
            if (!q) return std::unexpected(q.error());
            q->bind(1, tag);
            std::vector<std::int64_t> ids;
            if (auto r = read_ids(*q, ids); !r) return std::unexpected(r.error());
            sequence.insert(sequence.end(), ids.begin(), ids.end());
            tags.children.push_back(playlist(tag, narrowed(ids)));
        }
        out.nodes.push_back(Node{std::move(tags)});
    }

    // The whole collection, newest first, with the id deciding between tracks added at the same
    // time.
    if (selection.library) {
        auto q = sql::prepare(
            db, "SELECT id FROM tracks WHERE missing = 0 ORDER BY added_at DESC, id DESC");
        if (!q) return std::unexpected(q.error());
        std::vector<std::int64_t> ids;
        if (auto r = read_ids(*q, ids); !r) return std::unexpected(r.error());
        sequence.insert(sequence.end(), ids.begin(), ids.end());
        out.nodes.push_back(playlist("Library", narrowed(ids)));
    }

    // This looks at the tree only. Playlists without tracks count as something to export, so the
    // result can have nodes and yet no tracks.
    if (out.nodes.empty()) return fail("nothing to export");

    auto statements = compile_track_statements(db);
    if (!statements) return std::unexpected(statements.error());
    // Two sets with different jobs: `seen` holds the full ids already tried, including those that
    // failed to load, while `loaded` holds the narrowed ids that playlists use.
    std::unordered_set<std::int64_t> seen;
    std::unordered_set<std::uint32_t> loaded;
    for (std::int64_t id : sequence) {
        // The first appearance fixes a track's place in the list. A track in several playlists is
        // read once, and if its file is unusable it is reported once.
        if (!seen.insert(id).second) continue;
        // Narrowing a wider id would land it on another track's number in the playlists.
        if (id < 0 || id > std::numeric_limits<std::uint32_t>::max()) {
            return fail("track " + std::to_string(id) + " has an id beyond 32 bits");
        }
        std::optional<std::pair<std::string, std::string>> skip;
        auto track = load_track(*statements, id, skip);
        if (!track) return std::unexpected(track.error());
        if (skip) out.skipped.push_back(std::move(*skip));
        if (!*track) continue;
        loaded.insert((*track)->id);
        out.tracks.push_back(std::move(**track));
    }
    // Must come after the last track, because a playlist may name tracks that are loaded late in
    // the sequence.
    prune(out.nodes, loaded);
    return out;
}

}  // namespace lumbra_export::source
