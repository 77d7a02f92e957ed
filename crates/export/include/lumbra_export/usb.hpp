#pragma once
// Writes one export to a mounted stick: the audio under "Contents/", two analysis files per track
// under "PIONEER/USBANLZ/" and, last, "PIONEER/rekordbox/export.pdb". Runs on the caller's thread
// (the export thread) and calls `progress` there; nothing is shared.
//
// Every file operation resolves beneath the stick's root without following symbolic links. Each
// file is written under a temporary name beside its target and renamed into place, the database
// last, so a cut leaves the previous database or the new one, whole. Audio files this system's
// exports wrote are listed in ".lumbra-export-files" at the root; only those are ever replaced or
// removed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Fails with the file operation's error naming its stick path ("copy /Contents/...: No space left
// on device (os error 28)"), or "export stopped" once `stop` is requested (checked before each
// track, between copy chunks and before the database); what was finished stays, and no new
// database is written then.
lumbra_common::Result<Written> write_with_progress(const ExportSource& source,
                                                   const std::filesystem::path& root,
                                                   AudioMode mode, const Progress& progress,
                                                   std::stop_token stop = {});

// The analysis folder of an audio file's stick path: "/PIONEER/USBANLZ/P{:03X}/{:08X}".
std::string anlz_dir(std::string_view stick_path);

}  // namespace lumbra_export::usb
