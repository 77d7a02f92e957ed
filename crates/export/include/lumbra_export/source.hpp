#pragma once
// What an export writes, read from the catalogue file on a read-only connection of its own: the
// tracks with everything the device files need and the playlist tree the player's browser shows.
// A `Connection` and the calls on it belong to one thread at a time; the results are plain values
// owned by the caller.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lumbra_common/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace lumbra_export {

// What the user chose to export. Empty (no crates, sets or tags, no library) means every
// unarchived crate and every saved set.
struct Selection {
    std::vector<std::string> crates;  // crate names, or crate ids written in decimal
    std::vector<std::int64_t> sets;   // saved-set ids
    std::vector<std::string> tags;    // tag texts, in the order given
    bool library = false;             // also the whole library
};

// A detail waveform (150 values a second): peaks, envelope.
using DetailBytes = std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;

struct Track {
    std::uint32_t id = 0;  // the catalogue id; the loader refuses ids beyond 32 bits
    std::string path;      // the audio file, absolute
    std::string title;
    std::string artist;  // may be empty
    std::optional<std::string> genre;
    std::optional<std::string> comment;
    std::optional<double> bpm;
    std::optional<std::string> key;  // Camelot, or the tag's text as stored
    std::optional<double> duration;  // seconds; none without an analysis row
    std::optional<double> first_downbeat;
    std::array<std::optional<double>, 4> cues;  // hot-cue slots 1 to 4, seconds
    std::vector<std::uint8_t> peaks;            // overview; empty without an analysis row
    std::optional<std::vector<std::uint8_t>> envelope;
    // A detail waveform held for the writer; the loader leaves it absent and notes
    // `detail_stored` instead, so that a large export never holds every waveform at once.
    std::optional<DetailBytes> detail;
    bool detail_stored = false;  // the catalogue holds one (read by `DetailReader`)
    std::uint8_t rating = 0;     // 1 to 5, 0 unrated
};

struct Node;

struct Folder {
    std::string name;
    std::vector<Node> children;
};

struct Playlist {
    std::string name;
    std::vector<std::uint32_t> tracks;  // `Track::id`s in play order; repeats allowed
};

struct Node {
    std::variant<Folder, Playlist> value;
};

struct ExportSource {
    std::vector<Track> tracks;  // each exported track once, in export order
    std::vector<Node> nodes;    // the top level of the tree, in display order
    // Tracks left out because their file is not the one analysed: (path, reason), in order.
    std::vector<std::pair<std::string, std::string>> skipped;
};

namespace source {

// A read-only connection to the catalogue file; closes it when it goes.
class Connection {
  public:
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Connection& operator=(Connection&&) = delete;
    ~Connection();
    sqlite3* get() const { return db_; }

  private:
    sqlite3* db_;
};

// Opens the catalogue read-only (never creating it) with a 5 s busy timeout; no pragma, no
// migration. The error is the database layer's ("unable to open database file").
lumbra_common::Result<Connection> open_readonly(const std::filesystem::path& catalogue);

// Reads the selection. Fails with "nothing to export" for an empty tree, "no crate matches [...]"
// when crates were named and none matched, "track N has an id beyond 32 bits", or the database
// layer's message. Takes no transaction, so it runs beside the catalogue's writer.
//
// A track whose file is there but is not what the catalogue knows is left out (and out of every
// playlist) with its path and reason in `skipped`: "empty file", "file can't be read", or "file
// changed since analysis" when its size or modification second differs from the catalogue's (as
// sync compares them). A missing file stays in, for the writer to report.
lumbra_common::Result<ExportSource> load(const Connection& connection, const Selection& selection);

// Reads stored detail waveforms one track at a time, on the connection's thread.
class DetailReader {
  public:
    explicit DetailReader(const Connection& connection) : db_(connection.get()) {}
    DetailReader(const DetailReader&) = delete;
    DetailReader& operator=(const DetailReader&) = delete;
    ~DetailReader();

    // The track's peaks and envelope; none when it has none or they cannot be read.
    std::optional<DetailBytes> read(std::uint32_t id);

  private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace source
}  // namespace lumbra_export
