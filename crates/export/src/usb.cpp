// One export written to a stick: first every track's stick path is chosen, then each track's
// analysis files and audio are written, then the database, then what only the old database named
// is removed.
#include "lumbra_export/usb.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "lumbra_common/text.hpp"
#include "lumbra_export/anlz.hpp"
#include "lumbra_export/date.hpp"
#include "lumbra_export/keys.hpp"
#include "lumbra_export/mp3.hpp"
#include "lumbra_export/pdb.hpp"
#include "stick_db.hpp"
#include "stick_dir.hpp"
#include "stick_names.hpp"

namespace lumbra_export::usb {
namespace {

using lumbra_common::Error;
using lumbra_common::fail;
using lumbra_common::to_nfc;

// Files this system's exports wrote, one stick path a line, beside the export marker: audio
// files, and analysis folders by their .DAT file.
constexpr std::string_view kListedFiles = ".lumbra-export-files";
constexpr std::size_t kListLimit = 64u << 20;
constexpr std::size_t kDatabaseLimit = 256u << 20;
constexpr std::uint64_t kFat32Limit = std::uint64_t{1} << 32;  // FAT32 holds less than 4 GiB
constexpr std::string_view kUsbanlz = "/PIONEER/USBANLZ/";
constexpr std::string_view kDat = "ANLZ0000.DAT";
constexpr std::string_view kExt = "ANLZ0000.EXT";

// Half away from zero, saturating at U's limits; NaN gives 0.
template <class U>
U round_saturating(double value) {
    if (!(value > 0)) return 0;
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<U>::max())) {
        return std::numeric_limits<U>::max();
    }
    return static_cast<U>(rounded);
}

std::string file_name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::chrono::system_clock::time_point modified(const struct stat& st) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Ids 1, 2, 3 in order of first use.
std::uint32_t id_of(std::map<std::string, std::uint32_t>& ids, const std::string& name) {
    auto [it, added] = ids.try_emplace(name, static_cast<std::uint32_t>(ids.size() + 1));
    return it->second;
}

std::map<std::uint32_t, std::string> by_id(const std::map<std::string, std::uint32_t>& ids) {
    std::map<std::uint32_t, std::string> out;
    for (const auto& [name, id] : ids) out.emplace(id, name);
    return out;
}

bool upper_hex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// "/PIONEER/USBANLZ/P{3 hex}/{8 hex}/ANLZ0000.DAT", the only analysis path an export writes.
bool analysis_shape(std::string_view path) {
    if (!path.starts_with(kUsbanlz)) return false;
    path.remove_prefix(kUsbanlz.size());
    return path.size() == 4 + 1 + 8 + 1 + kDat.size() && path[0] == 'P' &&
           upper_hex(path.substr(1, 3)) && path[4] == '/' && upper_hex(path.substr(5, 8)) &&
           path[13] == '/' && path.substr(14) == kDat;
}

// A listed path is trusted only in the shapes an export writes, so an altered list cannot name
// anything outside "Contents" or the analysis folders.
bool plausible_listed(std::string_view path) {
    if (analysis_shape(path)) return true;
    if (!path.starts_with("/Contents/")) return false;
    std::size_t at = 1;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

std::set<std::string> parse_list(const std::string& text) {
    std::set<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        if (plausible_listed(line)) out.insert(std::move(line));
        at = end + 1;
    }
    return out;
}

std::pair<std::string_view, std::string_view> split_path(std::string_view stick_path) {
    const std::size_t slash = stick_path.rfind('/');
    return {stick_path.substr(1, slash - 1), stick_path.substr(slash + 1)};
}

// The file name of candidate n: "stem.ext", then "stem (2).ext" and so on.
std::string candidate(std::string_view stem, std::string_view ext, std::uint64_t n) {
    if (n == 1) return std::string(stem) + std::string(ext);
    return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

// Which candidate `name` is, if it is one.
std::optional<std::uint64_t> candidate_number(std::string_view name, std::string_view stem,
                                              std::string_view ext) {
    if (!name.starts_with(stem) || !name.ends_with(ext) || name.size() < stem.size() + ext.size()) {
        return std::nullopt;
    }
    std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - ext.size());
    if (middle.empty()) return 1;
    if (!middle.starts_with(" (") || !middle.ends_with(")") || middle.size() < 4) {
        return std::nullopt;
    }
    middle = middle.substr(2, middle.size() - 3);
    if (middle[0] == '0' || middle.size() > 18) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : middle) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n < 2) return std::nullopt;
    return n;
}

