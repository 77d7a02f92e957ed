// The process-wide embedder and the two ways the rest of the engine uses it.

#include <optional>
#include <string>

#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/embedder.hpp"
#include "lumbra_engine/models.hpp"

namespace lumbra_engine {
namespace {

struct Shared {
    std::optional<Embedder> embedder;
    std::string failure;  // the whole chain of the load failure, when there is no embedder
};

Shared load_shared() noexcept {
    Shared shared;
    // Anything escaping here would make the initialisation run again on the next call; a failure
    // must instead stay the answer for the rest of the process.
    try {
        const auto dir = models_dir();
        if (auto ensured = ensure_models(dir); !ensured) {
            shared.failure = ensured.error().full();
            return shared;
        }
        auto loaded = Embedder::load(dir);
        if (!loaded) {
            shared.failure = loaded.error().full();
            return shared;
        }
        shared.embedder.emplace(std::move(*loaded));
    } catch (const std::exception& e) {
        shared.failure = e.what();
    } catch (...) {
        shared.failure = "unknown failure";
    }
    return shared;
}

}  // namespace

Result<std::reference_wrapper<const Embedder>> embed::shared() {
    // Kept until the process ends, never destroyed: the runtime's threads must not be torn down
    // while other static objects go.
    static const Shared* const shared = new Shared(load_shared());
    if (!shared->embedder) return fail("embedding models unavailable: " + shared->failure);
    return std::cref(*shared->embedder);
}

Result<Embedding> embedding_of_file(const std::filesystem::path& path) {
    auto decoded = decode_mono(path);
    if (!decoded) return fail(decoded.error());
    auto embedder = embed::shared();
    if (!embedder) return fail(embedder.error());
    return embedder->get().embed(decoded->samples, decoded->sample_rate);
}

std::optional<Embedding> embedding_if_available(std::span<const float> samples,
                                                std::uint32_t rate) {
    auto embedder = embed::shared();
    if (!embedder) return std::nullopt;
    auto embedding = embedder->get().embed(samples, rate);
    if (!embedding) return std::nullopt;
    return std::move(*embedding);
}

}  // namespace lumbra_engine
