#pragma once
// Camelot key text ("1A" to "12B"), the key notation used everywhere, and the parser that turns
// the other common notations into it. Pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace lumbra_engine::camelot {

// The Camelot key of a pitch class (0 = C ... 11 = B, taken modulo 12) in major or minor.
std::string of_key(int pitch_class, bool minor);

// Camelot ("8a", "+08A"), Open Key ("1d", "6m") or a note name ("F#m", "B♭ minor", "Cmaj") to
// its Camelot form; none when the text is no key.
std::optional<std::string> parse(std::string_view text);

}  // namespace lumbra_engine::camelot