struct TreeBuilder {
    pdb::Database& db;
    const std::unordered_set<std::uint32_t>& written;
    std::uint32_t counter = 1;
    std::size_t playlists = 0;

    void number(const std::vector<Node>& nodes, std::uint32_t parent) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const std::uint32_t id = counter++;
            const bool folder = std::holds_alternative<lumbra_export::Folder>(nodes[i].value);
            const std::string& name = folder ? std::get<lumbra_export::Folder>(nodes[i].value).name
                                             : std::get<Playlist>(nodes[i].value).name;
            db.playlists.push_back(
                {to_nfc(name), id, parent, static_cast<std::uint32_t>(i), folder});
            if (folder) {
                number(std::get<lumbra_export::Folder>(nodes[i].value).children, id);
            } else {
                std::vector<std::uint32_t> entries;
                for (std::uint32_t track : std::get<Playlist>(nodes[i].value).tracks) {
                    if (written.contains(track)) entries.push_back(track);
                }
                db.entries.emplace_back(id, std::move(entries));
                ++playlists;
            }
        }
    }
};

// Where one track goes, chosen before anything is written.
struct Plan {
    std::string artist;      // NFC, or "UnknownArtist"
    std::string folder_rel;  // "Contents/{artist}/UnknownAlbum"
    std::string file;        // the audio file's name in that folder
    std::string stick_path;  // "/" + folder_rel + "/" + file
    std::string ext;         // lower-cased
    std::uint16_t type = 0;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
    bool in_place = false;  // the file there is this track's: nothing is copied
};

// What a candidate name holds for a track.
enum class Spot {
    fresh,    // nothing there
    reuse,    // this system's copy of the track
    replace,  // this system's file that no database names
    taken,    // another track's, a user's file, or named by the old database for other bytes
};

class Writer {
  public:
    Writer(const ExportSource& source, AudioMode mode, const Progress& progress,
           std::stop_token stop, const Details& details)
        : source_(source),
          mode_(mode),
          progress_(progress),
          stop_(std::move(stop)),
          details_(details) {}

    Result<Written> run(const std::filesystem::path& root_path) {
        auto root = open_root(root_path);
        if (!root) return std::unexpected(root.error());
        root_.emplace(std::move(*root));
        auto listed = read_small(*root_, kListedFiles, kListLimit);
        if (!listed) return std::unexpected(listed.error());
        if (*listed) listed_ = parse_list(**listed);
        if (auto r = read_old_database(); !r) return std::unexpected(r.error());
        today_ = today();
        db_.date = today_;
        out_.skipped = source_.skipped;

        const std::size_t total = source_.tracks.size();
        std::vector<std::optional<Plan>> plans(total);
        for (std::size_t i = 0; i < total; ++i) {
            if (stop_.stop_requested()) return fail("export stopped");
            auto plan = plan_track(source_.tracks[i]);
            if (!plan) return std::unexpected(plan.error());
            if (*plan) own_hashes_.insert(anlz_hash((*plan)->stick_path));
            plans[i] = std::move(*plan);
        }
        for (std::size_t i = 0; i < total; ++i) {
            if (stop_.stop_requested()) return fail("export stopped");
            if (progress_) progress_(i, total);
            if (!plans[i]) continue;
            if (auto r = write_track(source_.tracks[i], *plans[i]); !r) {
                return std::unexpected(r.error());
            }
        }
        if (stop_.stop_requested()) return fail("export stopped");
        // Everything the new database lists reaches the stick before the database does.
        if (auto r = sync_all(*root_); !r) return std::unexpected(r.error());
        db_.artists = by_id(artists_);
        db_.genres = by_id(genres_);
        db_.keys = by_id(keys_);
        TreeBuilder tree{db_, written_ids_};
        tree.number(source_.nodes, 0);
        out_.playlists = tree.playlists;
        auto image = db_.to_bytes();
        if (!image) return std::unexpected(image.error());
        auto folder = open_folder(*root_, "PIONEER/rekordbox", true);
        if (!folder) return std::unexpected(folder.error());
        if (auto r = write_file(**folder, "export.pdb", *image, true); !r) {
            return std::unexpected(r.error());
        }
        tidy();
        if (progress_) progress_(total, total);
        return std::move(out_);
    }

