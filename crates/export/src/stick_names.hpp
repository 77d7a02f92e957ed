#pragma once
// Names on the stick: cleaned file-name parts, the file type by extension, and the analysis
// folder of an audio path. Pure functions; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumbra_export::usb {

// The characters of `name` with control characters, U+007F-U+009F and "*/:<>?\| and the
// quotation mark made "_", cut after `limit` characters, without trailing full stops and spaces
// or leading white space; "_" when nothing is left. `name` must be valid UTF-8.
std::string clean_name(std::string_view name, std::size_t limit);

// A file name split at its last dot: (stem, ".ext"); no dot, or only a leading one, gives an
// empty ext.
std::pair<std::string_view, std::string_view> split_name(std::string_view name);

// The ASCII-lower-cased extension of a file name ("" when it has none).
std::string extension(std::string_view name);

// The device's file type code for a lower-cased extension, none when unsupported.
std::optional<std::uint16_t> file_type(std::string_view lower_extension);

// Analysis folders are numbered 0 to kAnlzFolders - 1.
inline constexpr std::uint32_t kAnlzFolders = 200003;

// The number of an audio file's own analysis folder, from its stick path.
std::uint32_t anlz_hash(std::string_view stick_path);

// Folder `h`'s stick path: "/PIONEER/USBANLZ/P{:03X}/{:08X}".
std::string anlz_folder(std::uint32_t h);

}  // namespace lumbra_export::usb
