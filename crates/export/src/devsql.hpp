#pragma once
// Appending DeviceSQL strings to a row in place.

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumbra_export::pdb {

// Appends the encoding of `text` to `row` and returns its offset. With `align`, a long-form string
// first pads the row with zeros to a multiple of 4; short-form strings are never padded.
std::size_t append_devsql(std::string_view text, std::vector<std::uint8_t>& row, bool align);

}  // namespace lumbra_export::pdb
