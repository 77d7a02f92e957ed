#pragma once
// The JSON value exchanged with the page: keys keep the order they were written in.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace lumbra_app_lib {

using Json = nlohmann::ordered_json;

// An absent value is written as null, never left out.
template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// A byte is a number, not a one-character string.
inline Json or_null(const std::optional<std::uint8_t>& value) {
    return value ? Json(static_cast<std::uint64_t>(*value)) : Json(nullptr);
}

}  // namespace lumbra_app_lib