  private:
    // The rows of the database on the stick, which nothing may contradict until the new one is
    // in place. One that cannot be read names nothing a player could find either.
    Result<void> read_old_database() {
        auto folder = open_folder(*root_, "PIONEER/rekordbox", false);
        if (!folder) return std::unexpected(folder.error());
        if (!*folder) return {};
        auto image = read_small(**folder, "export.pdb", kDatabaseLimit);
        if (!image) return std::unexpected(image.error());
        if (!*image) return {};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>((*image)->data());
        auto rows = read_track_rows({bytes, (*image)->size()});
        if (!rows) return {};
        for (StickRow& row : *rows) {
            old_paths_.emplace(lumbra_common::to_lower_full(row.path), row.id);
            if (analysis_shape(row.analyze_path)) old_anlz_.insert(row.analyze_path);
            old_by_id_.emplace(row.id, std::move(row));
        }
        return {};
    }

    // The skips, and the stick path: the first free candidate name, or the one the old database
    // gave this track when its copy is still there, so a track keeps its path.
    Result<std::optional<Plan>> plan_track(const Track& t) {
        struct stat st {};
        if (::stat(t.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            out_.skipped.emplace_back(t.path, "file not found");
            return std::optional<Plan>();
        }
        Plan p;
        const std::string name = file_name_of(t.path);
        p.ext = extension(name);
        if (!lumbra_common::is_valid_utf8(p.ext)) p.ext.clear();
        const auto type = file_type(p.ext);
        if (!type) {
            out_.skipped.emplace_back(t.path, "unsupported format ." + p.ext);
            return std::optional<Plan>();
        }
        p.type = *type;
        p.size = static_cast<std::uint64_t>(st.st_size);
        if (p.size >= kFat32Limit) {
            out_.skipped.emplace_back(t.path, "larger than FAT32 allows");
            return std::optional<Plan>();
        }
        if (!t.duration || !anlz::usable_duration(*t.duration)) {
            out_.skipped.emplace_back(t.path, "not analysed");
            return std::optional<Plan>();
        }
        p.modified = modified(st);
        const std::string trimmed = lumbra_common::trim_unicode(t.artist);
        p.artist = trimmed.empty() ? "UnknownArtist" : to_nfc(trimmed);
        p.folder_rel = "Contents/" + clean_name(p.artist, 60) + "/UnknownAlbum";
        const std::string nfc_name = to_nfc(lumbra_common::lossy_utf8(name));
        const auto [raw_stem, audio_ext] = split_name(nfc_name);
        const std::string stem = clean_name(raw_stem, 100);

        auto folder = open_folder(*root_, p.folder_rel, false);
        if (!folder) return std::unexpected(folder.error());
        const std::string prefix = "/" + p.folder_rel + "/";
        const auto take = [&](std::uint64_t n, Spot spot) {
            p.file = candidate(stem, audio_ext, n);
            p.stick_path = prefix + p.file;
            p.in_place = spot == Spot::reuse;
            used_.insert(lumbra_common::to_lower_full(p.stick_path));
        };
        if (auto old = old_by_id_.find(t.id);
            old != old_by_id_.end() && old->second.path.starts_with(prefix)) {
            const std::string& old_path = old->second.path;
            const std::string_view old_name = std::string_view(old_path).substr(prefix.size());
            if (auto n = candidate_number(old_name, stem, audio_ext)) {
                auto spot = audio_spot(*folder, std::string(old_name), old_path, p.size, t.id);
                if (!spot) return std::unexpected(spot.error());
                if (*spot == Spot::reuse) {
                    take(*n, *spot);
                    return std::optional<Plan>(std::move(p));
                }
            }
        }
        for (std::uint64_t n = 1;; ++n) {
            const std::string file = candidate(stem, audio_ext, n);
            auto spot = audio_spot(*folder, file, prefix + file, p.size, t.id);
            if (!spot) return std::unexpected(spot.error());
            if (*spot == Spot::taken) continue;
            take(n, *spot);
            return std::optional<Plan>(std::move(p));
        }
    }

    Result<Spot> audio_spot(const std::optional<StickFolder>& folder, const std::string& file,
                            const std::string& stick_path, std::uint64_t size, std::uint32_t id) {
        const std::string lower = lumbra_common::to_lower_full(stick_path);
        if (used_.contains(lower)) return Spot::taken;
        const auto old = old_paths_.find(lower);
        const bool named = old != old_paths_.end();
        const bool others = named && old->second != id;
        std::optional<struct stat> there;
        if (folder) {
            auto st = stat_entry(*folder, file);
            if (!st) return std::unexpected(st.error());
            there = *st;
        }
        if (!there) return others ? Spot::taken : Spot::fresh;
        // A user's file, or a foreign export's, is never taken for the track nor replaced.
        if (!S_ISREG(there->st_mode) || !listed_.contains(stick_path) || others) {
            return Spot::taken;
        }
        if (static_cast<std::uint64_t>(there->st_size) == size) return Spot::reuse;
        return named ? Spot::taken : Spot::replace;
    }

    Result<void> write_track(const Track& t, const Plan& p) {
        pdb::TrackRow row;
        row.title = to_nfc(t.title);
        row.comment = t.comment ? to_nfc(*t.comment) : "";
        row.date_added = date(p.modified);
        row.analyze_date = today_;
        row.path = p.stick_path;
        row.id = t.id;
        row.artist_id = id_of(artists_, p.artist);
        if (t.genre) {
            const std::string genre = lumbra_common::trim_unicode(*t.genre);
            if (!genre.empty()) row.genre_id = id_of(genres_, to_nfc(genre));
        }
        if (t.key) {
            if (auto classic = keys::classic(*t.key)) row.key_id = id_of(keys_, *classic);
        }
        row.tempo = t.bpm ? round_saturating<std::uint32_t>(*t.bpm * 100) : 0;
        row.sample_rate = 44100;
        if (p.ext == "mp3") {
            if (auto info = mp3::probe(t.path)) {
                row.sample_rate = info->sample_rate;
                row.bitrate = info->vbr ? round_saturating<std::uint32_t>(
                                              static_cast<double>(p.size) * 8 / *t.duration / 1000)
                                        : info->bitrate;
            }
        }
        row.file_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(p.size, 0xFFFFFFFFu));
        row.duration = round_saturating<std::uint16_t>(*t.duration);
        row.sample_depth = 16;
        row.file_type = p.type;
        row.rating = std::min<std::uint8_t>(t.rating, 5);

        auto analyze_path = analysis(t, p.stick_path);
        if (!analyze_path) return std::unexpected(analyze_path.error());
        row.analyze_path = std::move(*analyze_path);

        bool ours = listed_.contains(p.stick_path);
        if (mode_ != AudioMode::none) {
            auto folder = open_folder(*root_, p.folder_rel, true);
            if (!folder) return std::unexpected(folder.error());
            if (!p.in_place) {
                if (auto r = make_part(**folder, p.file, t.path, mode_ == AudioMode::link, stop_);
                    !r) {
                    return r;
                }
                if (auto r = list(p.stick_path); !r) {
                    discard_part(**folder, p.file);
                    return r;
                }
                if (auto r = place_part(**folder, p.file); !r) {
                    discard_part(**folder, p.file);
                    return r;
                }
                ours = true;
            }
            out_.bytes += p.size;
        }
        // A listed file the new database names stays this system's, also when no audio is written.
        if (ours) ours_.insert(p.stick_path);
        db_.tracks.push_back(std::move(row));
        written_ids_.insert(t.id);
        ++out_.tracks;
        return {};
    }

