#pragma once
// The device database a club player reads from "PIONEER/rekordbox/export.pdb": the in-memory
// form filled by the stick writer and its file image of 4096-byte pages. Plain values; nothing is
// shared between threads.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumbra_common/error.hpp"

namespace lumbra_export::pdb {

// One track written to the stick. Text is UTF-8; invalid UTF-8 is written with U+FFFD in place of
// each bad sequence.
struct TrackRow {
    std::string title;
    std::string comment;
    std::string date_added;    // the file's modification date, YYYY-MM-DD
    std::string analyze_date;  // the export date, YYYY-MM-DD
    std::string path;          // audio path on the stick, beginning "/Contents/"
    std::string analyze_path;  // analysis-file path on the stick, ending "/ANLZ0000.DAT"
    std::uint32_t id = 0;
    std::uint32_t artist_id = 0;     // id in `Database::artists`
    std::uint32_t album_id = 0;      // 0 = none
    std::uint32_t genre_id = 0;      // 0 = none
    std::uint32_t key_id = 0;        // 0 = none
    std::uint32_t label_id = 0;      // 0 = none
    std::uint32_t tempo = 0;         // BPM × 100
    std::uint32_t sample_rate = 0;   // Hz
    std::uint32_t bitrate = 0;       // kbit/s
    std::uint32_t file_size = 0;     // bytes
    std::uint16_t duration = 0;      // whole seconds
    std::uint16_t sample_depth = 0;  // bits
    std::uint16_t file_type = 0;
    std::uint16_t year = 0;   // 0 = none
    std::uint8_t color = 0;   // colour id, 0 = none
    std::uint8_t rating = 0;  // 0-5
};

// One node of the playlist tree.
struct PlaylistRow {
    std::string name;
    std::uint32_t id = 0;      // 1-based, in pre-order
    std::uint32_t parent = 0;  // 0 = top level
    std::uint32_t sort = 0;    // 0-based position among its siblings
    bool is_folder = false;
};

struct Album {
    std::string name;
    std::uint32_t artist_id = 0;
};

// One export's database. The maps are written in ascending id order.
struct Database {
    std::vector<TrackRow> tracks;        // in write order
    std::vector<PlaylistRow> playlists;  // the tree in pre-order
    // Each playlist's track ids in playlist order, playlists in pre-order.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> entries;
    std::string date;  // the export date, YYYY-MM-DD, written in the history row
    std::map<std::uint32_t, std::string> artists;
    std::map<std::uint32_t, std::string> genres;
    std::map<std::uint32_t, Album> albums;        // left empty by the stick writer
    std::map<std::uint32_t, std::string> labels;  // left empty by the stick writer
    std::map<std::uint32_t, std::string> keys;    // classic notation

    // The whole file image, or "row of N bytes can't fit a page" when one row (padded to 4)
    // exceeds what a page holds; then nothing is returned.
    lumbra_common::Result<std::vector<std::uint8_t>> to_bytes() const;
};

// One string in the database's own encoding: ASCII of at most 126 bytes in the short form, anything
// else as UTF-16LE in the long form.
std::vector<std::uint8_t> devsql(std::string_view text);

}  // namespace lumbra_export::pdb
