// The set-folder import: each folder in the music folder's "sets" becomes a crate, once, with a
// section per subfolder holding the catalogue tracks found under it.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "lumbra_common/text.hpp"
#include "lumbra_common/time.hpp"
#include "lumbra_library/library.hpp"
#include "sqlite.hpp"

namespace lumbra_library {
namespace {

namespace fs = std::filesystem;
using lumbra_common::path_text;

// The directories directly in `folder` (links followed), sorted by the bytes of their names.
// Entries that cannot be read are passed over; a folder that cannot be listed is an error.
Result<std::vector<fs::path>> list_directories(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return lumbra_common::fail("list " + path_text(folder) + ": " + ec.message());
    std::vector<fs::path> directories;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        if (fs::is_directory(it->path(), entry_ec)) directories.push_back(it->path());
    }
    if (ec) return lumbra_common::fail("list " + path_text(folder) + ": " + ec.message());
    std::sort(directories.begin(), directories.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    return directories;
}

// "2026-06-28_club_night" gives "Club night · 2026-06-28"; "warm-up_sets" gives "Warm up sets".
std::string crate_name(const std::string& folder) {
    if (!lumbra_common::is_valid_utf8(folder)) return "Set";
    std::string date;
    std::string rest = folder;
    const std::size_t cut = folder.find('_');
    if (cut == 10 && std::count(folder.begin(), folder.begin() + 10, '-') == 2) {
        date = folder.substr(0, cut);
        rest = folder.substr(cut + 1);
    }
    std::replace(rest.begin(), rest.end(), '-', ' ');
    std::replace(rest.begin(), rest.end(), '_', ' ');
    std::string name = lumbra_common::capitalize_first(lumbra_common::trim_unicode(rest));
    if (!date.empty()) name += " \xC2\xB7 " + date;
    return name;
}

// "1_house" gives "House", "3_peak_130" gives "Peak 130", "07" gives "".
std::string section_name(const std::string& folder) {
    if (!lumbra_common::is_valid_utf8(folder)) return "";
    std::string name =
        folder.substr(std::min(folder.find_first_not_of("0123456789_"), folder.size()));
    std::replace(name.begin(), name.end(), '_', ' ');
    return lumbra_common::capitalize_first(name);
}

// The upper end of the half-open range of texts that start with `prefix`, for a prefix ending
// in "/": the same text with that "/" raised to "0", the next byte. Under SQLite's binary
// collation, [prefix, upper) then holds exactly the paths below the folder: no LIKE pattern, so
// "_" and "%" in a folder name match only themselves and letter case counts.
std::string prefix_upper_bound(std::string prefix) {
    prefix.back() = '0';
    return prefix;
}

}  // namespace

Result<ImportCounts> Library::import_set_folders(const fs::path& root) {
    ImportCounts counts;
    auto set_folders = list_directories(root / "sets");
    if (!set_folders) return counts;

    auto tx = begin_write();
    if (!tx) return std::unexpected(tx.error());
    for (const fs::path& set_folder : *set_folders) {
        const std::string source = path_text(set_folder);
        bool known = false;
        for (const char* sql :
             {"SELECT id FROM crates WHERE source_path = ?1",
              "SELECT source_path FROM ignored_set_folders WHERE source_path = ?1"}) {
            auto q = query(sql);
            if (!q) return std::unexpected(q.error());
            auto row = q->bind(1, source).step();
            if (!row) return std::unexpected(row.error());
            known = known || *row;
        }
        if (known) continue;

        std::int64_t crate_id = 0;
        {
            auto q =
                query("INSERT INTO crates (name, source_path, created_at) VALUES (?1, ?2, ?3)");
            if (!q) return std::unexpected(q.error());
            auto r = q->bind(1, crate_name(set_folder.filename().native()))
                         .bind(2, source)
                         .bind(3, lumbra_common::now_unix())
                         .run();
            if (!r) return std::unexpected(r.error());
            crate_id = sqlite3_last_insert_rowid(db_);
        }

        auto candidates = list_directories(set_folder);
        if (!candidates) return std::unexpected(candidates.error());
        std::int64_t q_position = 0;
        for (std::size_t k = 0; k < candidates->size(); ++k) {
            const fs::path& folder = (*candidates)[k];
            const std::string folder_name = folder.filename().native();
            if (folder_name == "_cut") continue;

            const std::string folder_text = path_text(folder);
            std::int64_t section_id = 0;
            {
                auto q = query(
                    "INSERT INTO crate_sections (crate_id, name, position, source_path) "
                    "VALUES (?1, ?2, ?3, ?4)");
                if (!q) return std::unexpected(q.error());
                auto r = q->bind(1, crate_id)
                             .bind(2, section_name(folder_name))
                             .bind(3, static_cast<std::int64_t>(k))
                             .bind(4, folder_text)
                             .run();
                if (!r) return std::unexpected(r.error());
                section_id = sqlite3_last_insert_rowid(db_);
            }

            std::vector<std::int64_t> track_ids;
            {
                const std::string prefix = folder_text + "/";
                auto q = query(
                    "SELECT id FROM tracks WHERE path >= ?1 AND path < ?2 AND missing = 0 "
                    "ORDER BY path");
                if (!q) return std::unexpected(q.error());
                q->bind(1, prefix).bind(2, prefix_upper_bound(prefix));
                for (;;) {
                    auto row = q->row<std::int64_t>();
                    if (!row) return std::unexpected(row.error());
                    if (!*row) break;
                    track_ids.push_back(std::get<0>(**row));
                }
            }
            counts.tracks += track_ids.size();

            for (const std::int64_t track_id : track_ids) {
                auto q = query(
                    "INSERT OR IGNORE INTO crate_tracks "
                    "(crate_id, section_id, track_id, position, added_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5)");
                if (!q) return std::unexpected(q.error());
                auto r = q->bind(1, crate_id)
                             .bind(2, section_id)
                             .bind(3, track_id)
                             .bind(4, q_position)
                             .bind(5, lumbra_common::now_unix())
                             .run();
                if (!r) return std::unexpected(r.error());
                ++q_position;  // also for a track already in the crate
            }
            ++counts.sections;
        }
        ++counts.crates;
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return counts;
}

}  // namespace lumbra_library