    // Writes the track's analysis files where they may go and returns the .DAT's stick path.
    Result<std::string> analysis(const Track& t, const std::string& stick_path) {
        std::optional<DetailBytes> fetched;
        const DetailBytes* detail = t.detail ? &*t.detail : nullptr;
        if (!detail && t.detail_stored && details_) {
            fetched = details_(t);
            if (fetched) detail = &*fetched;
        }
        anlz::AnlzInput input;
        input.bpm = t.bpm;
        input.first_downbeat = t.first_downbeat;
        input.cues = t.cues;
        input.path = stick_path;
        input.peaks = t.peaks;
        input.duration = *t.duration;
        if (t.envelope) input.envelope = anlz::ByteSpan(*t.envelope);
        if (detail) input.detail = anlz::DetailBytes{detail->first, detail->second};
        auto dat = anlz::dat(input);
        if (!dat) return std::unexpected(dat.error());
        auto ext = anlz::ext(input);
        if (!ext) return std::unexpected(ext.error());

        const std::uint32_t own = anlz_hash(stick_path);
        // The folder the old database gave this track at this path, while it holds these files:
        // a track that once moved keeps its folder instead of writing its files again.
        if (auto old = old_by_id_.find(t.id); old != old_by_id_.end() &&
                                              old->second.path == stick_path &&
                                              analysis_shape(old->second.analyze_path)) {
            const std::string& dat_path = old->second.analyze_path;
            const auto h = static_cast<std::uint32_t>(
                std::stoul(dat_path.substr(kUsbanlz.size() + 5, 8), nullptr, 16));
            const std::string folder_path = anlz_folder(h);
            if (h < kAnlzFolders && dat_path == folder_path + "/" + std::string(kDat) &&
                !anlz_taken_.contains(h) && (h == own || !own_hashes_.contains(h))) {
                auto same = holds(folder_path, *dat, *ext);
                if (!same) return std::unexpected(same.error());
                if (*same) {
                    anlz_taken_.insert(h);
                    return dat_path;
                }
            }
        }
        for (std::uint32_t step = 0; step < kAnlzFolders; ++step) {
            const std::uint32_t h = (own + step) % kAnlzFolders;
            // Another track's own folder stays free for it, so only colliding tracks move.
            if (anlz_taken_.contains(h) || (step > 0 && own_hashes_.contains(h))) continue;
            const std::string folder_path = anlz_folder(h);
            std::string dat_path = folder_path + "/" + std::string(kDat);
            auto same = holds(folder_path, *dat, *ext);
            if (!same) return std::unexpected(same.error());
            if (!*same) {
                if (old_anlz_.contains(dat_path)) continue;
                if (auto r = list(dat_path); !r) return std::unexpected(r.error());
                auto usbanlz = usbanlz_folder(true);
                if (!usbanlz) return std::unexpected(usbanlz.error());
                auto folder = open_folder(**usbanlz, folder_path.substr(kUsbanlz.size()), true);
                if (!folder) return std::unexpected(folder.error());
                if (auto r = write_file(**folder, kDat, *dat, false); !r) {
                    return std::unexpected(r.error());
                }
                if (auto r = write_file(**folder, kExt, *ext, false); !r) {
                    return std::unexpected(r.error());
                }
            }
            anlz_taken_.insert(h);
            return dat_path;
        }
        return fail("no free analysis folder for " + stick_path);
    }

