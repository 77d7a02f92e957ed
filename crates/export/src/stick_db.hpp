#pragma once
// The track rows of a device database image as this writer lays it out, read back so that the
// next export knows which files the database on the stick names. Pure; safe from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumbra_export::usb {

struct StickRow {
    std::uint32_t id = 0;
    std::string path;          // audio, as the row holds it
    std::string analyze_path;  // the .DAT file
};

// Every row of the tracks table, following its page chain; none when the image is not a
// database of this layout (a wrong page size, a chain leaving the file or looping, a row or
// string outside its page).
std::optional<std::vector<StickRow>> read_track_rows(std::span<const std::uint8_t> image);

}  // namespace lumbra_export::usb
