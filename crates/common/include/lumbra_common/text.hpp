#pragma once
// Text helpers on UTF-8 strings. Case mappings are Unicode's full mappings (root locale), so
// "ß" upper-cases to "SS" and a final "Σ" lower-cases to "ς".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra_common {

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 is returned unchanged; each maximal ill-formed subpart becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path's text as stored in the catalogue: its bytes, decoded lossily.
std::string path_text(const std::filesystem::path& path);

// Removes Unicode White_Space from both ends (not only ASCII spaces). Invalid UTF-8 is first
// decoded lossily.
std::string trim_unicode(std::string_view text);

// Full Unicode lower- and upper-case mappings. Invalid UTF-8 is first decoded lossily.
std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

// Unicode canonical composition (NFC). Invalid UTF-8 is first decoded lossily.
std::string to_nfc(std::string_view text);

// Upper-cases the first code point with the full mapping and keeps the rest.
std::string capitalize_first(std::string_view text);

// The pieces between each `at`, empty ones included: "a::b" gives "a", "", "b" and "" gives one
// empty piece. They point into `text`.
std::vector<std::string_view> split(std::string_view text, char at);

}  // namespace lumbra_common
