#pragma once
// The JSON value exchanged with the page: keys keep the order they were written in.

#include <nlohmann/json.hpp>

namespace lumbra_app_lib {

using Json = nlohmann::ordered_json;

}  // namespace lumbra_app_lib
