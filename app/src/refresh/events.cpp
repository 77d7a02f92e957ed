#include "lumbra_app_lib/refresh.hpp"

namespace lumbra_app_lib {

Json library_event(std::string_view kind) {
    Json out = Json::object();
    out["kind"] = std::string(kind);
    return out;
}

Json analyzing_event(std::uint64_t done, std::uint64_t total) {
    Json out = library_event("analyzing");
    out["done"] = done;
    out["total"] = total;
    return out;
}

}  // namespace lumbra_app_lib
