#pragma once
// The loaded model set that turns mono audio into an `Embedding`, and the process-wide instance.
//
// Threading: `Embedder::embed` may be called from any number of threads at once. Each of the four
// models sits behind a lock of its own, so two tracks can be in different models at the same time
// but never in the same one. A model whose run ended abnormally is marked broken and refuses
// further use for the life of the embedder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "lumbra_engine/embedding.hpp"
#include "lumbra_engine/error.hpp"

namespace lumbra_engine {

class Embedder {
  public:
    // The four models of `model_table()` from `dir`, each with 2 intra-op threads. Errors:
    // "onnxruntime: {}" when the runtime cannot start, "load {}: {}" with the file name.
    static Result<Embedder> load(const std::filesystem::path& dir);

    // Errors: "too short to embed" (about 2 s or less), "onnx session poisoned",
    // "timbre session poisoned", "arousal session poisoned", "onnxruntime: {}" (a failed run,
    // or an output whose shape is not what the embedding is built from). `rate` must not be 0.
    Result<Embedding> embed(std::span<const float> samples, std::uint32_t rate) const;

    Embedder(Embedder&&) noexcept;
    Embedder& operator=(Embedder&&) noexcept;
    ~Embedder();

    struct State;

  private:
    explicit Embedder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    friend struct EmbedderTesting;
};

namespace embed {

// The process-wide embedder, loaded by the first call (later callers wait for it): the model
// folder is filled (`ensure_models`) and the models loaded. A failure is kept for the process's
// life and never retried: every call then fails with "embedding models unavailable: {}".
Result<std::reference_wrapper<const Embedder>> shared();

}  // namespace embed

// Decodes the file and embeds all of it with the shared embedder. Errors: those of `decode_mono`,
// "embedding models unavailable: {}", and those of `Embedder::embed`.
Result<Embedding> embedding_of_file(const std::filesystem::path& path);

// The analysis pipeline's embedding step: none when the models are unavailable or embedding
// fails, neither of which is reported.
std::optional<Embedding> embedding_if_available(std::span<const float> samples, std::uint32_t rate);

}  // namespace lumbra_engine
