#pragma once
// The embedder's insides, shared by its implementation and its tests.

#include <onnxruntime_cxx_api.h>

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "embed/mel.hpp"
#include "lumbra_engine/embedder.hpp"
#include "lumbra_engine/models.hpp"

namespace lumbra_engine {

namespace embed {

// One loaded model. The lock is held for every batch of one embedding; `broken` is set when a run
// ends abnormally under it (anything but the runtime's own reported error).
struct Model {
    std::mutex mutex;
    bool broken = false;  // guarded by mutex
    Ort::Session session{nullptr};
    std::string input;                 // the input fed
    std::vector<std::string> outputs;  // the outputs read, by name
};

enum ModelIndex : std::size_t { kEffnet = 0, kTimbre = 1, kMusicnn = 2, kDeam = 3 };

}  // namespace embed

struct Embedder::State {
    Ort::Env env{nullptr};
    std::array<embed::Model, MODEL_COUNT> models;  // model table order
    embed::MelFrontEnd mel;
    // Called inside a model's lock before each of its runs; only tests set it.
    std::function<void(std::size_t model)> before_run;
};

// Tests reach the insides through this.
struct EmbedderTesting {
    static Embedder::State& state(const Embedder& embedder) { return *embedder.state_; }
};

}  // namespace lumbra_engine
