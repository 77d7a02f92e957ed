#include "lumbra_engine/camelot.hpp"

#include "lumbra_common/text.hpp"

namespace lumbra_engine::camelot {
namespace {

// A number from 1 to 12 written as digits, optionally after one "+"; leading zeros allowed.
std::optional<int> key_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 12) value = 13;  // out of range already; keeps long runs from overflowing
    }
    if (value < 1 || value > 12) return std::nullopt;
    return value;
}

std::optional<int> letter_value(char c) {
    switch (c) {
        case 'a':
            return 9;
        case 'b':
            return 11;
        case 'c':
            return 0;
        case 'd':
            return 2;
        case 'e':
            return 4;
        case 'f':
            return 5;
        case 'g':
            return 7;
        default:
            return std::nullopt;
    }
}

std::optional<std::string> note_name(std::string_view lower) {
    const auto letter = letter_value(lower.empty() ? '\0' : lower.front());
    if (!letter) return std::nullopt;
    std::string_view rest = lower.substr(1);
    int accidental = 0;
    if (rest.starts_with("\u266F")) {
        accidental = 1;
        rest.remove_prefix(3);
    } else if (rest.starts_with('#')) {
        accidental = 1;
        rest.remove_prefix(1);
    } else if (rest.starts_with("\u266D")) {
        accidental = -1;
        rest.remove_prefix(3);
    } else if (rest.starts_with('b')) {
        accidental = -1;
        rest.remove_prefix(1);
    }
    const std::string mode = lumbra_common::trim_unicode(rest);
    const bool minor = mode.starts_with('m') && (mode.size() <= 2 || !mode.starts_with("maj"));
    return of_key(*letter + accidental, minor);
}

}  // namespace

std::string of_key(int pitch_class, bool minor) {
    const int pc = ((pitch_class % 12) + 12) % 12;
    const int p = (7 * pc) % 12;
    const int number = minor ? (p < 8 ? p + 5 : p - 7) : (p < 5 ? p + 8 : p - 4);
    return std::to_string(number) + (minor ? "A" : "B");
}

std::optional<std::string> parse(std::string_view text) {
    const std::string trimmed = lumbra_common::trim_unicode(text);
    if (trimmed.empty()) return std::nullopt;
    std::string lower = trimmed;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const char last = lower.back();
    const std::string_view head = std::string_view(lower).substr(0, lower.size() - 1);
    if (last == 'a' || last == 'b') {
        if (const auto number = key_number(head)) {
            return std::to_string(*number) + (last == 'a' ? "A" : "B");
        }
    }
    if (last == 'd' || last == 'm') {
        if (const auto k = key_number(head)) {
            return std::to_string(*k < 6 ? *k + 7 : *k - 5) + (last == 'd' ? "B" : "A");
        }
    }
    return note_name(lower);
}

}  // namespace lumbra_engine::camelot
