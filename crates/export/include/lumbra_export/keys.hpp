#pragma once
// Camelot key text to the classic key names a club player shows. Pure; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace lumbra_export::keys {

// "8A" gives "Am", "12b" gives "E". The number is 1 to 12 (one leading "+" allowed), the letter A
// (minor) or B (major) in either case; anything else, after trimming, gives no name.
std::optional<std::string> classic(std::string_view text);

}  // namespace lumbra_export::keys
