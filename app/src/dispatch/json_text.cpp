/*
 * Writes JSON values as text. append_json walks a value recursively and appends to one string,
 * while the write functions put single strings and numbers into memory the caller has sized. Both
 * ways share the same string and number writers, so their output agrees. Text that is already JSON
 * can travel inside a value as a binary with its own subtype and is copied out unchanged.
 * reply_text wraps an answer or its error in the reply object.
 */
#include "lumbra_app_lib/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace lumbra_app_lib {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// Set by written_json and tested by append_json and reply_text; a binary without this subtype is
// written as an array of numbers.
constexpr std::uint64_t kWrittenJson = 0x4a;  // the byte-list subtype of written_json

// The length of the valid UTF-8 sequence starting at s[i] (non-ASCII lead), or 0 when invalid.
std::size_t utf8_sequence(const unsigned char* s, std::size_t i, std::size_t n) {
    // The caller makes sure that i is below n. The bytes E2 82 AC give 3; C0 AF gives 0, because
    // C0 can only begin an overlong form.
    const unsigned char c = s[i];
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;   // no overlong forms
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Tested before the following bytes are read, so a sequence cut off by the end of the text is
    // invalid and not read past.
    if (i + length > n) return 0;
    if (s[i + 1] < low || s[i + 1] > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
    }
    return length;
}

char* put(char* at, std::string_view text) {
    // An empty text may have no storage (a NULL column): memcpy must not be handed it.
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// Whether any of eight bytes needs more than a copy: below 0x20, a quote, a backslash or not
// ASCII. A whole answer's texts are mostly plain; eight at a time, their scan took a third of
// the time it took a byte at a time.
bool any_special(std::uint64_t x) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    // Subtracting 1 from a zero byte borrows into its high bit, and ~v drops bytes that had that
    // bit already. A borrow can mark the next byte wrongly, but only after a real hit below it, so
    // the yes or no for the whole word stays right.
    auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    // The same subtraction with 0x20 finds control bytes: 0x0A gives 0xEA with the high bit set,
    // while 0x41 gives 0x21 without it.
    return (((x - kOnes * 0x20) & ~x & kHighs) | has_zero(x ^ (kOnes * '"')) |
            has_zero(x ^ (kOnes * '\\')) | (x & kHighs)) != 0;
}

// Returns the position after the closing quote. Bytes that need no change are not copied one by
// one: plain marks where the current run began, and the run is copied when a byte needs an escape
// or the text ends.
char* write_string(char* at, std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    *at++ = '"';
    std::size_t plain = 0;  // start of the run of bytes copied unchanged
    std::size_t i = 0;
    while (i < n) {
        for (std::uint64_t word; i + 8 <= n; i += 8) {
            // memcpy reads the word without asking for alignment.
            std::memcpy(&word, s + i, 8);
            if (any_special(word)) break;
        }
        // The word loop can end exactly at the end of the text, and then there is no byte left to
        // read.
        if (i >= n) break;
        const unsigned char c = s[i];
        // A plain byte ahead of the special one in its word, or in the last bytes that fill no
        // word.
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(s, i, n);
            if (length) {
                // A valid sequence stays in the run and is copied as it is; stepping over it whole
                // keeps its later bytes from being taken for invalid ones.
                i += length;
                continue;
            }
        }
        // Flushes the run before the escape; the byte at i is not part of it.
        at = put(at, text.substr(plain, i - plain));
        switch (c) {
            case '"':
                at = put(at, "\\\"");
                break;
            case '\\':
                at = put(at, "\\\\");
                break;
            case '\b':
                at = put(at, "\\b");
                break;
            case '\f':
                at = put(at, "\\f");
                break;
            case '\n':
                at = put(at, "\\n");
                break;
            case '\r':
                at = put(at, "\\r");
                break;
            case '\t':
                at = put(at, "\\t");
                break;
            default:
                if (c < 0x20) {
                    const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                    at = put(at, std::string_view(escape, sizeof escape));
                } else {
                    at = put(at, "\xEF\xBF\xBD");  // a byte that starts no valid sequence
                }
        }
        // One byte is consumed for each escape or replacement, so a cut-off E2 82 at the end gives
        // two replacement characters.
        ++i;
        plain = i;
    }
    at = put(at, text.substr(plain, n - plain));
    *at++ = '"';
    return at;
}

void append_string(std::string& out, std::string_view text) {
    const std::size_t at = out.size();
    // Room for the worst case is made first and the string is then cut to the length the function
    // returns. The bound has to cover escapes: a single byte 0x01 takes six characters and two
    // quotes. The text must not be part of out, whose storage may move.
    out.resize_and_overwrite(at + json_string_bound(text.size()), [&](char* p, std::size_t) {
        return static_cast<std::size_t>(write_string(p + at, text) - p);
    });
}

