#pragma once
// The embedder's model files: where they live, which ones, and fetching the missing ones.
// Plain functions; `ensure_models` blocks on the network and is meant to run once per process
// (inside the shared embedder's initialisation). Two processes may run it at once on one folder.

#include <array>
#include <filesystem>
#include <string_view>

#include "lumbra_engine/error.hpp"

namespace lumbra_engine {

struct ModelFile {
    std::string_view file_name;  // name inside the model folder
    std::string_view path;       // path below the repository's base address
    std::string_view sha256;     // pinned digest, 64 lowercase hexadecimal characters
};

inline constexpr std::size_t MODEL_COUNT = 4;

// EffNet, timbre head, MusiCNN, DEAM head: the order of download and of loading.
const std::array<ModelFile, MODEL_COUNT>& model_table();

// The repository's HTTPS base address this build was configured with; empty in a build without
// the download.
std::string_view model_base_url();

// The application-support folder joined with "models". Never fails.
std::filesystem::path models_dir();

// Creates `dir` and downloads every table file that is not there yet, each verified against its
// pinned digest before it is moved into place. Files already present are not looked at.
// The base address is `model_base_url()` unless LUMBRA_MODEL_BASE_URL names another; an extra
// CA bundle for the server's certificate may be named by LUMBRA_MODEL_CA_FILE. With no base
// address at all (a build without the download) a missing file is an error naming it.
Result<void> ensure_models(const std::filesystem::path& dir);

}  // namespace lumbra_engine
