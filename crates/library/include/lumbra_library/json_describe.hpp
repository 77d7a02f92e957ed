#pragma once
// How a refused JSON value is named in a decoding error ("integer `256`", "string \"x\"",
// "sequence"), shared by every reader of the page's JSON so that their texts agree.

#include <string>

namespace lumbra_library {

// `BasicJson` is any nlohmann JSON type (plain or ordered).
template <class BasicJson>
std::string describe_json(const BasicJson& value) {
    using Kind = typename BasicJson::value_t;
    switch (value.type()) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return "boolean `" + value.dump() + "`";
        case Kind::number_integer:
        case Kind::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Kind::number_float:
            return "floating point `" + value.dump() + "`";
        case Kind::string:
            return "string " + value.dump();
        case Kind::array:
            return "sequence";
        case Kind::object:
            return "map";
        default:
            return "value";
    }
}

}  // namespace lumbra_library