char* write_float(char* at, double value) {
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(value)) return put(at, "null");
    char* const start = at;
    // to_chars gives the shortest text that reads back as the same value: 16 comes as "16" and
    // gets ".0" below, while 0.1 and 1e+300 already have a point or an exponent and stay as they
    // are.
    at = std::to_chars(at, at + kJsonNumberBound, value).ptr;
    // Whole numbers keep a fraction, as dump() writes them: 16.0, not 16.
    if (std::memchr(start, '.', static_cast<std::size_t>(at - start)) == nullptr &&
        std::memchr(start, 'e', static_cast<std::size_t>(at - start)) == nullptr) {
        at = put(at, ".0");
    }
    return at;
}

template <class T>
void append_integer(std::string& out, T value) {
    // The longest 64-bit integers, such as -9223372036854775808, take 20 characters.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void append_float(std::string& out, double value) {
    char buffer[kJsonNumberBound];
    out.append(buffer, write_float(buffer, value));
}

}  // namespace

// Adds no spaces or line breaks and keeps the order in which the container gives its items. What
// out held before stays in front.
void append_json(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            append_integer(out, value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            append_integer(out, value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            append_float(out, value.get<double>());
            return;
        case Json::value_t::string:
            append_string(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value.get_ref<const Json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                append_json(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                append_string(out, key);
                out += ':';
                append_json(out, item);
            }
            out += '}';
            return;
        }
        case Json::value_t::binary: {
            const auto& bytes = value.get_binary();
            // Copied without a check, so the reply is valid JSON only if the text given to
            // written_json was.
            if (bytes.has_subtype() && bytes.subtype() == kWrittenJson) {
                out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                return;
            }
            // A byte list (waveforms hold them this way): an array of integers 0-255.
            out.reserve(out.size() + 2 + 4 * bytes.size());
            out += '[';
            bool first = true;
            for (const std::uint8_t byte : bytes) {
                if (!first) out += ',';
                first = false;
                // Digits are written by hand without leading zeros: 207 gives 2, 0 and 7, 42 skips
                // the first step, and 7 writes the last digit alone.
                if (byte >= 100) out += static_cast<char>('0' + byte / 100);
                if (byte >= 10) out += static_cast<char>('0' + byte / 10 % 10);
                out += static_cast<char>('0' + byte % 10);
            }
            out += ']';
            return;
        }
    }
}

void append_json_string(std::string& out, std::string_view text) {
    append_string(out, text);
}

void append_json_number(std::string& out, double value) {
    append_float(out, value);
}

void append_json_integer(std::string& out, std::int64_t value) {
    append_integer(out, value);
}

// Gives 0 for an ASCII byte as well as for an invalid one, so callers handle ASCII first. The
// position must lie inside the text.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    return utf8_sequence(reinterpret_cast<const unsigned char*>(text.data()), at, text.size());
}

// The caller provides the room, which must cover the escaped form and both quotes. No terminating
// NUL is written; the returned pointer marks the end.
char* write_json_string(char* at, std::string_view text) {
    return write_string(at, text);
}

char* write_json_number(char* at, double value) {
    return write_float(at, value);
}

// The caller must provide kJsonNumberBound characters, since that is the end given to to_chars.
char* write_json_integer(char* at, std::int64_t value) {
    return std::to_chars(at, at + kJsonNumberBound, value).ptr;
}

// The bytes are copied, so the text need not outlive the value. It must be one complete JSON
// value.
Json written_json(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return Json::binary(Json::binary_t::container_type(bytes, bytes + text.size()), kWrittenJson);
}

// The parts are joined without separators and need to be valid JSON only together: "[1," and "2]"
// make [1,2].
Json written_json(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    // The sizes are added up first so that the bytes are allocated once.
    for (auto part : parts) size += part.size();
    Json::binary_t::container_type bytes;
    bytes.reserve(size);
    for (auto part : parts) {
        const auto* at = reinterpret_cast<const std::uint8_t*>(part.data());
        bytes.insert(bytes.end(), at, at + part.size());
    }
    return Json::binary(std::move(bytes), kWrittenJson);
}

std::string json_text(const Json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

// A command that returns Json(nullptr) gives {"ok":true,"value":null}; a failed one gives ok false
// and the error's message as an escaped string.
std::string reply_text(const Answer& answer) {
    std::string out;
    if (answer) {
        constexpr std::string_view kHead = "{\"ok\":true,\"value\":";
        // An answer written ahead is tens of MiB: sized once, the closing brace does not move
        // it to a block twice its size.
        if (answer->is_binary() && answer->get_binary().has_subtype() &&
            answer->get_binary().subtype() == kWrittenJson) {
            out.reserve(kHead.size() + answer->get_binary().size() + 1);
        }
        out = kHead;
        append_json(out, *answer);
    } else {
        out = "{\"ok\":false,\"error\":";
        append_string(out, answer.error().message());
    }
    // Closes the object opened in either branch.
    out += '}';
    return out;
}

}  // namespace lumbra_app_lib
