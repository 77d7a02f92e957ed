#pragma once
// The model download with its settings spelled out, so that tests can serve their own table from
// a loopback server with short time limits.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "lumbra_engine/models.hpp"

namespace lumbra_engine::embed {

struct DownloadOptions {
    std::string base_url;  // "https://host[:port]"; each row's path is appended
    std::string ca_file;   // CA bundle that verifies the server; empty: the system's
    long connect_timeout_s = 15;
    // A transfer slower than this many bytes per second for this many seconds is abandoned, so a
    // stalled server cannot hold up every analysis worker waiting for the models.
    long low_speed_bytes = 1024;
    long low_speed_time_s = 30;
    std::uint64_t max_bytes = 200ull << 20;  // per file; the real files are well below
};

// The build's base address and the defaults above, with LUMBRA_MODEL_BASE_URL and
// LUMBRA_MODEL_CA_FILE applied when set.
DownloadOptions download_options();

Result<void> ensure_models(const std::filesystem::path& dir, std::span<const ModelFile> table,
                           const DownloadOptions& options);

}  // namespace lumbra_engine::embed
