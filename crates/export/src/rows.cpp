#include "rows.hpp"

#include "devsql.hpp"

#include <array>
#include <span>
#include <string>

namespace lumbra_export::pdb {

void RowWriter::u16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void RowWriter::u32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes_.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
    }
}

void RowWriter::u16_at(std::size_t offset, std::uint16_t v) {
    bytes_[offset] = static_cast<std::uint8_t>(v & 0xFF);
    bytes_[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::size_t RowWriter::string(std::string_view text) {
    return append_devsql(text, bytes_, true);
}

void RowWriter::packed_string(std::string_view text) {
    append_devsql(text, bytes_, false);
}

// Track row: a fixed part, 21 string offsets, the strings.
//   OFFSET  SIZE      VALUE
//   0       u16       0x0024
//   2       u16       position in page × 32 (page layout)
//   4       u32       0x000C0700
//   8       u32       sample_rate
//   12      u32       0
//   16      u32       file_size
//   20      u32       id × 0x9E3779B9, wrapping
//   24      u32       0x05E7FA80
//   28      u32       0
//   32      u32       key_id
//   36      u32       0
//   40      u32       label_id
//   44      u32       0
//   48      u32       bitrate
//   52      u32       0
//   56      u32       tempo
//   60      u32       genre_id
//   64      u32       album_id
//   68      u32       artist_id
//   72      u32       id
//   76      u32       0
//   80      u16       year
//   82      u16       sample_depth
//   84      u16       duration
//   86      u16       41
//   88      u8        color
//   89      u8        rating
//   90      u16       file_type
//   92      u16       3
//   94      21 × u16  offsets of strings 0-20 within the row
//   136     ...       the strings
Row track_row(const TrackRow& t) {
    RowWriter w(256);
    w.u16(0x0024);
    w.u16(0);
    w.u32(0x000C0700);
    w.u32(t.sample_rate);
    w.u32(0);
    w.u32(t.file_size);
    w.u32(t.id * 0x9E3779B9u);
    w.u32(0x05E7FA80);
    w.u32(0);
    w.u32(t.key_id);
    w.u32(0);
    w.u32(t.label_id);
    w.u32(0);
    w.u32(t.bitrate);
    w.u32(0);
    w.u32(t.tempo);
    w.u32(t.genre_id);
    w.u32(t.album_id);
    w.u32(t.artist_id);
    w.u32(t.id);
    w.u32(0);
    w.u16(t.year);
    w.u16(t.sample_depth);
    w.u16(t.duration);
    w.u16(41);
    w.u8(t.color);
    w.u8(t.rating);
    w.u16(t.file_type);
    w.u16(3);

    constexpr std::size_t kStringOffsets = 94;
    constexpr std::size_t kStrings = 21;
    for (std::size_t i = 0; i < kStrings; ++i) w.u16(0);

    const std::size_t slash = t.path.rfind('/');
    const std::string_view file_name = slash == std::string::npos
                                           ? std::string_view(t.path)
                                           : std::string_view(t.path).substr(slash + 1);
    // String number → its text; the unnamed ones are empty.
    const std::array<std::string_view, kStrings> strings = {
        "",              // 0
        "",              // 1
        "3",             // 2
        "3",             // 3
        "",              // 4
        "",              // 5
        "",              // 6
        "ON",            // 7
        "",              // 8
        "",              // 9
        t.date_added,    // 10
        "",              // 11
        "",              // 12
        "",              // 13
        t.analyze_path,  // 14
        t.analyze_date,  // 15
        t.comment,       // 16
        t.title,         // 17
        "",              // 18
        file_name,       // 19
        t.path,          // 20
    };
    for (std::size_t i = 0; i < kStrings; ++i) {
        const std::size_t offset = w.string(strings[i]);
        w.u16_at(kStringOffsets + 2 * i, static_cast<std::uint16_t>(offset));
    }
    return w.take();
}

// Genre and label rows:
//   OFFSET  SIZE  VALUE
//   0       u32   id
//   4       str   name
Row genre_row(std::uint32_t id, std::string_view name) {
    RowWriter w;
    w.u32(id);
    w.string(name);
    return w.take();
}

// Artist row:
//   OFFSET  SIZE  VALUE
//   0       u16   0x0060
//   2       u16   position in page × 32 (page layout)
//   4       u32   id
//   8       u8    3
//   9       u8    offset of the name: 10, or 12 after padding
//   10      str   name
Row artist_row(std::uint32_t id, std::string_view name) {
    RowWriter w;
    w.u16(0x0060);
    w.u16(0);
    w.u32(id);
    w.u8(3);
    w.u8(0);
    const std::size_t offset = w.string(name);
    Row row = w.take();
    row[9] = static_cast<std::uint8_t>(offset);
    return row;
}

// Album row:
//   OFFSET  SIZE  VALUE
//   0       u16   0x0080
//   2       u16   position in page × 32 (page layout)
//   4       u32   0
//   8       u32   artist id
//   12      u32   id
//   16      u32   0
//   20      u8    3
//   21      u8    offset of the name: 22, or 24 after padding
//   22      str   name
Row album_row(std::uint32_t id, const Album& album) {
    RowWriter w;
    w.u16(0x0080);
    w.u16(0);
    w.u32(0);
    w.u32(album.artist_id);
    w.u32(id);
    w.u32(0);
    w.u8(3);
    w.u8(0);
    const std::size_t offset = w.string(album.name);
    Row row = w.take();
    row[21] = static_cast<std::uint8_t>(offset);
    return row;
}

// Key row:
//   OFFSET  SIZE  VALUE
//   0       u32   id
//   4       u32   id
//   8       str   name
Row key_row(std::uint32_t id, std::string_view name) {
    RowWriter w;
    w.u32(id);
    w.u32(id);
    w.string(name);
    return w.take();
}

// Playlist tree row:
//   OFFSET  SIZE  VALUE
//   0       u32   parent (0 = top level)
//   4       u32   0
//   8       u32   sort
//   12      u32   id
//   16      u32   1 for a folder, else 0
//   20      str   name
Row playlist_row(const PlaylistRow& p) {
    RowWriter w;
    w.u32(p.parent);
    w.u32(0);
    w.u32(p.sort);
    w.u32(p.id);
    w.u32(p.is_folder ? 1 : 0);
    w.string(p.name);
    return w.take();
}

// Playlist entry row:
//   OFFSET  SIZE  VALUE
//   0       u32   entry index, 1-based within its playlist
//   4       u32   track id
//   8       u32   playlist id
Row entry_row(std::uint32_t index, std::uint32_t track_id, std::uint32_t playlist_id) {
    RowWriter w;
    w.u32(index);
    w.u32(track_id);
    w.u32(playlist_id);
    return w.take();
}

// History row; its strings follow each other without the alignment rule:
//   OFFSET  SIZE  VALUE
//   0       u16   0x0280
//   2       u16   position in page × 32 (page layout)
//   4       u32   number of tracks
//   8       u32   0
//   12      str   date
//   ..      u16   0x1E19
//   ..      str   "1000"
//   ..      u8    3
Row history_row(std::uint32_t track_count, std::string_view date) {
    RowWriter w;
    w.u16(0x0280);
    w.u16(0);
    w.u32(track_count);
    w.u32(0);
    w.packed_string(date);
    w.u16(0x1E19);
    w.packed_string("1000");
    w.u8(3);
    return w.take();
}

// Colour rows, n = 1 to 8:
//   OFFSET  SIZE  VALUE
//   0       u32   0
//   4       u8    n
//   5       u8    n
//   6       u16   0
//   8       str   name
std::vector<Row> colour_rows() {
    static constexpr std::array<std::string_view, 8> kNames = {"Pink",  "Red",  "Orange", "Yellow",
                                                               "Green", "Aqua", "Blue",   "Purple"};
    std::vector<Row> rows;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        const auto n = static_cast<std::uint8_t>(i + 1);
        RowWriter w;
        w.u32(0);
        w.u8(n);
        w.u8(n);
        w.u16(0);
        w.string(kNames[i]);
        rows.push_back(w.take());
    }
    return rows;
}

// Column rows:
//   OFFSET  SIZE  VALUE
//   0       u16   column id
//   2       u16   column number
//   4       str   always the long form of U+FFFA, the name, U+FFFB
std::vector<Row> column_rows() {
    struct Column {
        std::uint16_t id;
        std::uint16_t number;
        std::string_view name;
    };
    static constexpr Column kColumns[] = {
        {1, 128, "GENRE"},
        {2, 129, "ARTIST"},
        {3, 130, "ALBUM"},
        {4, 131, "TRACK"},
        {5, 133, "BPM"},
        {6, 134, "RATING"},
        {7, 135, "YEAR"},
        {8, 136, "REMIXER"},
        {9, 137, "LABEL"},
        {10, 138, "ORIGINAL ARTIST"},
        {11, 139, "KEY"},
        {12, 141, "CUE"},
        {13, 142, "COLOR"},
        {14, 146, "TIME"},
        {15, 147, "BITRATE"},
        {16, 148, "FILE NAME"},
        {17, 132, "PLAYLIST"},
        {18, 152, "HOT CUE BANK"},
        {19, 149, "HISTORY"},
        {20, 145, "SEARCH"},
        {21, 150, "COMMENTS"},
        {22, 140, "DATE ADDED"},
        {23, 151, "DJ PLAY COUNT"},
        {24, 144, "FOLDER"},
        {25, 161, "DEFAULT"},
        {26, 162, "ALPHABET"},
        {27, 170, "MATCHING"},
    };
    std::vector<Row> rows;
    for (const auto& c : kColumns) {
        RowWriter w;
        w.u16(c.id);
        w.u16(c.number);
        // U+FFFA and U+FFFB are not ASCII, so the text always takes the long form.
        w.string("\xEF\xBF\xBA" + std::string(c.name) + "\xEF\xBF\xBB");
        rows.push_back(w.take());
    }
    return rows;
}

namespace {

using Quad = std::array<std::uint16_t, 4>;

std::vector<Row> quad_rows(std::span<const Quad> quads) {
    std::vector<Row> rows;
    for (const auto& q : quads) {
        RowWriter w;
        for (std::uint16_t v : q) w.u16(v);
        rows.push_back(w.take());
    }
    return rows;
}

}  // namespace

// Fixed rows of 8 bytes, four u16 each, in this order.
std::vector<Row> fixed17_rows() {
    static constexpr Quad kRows[] = {
        {1, 1, 0x163, 0},   {5, 6, 0x105, 0},   {6, 7, 0x163, 0},   {7, 8, 0x163, 0},
        {8, 9, 0x163, 0},   {9, 10, 0x163, 0},  {10, 11, 0x163, 0}, {13, 15, 0x163, 0},
        {14, 19, 0x104, 0}, {15, 20, 0x106, 0}, {16, 21, 0x163, 0}, {18, 23, 0x163, 0},
        {2, 2, 2, 1},       {3, 3, 3, 2},       {4, 4, 1, 3},       {11, 12, 0x63, 4},
        {17, 5, 0x63, 5},   {19, 22, 0x63, 6},  {20, 18, 0x63, 7},  {27, 26, 0x263, 8},
        {24, 17, 0x63, 9},  {22, 27, 0x63, 10},
    };
    return quad_rows(kRows);
}

std::vector<Row> fixed18_rows() {
    static constexpr Quad kRows[] = {
        {1, 6, 1, 0},      {21, 7, 1, 0},      {14, 8, 1, 0},    {8, 9, 1, 0},     {9, 10, 1, 0},
        {10, 11, 1, 0},    {15, 13, 1, 0},     {13, 15, 1, 0},   {23, 16, 1, 0},   {22, 17, 1, 0},
        {25, 0, 0x100, 0}, {26, 1, 0x200, 0},  {2, 2, 0x300, 0}, {3, 3, 0x400, 0}, {5, 4, 0x500, 0},
        {6, 5, 0x600, 0},  {11, 12, 0x700, 0},
    };
    return quad_rows(kRows);
}

std::map<std::uint32_t, std::vector<Row>> build_rows(const Database& db) {
    std::map<std::uint32_t, std::vector<Row>> tables;
    auto& tracks = tables[kTracks];
    tracks.reserve(db.tracks.size());
    for (const auto& t : db.tracks) tracks.push_back(track_row(t));
    for (const auto& [id, name] : db.genres) tables[kGenres].push_back(genre_row(id, name));
    for (const auto& [id, name] : db.artists) tables[kArtists].push_back(artist_row(id, name));
    for (const auto& [id, album] : db.albums) tables[kAlbums].push_back(album_row(id, album));
    for (const auto& [id, name] : db.labels) tables[kLabels].push_back(genre_row(id, name));
    for (const auto& [id, name] : db.keys) tables[kKeys].push_back(key_row(id, name));
    tables[kColours] = colour_rows();
    for (const auto& p : db.playlists) tables[kPlaylistTree].push_back(playlist_row(p));
    auto& entries = tables[kPlaylistEntries];
    for (const auto& [playlist, track_ids] : db.entries) {
        for (std::size_t i = 0; i < track_ids.size(); ++i) {
            entries.push_back(entry_row(static_cast<std::uint32_t>(i + 1), track_ids[i], playlist));
        }
    }
    tables[kColumns] = column_rows();
    tables[kFixed17] = fixed17_rows();
    tables[kFixed18] = fixed18_rows();
    tables[kHistory].push_back(history_row(static_cast<std::uint32_t>(db.tracks.size()), db.date));
    return tables;
}

}  // namespace lumbra_export::pdb
