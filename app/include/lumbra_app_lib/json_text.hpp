#pragma once
// JSON text for the page, written straight into one string: compact, non-ASCII kept, the same
// escapes as Json::dump(), floats in shortest round-trip form with ".0" on whole numbers (a few
// large round floats come out as 1e+14 where dump() writes 100000000000000.0: the same value),
// non-finite floats as null. Several times faster than dump() on large answers, and it never
// throws: each byte of a string that starts no valid UTF-8 sequence is written as U+FFFD, where
// dump() would throw.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lumbra_app_lib/dispatcher.hpp"
#include "lumbra_app_lib/json.hpp"

namespace lumbra_app_lib {

void append_json(std::string& out, const Json& value);
std::string json_text(const Json& value);

// The pieces of the writer, for writers that go straight from records to text without a Json
// value in between (a large answer is then written in one pass, with no tree to build and free).
void append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, double value);
void append_json_integer(std::string& out, std::int64_t value);
// The same pieces written at `at`, which must have room for their longest form, returning the
// end: a writer that knows a bound for a whole record sizes its buffer once and writes without a
// check per piece.
inline constexpr std::size_t kJsonNumberBound = 32;  // an integer or a float (".0" included)
constexpr std::size_t json_string_bound(std::size_t bytes) {
    return 2 + 6 * bytes;  // the quotes; an escaped control byte takes six
}
char* write_json_string(char* at, std::string_view text);
char* write_json_number(char* at, double value);
char* write_json_integer(char* at, std::int64_t value);
// The length of the well-formed UTF-8 sequence at text[at], or 0 when the bytes there start none
// (ASCII, a continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or cut short).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// JSON text written ahead, carried as a Json value so that it travels as any answer does;
// append_json (and so json_text and reply_text) copies it unchanged. Json::dump() does not know
// it: the value is a byte list of a subtype of its own.
Json written_json(std::string_view text);
// The same of `parts` one after another, copied once.
Json written_json(std::initializer_list<std::string_view> parts);

// The bridge's reply to one call: {"ok":true,"value":…} or {"ok":false,"error":"…"} with the
// error's message().
std::string reply_text(const Answer& answer);

}  // namespace lumbra_app_lib
