#pragma once
// Row builders of the device database: each turns one record into the bytes of one row, before
// padding. The position field (offset 2) of track, artist, album and history rows is left 0 and
// filled in when the page layout places the row.

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "lumbra_export/pdb.hpp"

namespace lumbra_export::pdb {

using Row = std::vector<std::uint8_t>;

// Table types.
enum Table : std::uint32_t {
    kTracks = 0,
    kGenres = 1,
    kArtists = 2,
    kAlbums = 3,
    kLabels = 4,
    kKeys = 5,
    kColours = 6,
    kPlaylistTree = 7,
    kPlaylistEntries = 8,
    kColumns = 16,
    kFixed17 = 17,
    kFixed18 = 18,
    kHistory = 19,
    kTableCount = 20,
};

// A row under construction: little-endian fields and strings placed by the alignment rule.
class RowWriter {
  public:
    RowWriter() = default;
    explicit RowWriter(std::size_t capacity) { bytes_.reserve(capacity); }
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u16_at(std::size_t offset, std::uint16_t v);
    // Appends `devsql(text)`; a long-form string first pads the row with zeros to a multiple of
    // 4. Returns the string's offset within the row.
    std::size_t string(std::string_view text);
    // Appends `devsql(text)` with no padding before it.
    void packed_string(std::string_view text);
    std::size_t size() const { return bytes_.size(); }
    Row take() { return std::move(bytes_); }

  private:
    Row bytes_;
};

Row track_row(const TrackRow& track);
Row genre_row(std::uint32_t id, std::string_view name);  // also the label row
Row artist_row(std::uint32_t id, std::string_view name);
Row album_row(std::uint32_t id, const Album& album);
Row key_row(std::uint32_t id, std::string_view name);
Row playlist_row(const PlaylistRow& playlist);
Row entry_row(std::uint32_t index, std::uint32_t track_id, std::uint32_t playlist_id);
Row history_row(std::uint32_t track_count, std::string_view date);
std::vector<Row> colour_rows();
std::vector<Row> column_rows();
std::vector<Row> fixed17_rows();
std::vector<Row> fixed18_rows();

// Every table's rows, by table type: 0-8 from `db`, 16-18 fixed, 19 the history row.
std::map<std::uint32_t, std::vector<Row>> build_rows(const Database& db);

}  // namespace lumbra_export::pdb
