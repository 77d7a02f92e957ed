/*
 * Builds the JSON events sent on the "library" channel and reads the refresh status they report.
 * Each event starts from library_event, which sets the "kind" that tells them apart. The status
 * event takes its fields from status_json, so both give the same answer.
 */
#include <cstdlib>

#include "lumbra_app_lib/refresh.hpp"
#include "lumbra_common/text.hpp"
#include "lumbra_engine/models.hpp"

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

// A stage of 40 tracks opens with done 0 and closes with done 40, whatever the run's outcome; see
// StageProgress.
Json progress_event(std::string_view stage, std::uint64_t done, std::uint64_t total) {
    Json out = library_event("progress");
    out["stage"] = std::string(stage);
    out["done"] = done;
    out["total"] = total;
    return out;
}

Json status_json(const RefreshStatus& status) {
    Json out = Json::object();
    // Null stands for no problem, and is set first so that the key is there in either case.
    out["folder"] = nullptr;
    if (status.folder) {
        switch (*status.folder) {
            case lumbra_library::RootProblem::absent:
                out["folder"] = "absent";
                break;
            case lumbra_library::RootProblem::not_folder:
                out["folder"] = "notFolder";
                break;
            case lumbra_library::RootProblem::unreadable:
                out["folder"] = "unreadable";
                break;
        }
    }
    out["models"] = nullptr;
    if (status.models_unavailable) {
        const char* mirror = std::getenv("LUMBRA_MODEL_BASE_URL");
        Json models = Json::object();
        models["folder"] = lumbra_common::path_text(lumbra_engine::models_dir());
        // True when either source gives an address; a variable set to empty text counts as unset.
        models["download"] =
            !lumbra_engine::model_base_url().empty() || (mirror != nullptr && *mirror != '\0');
        out["models"] = std::move(models);
    }
    return out;
}

Json status_event(const RefreshStatus& status) {
    Json out = library_event("status");
    Json fields = status_json(status);
    out["folder"] = std::move(fields["folder"]);
    out["models"] = std::move(fields["models"]);
    return out;
}

RefreshStatus refresh_status(const AppState& state) {
    // The copy is made before the lock is released, so its fields belong to one moment even while
    // a pass updates them.
    std::lock_guard hold(state.refresh->mutex);
    return state.refresh->status;
}

}  // namespace lumbra_app_lib
