// One export written to a stick: per track the analysis files and the audio, then the database.
#include "lumbra_export/usb.hpp"

#include <sys/stat.h>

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
#include "stick_dir.hpp"
#include "stick_names.hpp"

namespace lumbra_export::usb {
namespace {

using lumbra_common::Error;
using lumbra_common::fail;
using lumbra_common::to_nfc;

// Audio files this system's exports wrote, one stick path a line, beside the export marker.
constexpr std::string_view kListedFiles = ".lumbra-export-files";
constexpr std::size_t kListLimit = 64u << 20;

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

// A listed path is trusted only in the shape an export writes, so an altered list cannot name
// anything outside "Contents".
bool plausible_listed(std::string_view path) {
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

class Writer {
  public:
    Writer(const ExportSource& source, AudioMode mode, const Progress& progress,
           std::stop_token stop)
        : source_(source), mode_(mode), progress_(progress), stop_(std::move(stop)) {}

    Result<Written> run(const std::filesystem::path& root_path) {
        auto root = open_root(root_path);
        if (!root) return std::unexpected(root.error());
        root_.emplace(std::move(*root));
        auto listed = read_small(*root_, kListedFiles, kListLimit);
        if (!listed) return std::unexpected(listed.error());
        if (*listed) listed_ = parse_list(**listed);
        today_ = today();
        db_.date = today_;

        const std::size_t total = source_.tracks.size();
        for (std::size_t i = 0; i < total; ++i) {
            if (stop_.stop_requested()) return fail("export stopped");
            if (progress_) progress_(i, total);
            if (auto r = track(source_.tracks[i]); !r) return std::unexpected(r.error());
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
    Result<void> track(const Track& t) {
        struct stat st {};
        if (::stat(t.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            out_.skipped.emplace_back(t.path, "file not found");
            return {};
        }
        const std::string name = file_name_of(t.path);
        std::string ext = extension(name);
        if (!lumbra_common::is_valid_utf8(ext)) ext.clear();
        const auto type = file_type(ext);
        if (!type) {
            out_.skipped.emplace_back(t.path, "unsupported format ." + ext);
            return {};
        }
        // The analysis files need a finite length.
        if (!t.duration || !std::isfinite(*t.duration) || !(*t.duration > 0)) {
            out_.skipped.emplace_back(t.path, "not analysed");
            return {};
        }
        const std::string trimmed = lumbra_common::trim_unicode(t.artist);
        const std::string artist = trimmed.empty() ? "UnknownArtist" : to_nfc(trimmed);
        const std::string folder_rel = "Contents/" + clean_name(artist, 60) + "/UnknownAlbum";
        const std::string nfc_name = to_nfc(lumbra_common::lossy_utf8(name));
        const auto [raw_stem, audio_ext] = split_name(nfc_name);
        const std::string stem = clean_name(raw_stem, 100);
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

        std::optional<StickFolder> audio_folder;
        if (mode_ != AudioMode::none) {
            auto folder = open_folder(*root_, folder_rel, true);
            if (!folder) return std::unexpected(folder.error());
            audio_folder.emplace(std::move(**folder));
        }
        std::string file;
        std::string stick_path;
        bool in_place = false;
        for (std::uint64_t n = 1;; ++n) {
            file = n == 1 ? stem + std::string(audio_ext)
                          : stem + " (" + std::to_string(n) + ")" + std::string(audio_ext);
            stick_path = "/" + folder_rel + "/" + file;
            std::string lower = lumbra_common::to_lower_full(stick_path);
            if (used_.contains(lower)) continue;
            if (audio_folder) {
                auto there = stat_entry(*audio_folder, file);
                if (!there) return std::unexpected(there.error());
                if (*there) {
                    // A user's file, or a foreign export's, is never replaced: only one of
                    // this system's listed files is.
                    if (!S_ISREG((*there)->st_mode)) continue;
                    in_place = static_cast<std::uint64_t>((*there)->st_size) == size;
                    if (!in_place && !listed_.contains(stick_path)) continue;
                }
            }
            used_.insert(std::move(lower));
            break;
        }

        const std::string anlz_folder = anlz_dir(stick_path);
        pdb::TrackRow row;
        row.title = to_nfc(t.title);
        row.comment = t.comment ? to_nfc(*t.comment) : "";
        row.date_added = date(modified(st));
        row.analyze_date = today_;
        row.path = stick_path;
        row.analyze_path = anlz_folder + "/ANLZ0000.DAT";
        row.id = t.id;
        row.artist_id = id_of(artists_, artist);
        if (t.genre) {
            const std::string genre = lumbra_common::trim_unicode(*t.genre);
            if (!genre.empty()) row.genre_id = id_of(genres_, to_nfc(genre));
        }
        if (t.key) {
            if (auto classic = keys::classic(*t.key)) row.key_id = id_of(keys_, *classic);
        }
        row.tempo = t.bpm ? round_saturating<std::uint32_t>(*t.bpm * 100) : 0;
        row.sample_rate = 44100;
        if (ext == "mp3") {
            if (auto info = mp3::probe(t.path)) {
                row.sample_rate = info->sample_rate;
                row.bitrate = info->vbr ? round_saturating<std::uint32_t>(
                                              static_cast<double>(size) * 8 / *t.duration / 1000)
                                        : info->bitrate;
            }
        }
        row.file_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
        row.duration = round_saturating<std::uint16_t>(*t.duration);
        row.sample_depth = 16;
        row.file_type = *type;
        row.rating = std::min<std::uint8_t>(t.rating, 5);

        if (auto r = analysis(t, anlz_folder, stick_path); !r) return r;
        if (audio_folder) {
            if (!in_place) {
                if (auto r =
                        make_part(*audio_folder, file, t.path, mode_ == AudioMode::link, stop_);
                    !r) {
                    return r;
                }
                if (auto r = list(stick_path); !r) {
                    discard_part(*audio_folder, file);
                    return r;
                }
                if (auto r = place_part(*audio_folder, file); !r) {
                    discard_part(*audio_folder, file);
                    return r;
                }
            }
            if (!in_place) ours_.insert(stick_path);
            out_.bytes += size;
        }
        // A listed file the new database names stays this system's, also when no audio is written.
        if (listed_.contains(stick_path)) ours_.insert(stick_path);
        db_.tracks.push_back(std::move(row));
        written_ids_.insert(t.id);
        ++out_.tracks;
        return {};
    }

    Result<void> analysis(const Track& t, const std::string& anlz_folder,
                          const std::string& stick_path) {
        if (!usbanlz_) {
            auto folder = open_folder(*root_, "PIONEER/USBANLZ", true);
            if (!folder) return std::unexpected(folder.error());
            usbanlz_.emplace(std::move(**folder));
        }
        auto folder = open_folder(*usbanlz_, std::string_view(anlz_folder).substr(17), true);
        if (!folder) return std::unexpected(folder.error());
        anlz::AnlzInput input;
        input.bpm = t.bpm;
        input.first_downbeat = t.first_downbeat;
        input.cues = t.cues;
        input.path = stick_path;
        input.peaks = t.peaks;
        input.duration = *t.duration;
        if (t.envelope) input.envelope = anlz::ByteSpan(*t.envelope);
        if (t.detail) input.detail = anlz::DetailBytes{t.detail->first, t.detail->second};
        if (auto r = write_file(**folder, "ANLZ0000.DAT", anlz::dat(input), false); !r) return r;
        return write_file(**folder, "ANLZ0000.EXT", anlz::ext(input), false);
    }

    // Lists an audio path before its file takes its name, so a cut export's files are ours too.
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

    // Once the new database is in place: this system's files it no longer lists go, and the list
    // becomes what this export uses. A failure here leaves a file listed for the next export.
    void tidy() {
        std::set<std::string> keep;
        for (const pdb::TrackRow& row : db_.tracks) {
            if (ours_.contains(row.path)) keep.insert(row.path);
        }
        std::set<std::string> old = listed_;
        old.insert(appended_.begin(), appended_.end());
        for (const std::string& path : old) {
            if (keep.contains(path)) continue;
            bool gone = false;
            const auto [folder_rel, name] = split_path(path);
            if (auto folder = open_folder(*root_, folder_rel, false); folder) {
                gone = !*folder || remove_file(**folder, name).has_value();
            }
            if (!gone) keep.insert(path);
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
    std::optional<StickFolder> root_;
    std::optional<StickFolder> usbanlz_;
    std::optional<UniqueFd> list_fd_;
    std::string today_;
    pdb::Database db_;
    std::map<std::string, std::uint32_t> artists_, genres_, keys_;
    std::unordered_set<std::string> used_;
    std::unordered_set<std::uint32_t> written_ids_;
    std::set<std::string> listed_;    // listed by earlier exports
    std::set<std::string> appended_;  // listed by this one
    std::set<std::string> ours_;      // listed files this export's database names
    Written out_;
};

}  // namespace

Result<Written> write_with_progress(const ExportSource& source, const std::filesystem::path& root,
                                    AudioMode mode, const Progress& progress,
                                    std::stop_token stop) {
    Writer writer(source, mode, progress, std::move(stop));
    return writer.run(root);
}

}  // namespace lumbra_export::usb