    // "PIONEER/USBANLZ", made when `create`; none when it is absent and not made.
    Result<const StickFolder*> usbanlz_folder(bool create) {
        if (!usbanlz_) {
            auto folder = open_folder(*root_, kUsbanlz.substr(1, kUsbanlz.size() - 2), create);
            if (!folder) return std::unexpected(folder.error());
            if (!*folder) return nullptr;
            usbanlz_.emplace(std::move(**folder));
        }
        return &*usbanlz_;
    }

    // Whether the analysis folder already holds exactly these two files.
    Result<bool> holds(const std::string& folder_path, const std::vector<std::uint8_t>& dat,
                       const std::vector<std::uint8_t>& ext) {
        auto usbanlz = usbanlz_folder(false);
        if (!usbanlz) return std::unexpected(usbanlz.error());
        if (!*usbanlz) return false;
        auto folder = open_folder(**usbanlz, folder_path.substr(kUsbanlz.size()), false);
        if (!folder) return std::unexpected(folder.error());
        if (!*folder) return false;
        for (const auto& [name, bytes] : {std::pair{kDat, &dat}, std::pair{kExt, &ext}}) {
            auto st = stat_entry(**folder, name);
            if (!st) return std::unexpected(st.error());
            if (!*st || !S_ISREG((*st)->st_mode) ||
                static_cast<std::size_t>((*st)->st_size) != bytes->size()) {
                return false;
            }
            auto there = read_small(**folder, name, bytes->size() + 1);
            if (!there) return std::unexpected(there.error());
            if (!*there || (*there)->size() != bytes->size() ||
                !std::equal(bytes->begin(), bytes->end(),
                            reinterpret_cast<const std::uint8_t*>((*there)->data()))) {
                return false;
            }
        }
        return true;
    }

