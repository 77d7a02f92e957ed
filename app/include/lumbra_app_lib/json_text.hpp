#pragma once
// JSON text for the page, written straight into one string: compact, non-ASCII kept, the same
// escapes as Json::dump(), floats in shortest round-trip form with ".0" on whole numbers (a few
// large round floats come out as 1e+14 where dump() writes 100000000000000.0: the same value),
// non-finite floats as null. Several times faster than dump() on large answers, and it never
// throws: each byte of a string that starts no valid UTF-8 sequence is written as U+FFFD, where
// dump() would throw.

#include <string>

#include "lumbra_app_lib/dispatcher.hpp"
#include "lumbra_app_lib/json.hpp"

namespace lumbra_app_lib {

void append_json(std::string& out, const Json& value);
std::string json_text(const Json& value);

// The bridge's reply to one call: {"ok":true,"value":…} or {"ok":false,"error":"…"} with the
// error's message().
std::string reply_text(const Answer& answer);

}  // namespace lumbra_app_lib
