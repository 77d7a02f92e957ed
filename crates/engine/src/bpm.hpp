#pragma once
// The BPM text rule of the tag reader.

#include <optional>
#include <string_view>

namespace lumbra_engine::tags {

// Trimmed, every "," read as ".", parsed as a decimal number; only finite values above 0.
std::optional<float> parse_bpm(std::string_view text);

}  // namespace lumbra_engine::tags