    // Lists a path before its file takes its name, so a cut export's files are ours too.
    Result<void> list(const std::string& stick_path) {
        if (listed_.contains(stick_path) || appended_.contains(stick_path)) return {};
        if (!list_fd_) {
            auto fd = open_append(*root_, kListedFiles);
            if (!fd) return std::unexpected(fd.error());
            list_fd_.emplace(std::move(*fd));
        }
        if (auto r = append(list_fd_->get(), "/" + std::string(kListedFiles), stick_path + "\n");
            !r) {
            return r;
        }
        appended_.insert(stick_path);
        return {};
    }

    // Removes a stale file of ours; true when it is gone.
    bool remove_stale(const std::string& path) {
        if (analysis_shape(path)) {
            const std::string_view rel = std::string_view(path).substr(kUsbanlz.size());
            const std::string_view folder_rel = rel.substr(0, 13);  // "P{3}/{8}"
            auto usbanlz = usbanlz_folder(false);
            if (!usbanlz) return false;
            if (!*usbanlz) return true;
            auto folder = open_folder(**usbanlz, folder_rel, false);
            if (!folder) return false;
            if (!*folder) return true;
            if (!remove_file(**folder, kDat) || !remove_file(**folder, kExt)) return false;
            folder->reset();
            auto parent = open_folder(**usbanlz, folder_rel.substr(0, 4), false);
            if (parent && *parent) {
                remove_empty_folder(**parent, folder_rel.substr(5));
                parent->reset();
                remove_empty_folder(**usbanlz, folder_rel.substr(0, 4));
            }
            return true;
        }
        const auto [folder_rel, name] = split_path(path);
        auto folder = open_folder(*root_, folder_rel, false);
        if (!folder) return false;
        return !*folder || remove_file(**folder, name).has_value();
    }

    // Once the new database is in place: this system's files it no longer names go (with the
    // analysis folders the old database named), and the list becomes what this export uses. A
    // failure here leaves a file listed for the next export.
    void tidy() {
        std::set<std::string> keep;
        for (const pdb::TrackRow& row : db_.tracks) {
            if (ours_.contains(row.path)) keep.insert(row.path);
            keep.insert(row.analyze_path);
        }
        std::set<std::string> old = listed_;
        old.insert(appended_.begin(), appended_.end());
        old.insert(old_anlz_.begin(), old_anlz_.end());
        for (const std::string& path : old) {
            if (!keep.contains(path) && !remove_stale(path)) keep.insert(path);
        }
        std::string text;
        for (const std::string& path : keep) text += path + "\n";
        list_fd_.reset();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        (void)write_file(*root_, kListedFiles, {bytes, text.size()}, true);
    }

    const ExportSource& source_;
    AudioMode mode_;
    const Progress& progress_;
    std::stop_token stop_;
    const Details& details_;
    std::optional<StickFolder> root_;
    std::optional<StickFolder> usbanlz_;
    std::optional<UniqueFd> list_fd_;
    std::string today_;
    pdb::Database db_;
    std::map<std::string, std::uint32_t> artists_, genres_, keys_;
    std::unordered_set<std::string> used_;  // lower-cased stick paths given out
    std::unordered_set<std::uint32_t> written_ids_;
    std::unordered_set<std::uint32_t> own_hashes_;              // every planned track's own folder
    std::unordered_set<std::uint32_t> anlz_taken_;              // folders given out
    std::unordered_map<std::string, std::uint32_t> old_paths_;  // lower-cased, to the track id
    std::unordered_map<std::uint32_t, StickRow> old_by_id_;     // track id to its old row
    std::set<std::string> old_anlz_;  // analysis paths the old database names
    std::set<std::string> listed_;    // listed by earlier exports
    std::set<std::string> appended_;  // listed by this one
    std::set<std::string> ours_;      // listed audio this export's database names
    Written out_;
};

}  // namespace

Result<Written> write_with_progress(const ExportSource& source, const std::filesystem::path& root,
                                    AudioMode mode, const Progress& progress, std::stop_token stop,
                                    const Details& details) {
    Writer writer(source, mode, progress, std::move(stop), details);
    return writer.run(root);
}

}  // namespace lumbra_export::usb
