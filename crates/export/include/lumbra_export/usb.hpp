#pragma once
// Writes one export to a mounted stick: the audio under "Contents/", two analysis files per track
// under "PIONEER/USBANLZ/" and, last, "PIONEER/rekordbox/export.pdb". Runs on the caller's thread
// (the export thread) and calls `progress` there; nothing is shared.
//
// Every file operation resolves beneath the stick's root without following symbolic links. Each
// file is written under a temporary name beside its target and renamed into place, the database
// last. Until the new database is in place nothing the previous one names is replaced: a track
// whose audio or analysis differs from what the old database names gets files under other names,
// and the old ones go once the new database has landed. A cut therefore leaves the previous
// export or the new one, whole. Files this system's exports wrote (audio and analysis) are listed
// in ".lumbra-export-files" at the root; no other audio is ever replaced or removed.
//
// No two tracks of one export share analysis files: each gets the folder its stick path hashes to
// unless an earlier track of the export has it, or the old database names it with other content;
// then the next free folder that is no other track's own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumbra_common/error.hpp"
#include "lumbra_export/source.hpp"

namespace lumbra_export::usb {

enum class AudioMode : std::uint8_t {
    copy = 0,  // copy each audio file
    link = 1,  // hard-link each audio file, copying when linking fails
    none = 2,  // write no audio
};

struct Written {
    std::vector<std::pair<std::string, std::string>> skipped;  // (source path, reason), in order
    std::size_t tracks = 0;                                    // tracks written
    std::size_t playlists = 0;                                 // playlist rows, folders not counted
    std::uint64_t bytes = 0;  // source sizes of the audio copied, linked or found in place
};

// (done, total): before each track with its index, and (total, total) after the database.
using Progress = std::function<void(std::size_t, std::size_t)>;

// A track's stored detail waveform, asked for when the writer reaches a track with
// `detail_stored` and no `detail`, so only one is held at a time; none falls back to the overview.
using Details = std::function<std::optional<DetailBytes>(const Track&)>;

// `skipped` begins with the source's own; the writer adds "file not found", "unsupported format
// .{ext}", "larger than FAT32 allows" (4 GiB or more) and "not analysed" (no duration, or one the
// analysis files refuse). Fails with the file operation's error naming its stick path ("copy
// /Contents/...: No space left on device (os error 28)"), or "export stopped" once `stop` is
// requested (checked before each track, between copy chunks and before the database); what was
// finished stays, and no new database is written then.
lumbra_common::Result<Written> write_with_progress(const ExportSource& source,
                                                   const std::filesystem::path& root,
                                                   AudioMode mode, const Progress& progress,
                                                   std::stop_token stop = {},
                                                   const Details& details = {});

// The analysis folder of an audio file's stick path: "/PIONEER/USBANLZ/P{:03X}/{:08X}".
std::string anlz_dir(std::string_view stick_path);

}  // namespace lumbra_export::usb
