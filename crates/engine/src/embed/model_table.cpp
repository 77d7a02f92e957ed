// The pinned model table. Base address and digests are build settings (see the engine's
// CMakeLists.txt): the digests must be those of the files the build is meant to use.

#include "lumbra_common/paths.hpp"
#include "lumbra_engine/models.hpp"

namespace lumbra_engine {

const std::array<ModelFile, MODEL_COUNT>& model_table() {
    static constexpr std::array<ModelFile, MODEL_COUNT> table{{
        {"discogs-effnet-bsdynamic-1.onnx",
         "/models/feature-extractors/discogs-effnet/discogs-effnet-bsdynamic-1.onnx",
         LUMBRA_MODEL_SHA256_EFFNET},
        {"timbre-discogs-effnet-1.onnx",
         "/models/classification-heads/timbre/timbre-discogs-effnet-1.onnx",
         LUMBRA_MODEL_SHA256_TIMBRE},
        {"msd-musicnn-1.onnx", "/models/feature-extractors/musicnn/msd-musicnn-1.onnx",
         LUMBRA_MODEL_SHA256_MUSICNN},
        {"deam-msd-musicnn-2.onnx", "/models/classification-heads/deam/deam-msd-musicnn-2.onnx",
         LUMBRA_MODEL_SHA256_DEAM},
    }};
    return table;
}

std::string_view model_base_url() {
    return LUMBRA_MODEL_BASE_URL;
}

std::filesystem::path models_dir() {
    return lumbra_common::app_support_dir() / "models";
}

}  // namespace lumbra_engine
