// The argument readers. Their texts follow the catalogue's TimelineClip reader: "invalid type:
// {value}, expected {type}" for a value of the wrong kind, "invalid value: ..." for a number out
// of range.

#include <algorithm>
#include <limits>

#include "dispatch/json_pointer.hpp"
#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_library/json_describe.hpp"

namespace lumbra_app_lib {
namespace {

using lumbra_common::fail;
using lumbra_common::Result;
using lumbra_library::describe_json;

// For a value of the wrong kind, such as a string where a number is expected.
std::unexpected<lumbra_common::Error> invalid_type(const Json& value, const char* expected) {
    return fail("invalid type: " + describe_json(value) + ", expected " + expected);
}

// For a value of the right kind but out of range, such as 300 for a u8.
std::unexpected<lumbra_common::Error> invalid_value(const Json& value, const char* expected) {
    return fail("invalid value: " + describe_json(value) + ", expected " + expected);
}

// An unsigned integer no larger than `max`; negatives and larger values are invalid values.
Result<std::uint64_t> unsigned_up_to(const Json& value, std::uint64_t max, const char* expected) {
    // The unsigned case comes first because is_number_integer is also true for unsigned numbers,
    // and a large one would not fit the signed read below.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > max) return invalid_value(value, expected);
        return n;
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        // The sign is tested before the cast, which would turn -1 into the largest unsigned value.
        // A number with a fraction part, even 3.0, matches neither case and is an invalid type.
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return invalid_value(value, expected);
        return static_cast<std::uint64_t>(n);
    }
    return invalid_type(value, expected);
}

}  // namespace

// The key is escaped as in the recorded pointers: from "/clips", the key "a/b" leads to
// "/clips/a~1b". The list of repeated keys is passed on by pointer, not copied.
Place Place::child(std::string_view key) const {
    return Place{duplicate_keys, pointer + pointer_step(key)};
}

// An index needs no escaping: from "/clips", 2 leads to "/clips/2".
Place Place::child(std::size_t index) const {
    return Place{duplicate_keys, pointer + "/" + std::to_string(index)};
}

// An entry pairs the pointer of the object with the repeated key, and both must match, so the same
// key repeated in another object does not count. The key is compared unescaped. Without a list
// nothing counts as repeated.
bool Place::names_twice(std::string_view key) const {
    if (!duplicate_keys) return false;
    return std::any_of(duplicate_keys->begin(), duplicate_keys->end(), [&](const auto& entry) {
        return entry.first == pointer && entry.second == key;
    });
}

std::string sequence_expected(const Json& value) {
    return "invalid type: " + describe_json(value) + ", expected a sequence";
}

Result<std::int64_t> Decode<std::int64_t>::from(const Json& value, const Place&) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // Compared while still unsigned: 9223372036854775808 is one more than an i64 holds and is
        // refused, where a cast would make it negative.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return invalid_value(value, "i64");
        }
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return invalid_type(value, "i64");
}

Result<std::uint64_t> Decode<std::uint64_t>::from(const Json& value, const Place&) {
    // The limit is the type's own maximum, so among whole numbers only negative ones are refused.
    return unsigned_up_to(value, std::numeric_limits<std::uint64_t>::max(), "usize");
}

Result<std::uint8_t> Decode<std::uint8_t>::from(const Json& value, const Place&) {
    auto n = unsigned_up_to(value, 255, "u8");
    if (!n) return std::unexpected(n.error());
    // The range was checked above, so the narrowing loses nothing.
    return static_cast<std::uint8_t>(*n);
}

Result<std::uint16_t> Decode<std::uint16_t>::from(const Json& value, const Place&) {
    auto n = unsigned_up_to(value, 65535, "u16");
    if (!n) return std::unexpected(n.error());
    return static_cast<std::uint16_t>(*n);
}

Result<double> Decode<double>::from(const Json& value, const Place&) {
    // Whole numbers are accepted too, so 3 reads as 3.0; beyond 2^53 a whole number may be
    // rounded.
    if (!value.is_number()) return invalid_type(value, "f64");
    return value.get<double>();
}

Result<bool> Decode<bool>::from(const Json& value, const Place&) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::string> Decode<std::string>::from(const Json& value, const Place&) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<lumbra_library::TimelineClip> Decode<lumbra_library::TimelineClip>::from(
    const Json& value, const Place& place) {
    // The JSON value kept only the last of a repeated key; the parse remembered the repeat.
    if (value.is_object()) {
        // Checked before decoding, and in this order: when both keys are repeated, the error names
        // trackId.
        for (const char* key : {"trackId", "mixBars"}) {
            if (place.names_twice(key)) return fail("duplicate field `" + std::string(key) + "`");
        }
    }
    return lumbra_library::decode_timeline_clip(nlohmann::json(value));
}

}  // namespace lumbra_app_lib
