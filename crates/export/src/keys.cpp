/*
 * Turns a key code, a number from 1 to 12 followed by A for minor or B for major, into the key's
 * name, or nullopt for other text.
 */
#include "lumbra_export/keys.hpp"

#include <array>

#include "lumbra_common/text.hpp"

namespace lumbra_export::keys {

std::optional<std::string> classic(std::string_view text) {
    static constexpr std::array<const char*, 12> kMinor = {"Abm", "Ebm", "Bbm", "Fm", "Cm",  "Gm",
                                                           "Dm",  "Am",  "Em",  "Bm", "F#m", "Dbm"};
    static constexpr std::array<const char*, 12> kMajor = {"B", "F#", "Db", "Ab", "Eb", "Bb",
                                                           "F", "C",  "G",  "D",  "A",  "E"};
    const std::string trimmed = lumbra_common::trim_unicode(text);
    // Also keeps back() from running on an empty string.
    if (trimmed.size() < 2) return std::nullopt;
    const unsigned char last = static_cast<unsigned char>(trimmed.back());
    if (last >= 0x80) return std::nullopt;  // the last character is not a single byte
    std::string_view number(trimmed.data(), trimmed.size() - 1);
    if (number.front() == '+') number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps a long run from overflowing, while leading zeros still
        // pass: "008A" reads as 8.
        if (value > 12) return std::nullopt;
    }
    if (value < 1) return std::nullopt;
    // The tables start at number 1, so "8A" takes kMinor[7], "Am", and "8B" takes kMajor[7], "C".
    if (last == 'A' || last == 'a') return kMinor[value - 1];
    if (last == 'B' || last == 'b') return kMajor[value - 1];
    return std::nullopt;
}

}  // namespace lumbra_export::keys
