// Running the four models over the mel patches of a track.

#include <cmath>
#include <cstring>
#include <limits>

#include "embed/embedder_state.hpp"
#include "embed/segments.hpp"
#include "lumbra_engine/resample.hpp"

namespace lumbra_engine {
namespace {

using embed::Model;

constexpr std::size_t kBatch = 16;
constexpr std::size_t kEffnetFrames = 128, kEffnetHop = 62;
constexpr std::size_t kMusicnnFrames = 187, kMusicnnHop = 187;
constexpr std::size_t kEmbeddingWidth = 1280, kMusicnnWidth = 200, kHeadWidth = 2;

Error runtime_error(const std::string& what) {
    return Error("onnxruntime: " + what);
}

std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) out += ",";
        out += std::to_string(shape[i]);
    }
    return out + "]";
}

// Element-wise mean of the full rows of `values`, `width` wide; zeros when there is none.
std::vector<float> row_mean(const std::vector<float>& values, std::size_t width) {
    std::vector<float> mean(width, 0.0f);
    const std::size_t rows = values.size() / width;
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t i = 0; i < width; ++i) mean[i] += values[r * width + i];
    }
    const auto divisor = static_cast<float>(std::max<std::size_t>(rows, 1));
    for (float& v : mean) v /= divisor;
    return mean;
}

// Runs `body` under the model's lock: refused when the model is broken; the runtime's own errors
// are returned as they are, anything else escaping a run also breaks the model.
template <class Body>
Result<void> under_lock(Model& model, const char* poisoned, Body&& body) {
    std::lock_guard lock(model.mutex);
    if (model.broken) return fail(poisoned);
    try {
        return body();
    } catch (const Ort::Exception& e) {
        return fail(runtime_error(e.what()));
    } catch (const std::exception& e) {
        model.broken = true;
        return fail(runtime_error(e.what()));
    } catch (...) {
        model.broken = true;
        return fail(runtime_error("run ended abnormally"));
    }
}

// The output's values when it is a float tensor of exactly [rows, width].
Result<std::span<const float>> checked_output(const Ort::Value& value, const std::string& name,
                                              std::string_view model, std::size_t rows,
                                              std::size_t width) {
    const auto info = value.GetTensorTypeAndShapeInfo();
    const std::vector<std::int64_t> shape = info.GetShape();
    const std::vector<std::int64_t> wanted{static_cast<std::int64_t>(rows),
                                           static_cast<std::int64_t>(width)};
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || shape != wanted) {
        return fail(runtime_error("unexpected output shape " + shape_text(shape) + " of \"" + name +
                                  "\" in " + std::string(model) + ", expected float " +
                                  shape_text(wanted)));
    }
    return std::span<const float>(value.GetTensorData<float>(), rows * width);
}

struct Patches {
    std::size_t frames = 0;            // frames per patch
    std::vector<const float*> starts;  // each frames × kMelBands values
};

Patches cut_patches(const std::vector<std::vector<float>>& mels, std::size_t size,
                    std::size_t hop) {
    Patches patches{size, {}};
    for (const auto& mel : mels) {
        const std::size_t count = embed::patch_count(mel.size() / embed::kMelBands, size, hop);
        for (std::size_t p = 0; p < count; ++p) {
            patches.starts.push_back(mel.data() + p * hop * embed::kMelBands);
        }
    }
    return patches;
}

class Runner {
  public:
    explicit Runner(Embedder::State& state) : state_(state) {}

    // Feature extractor: the patches in batches of up to 16; each named output appended to its
    // vector, `widths` values per patch.
    Result<void> extract(std::size_t index, const char* poisoned, const Patches& patches,
                         std::span<const std::size_t> widths,
                         std::span<std::vector<float>* const> outs) {
        Model& model = state_.models[index];
        return under_lock(model, poisoned, [&]() -> Result<void> {
            const std::size_t patch_values = patches.frames * embed::kMelBands;
            std::vector<float> batch;
            std::vector<const char*> names;
            for (const auto& name : model.outputs) names.push_back(name.c_str());
            const char* input = model.input.c_str();
            for (std::size_t first = 0; first < patches.starts.size(); first += kBatch) {
                const std::size_t n = std::min(kBatch, patches.starts.size() - first);
                batch.resize(n * patch_values);
                for (std::size_t i = 0; i < n; ++i) {
                    std::memcpy(batch.data() + i * patch_values, patches.starts[first + i],
                                patch_values * sizeof(float));
                }
                const std::array<std::int64_t, 3> shape{static_cast<std::int64_t>(n),
                                                        static_cast<std::int64_t>(patches.frames),
                                                        embed::kMelBands};
                Ort::Value tensor = Ort::Value::CreateTensor<float>(
                    cpu_memory(), batch.data(), batch.size(), shape.data(), shape.size());
                if (state_.before_run) state_.before_run(index);
                auto results = model.session.Run(Ort::RunOptions{nullptr}, &input, &tensor, 1,
                                                 names.data(), names.size());
                for (std::size_t o = 0; o < names.size(); ++o) {
                    auto values = checked_output(results[o], model.outputs[o],
                                                 model_table()[index].file_name, n, widths[o]);
                    if (!values) return fail(values.error());
                    outs[o]->insert(outs[o]->end(), values->begin(), values->end());
                }
            }
            return {};
        });
    }

    // Head: one run over every patch's features; the mean of its output rows of 2.
    Result<std::vector<float>> head(std::size_t index, const char* poisoned,
                                    std::vector<float>& features, std::size_t width) {
        Model& model = state_.models[index];
        std::vector<float> mean;
        auto done = under_lock(model, poisoned, [&]() -> Result<void> {
            const std::size_t rows = features.size() / width;
            const std::array<std::int64_t, 2> shape{static_cast<std::int64_t>(rows),
                                                    static_cast<std::int64_t>(width)};
            Ort::Value tensor = Ort::Value::CreateTensor<float>(
                cpu_memory(), features.data(), features.size(), shape.data(), shape.size());
            const char* input = model.input.c_str();
            const char* output = model.outputs[0].c_str();
            if (state_.before_run) state_.before_run(index);
            auto results =
                model.session.Run(Ort::RunOptions{nullptr}, &input, &tensor, 1, &output, 1);
            auto values = checked_output(results[0], model.outputs[0],
                                         model_table()[index].file_name, rows, kHeadWidth);
            if (!values) return fail(values.error());
            mean = row_mean(std::vector<float>(values->begin(), values->end()), kHeadWidth);
            return {};
        });
        if (!done) return fail(done.error());
        return mean;
    }

  private:
    static Ort::MemoryInfo cpu_memory() {
        return Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    }

    Embedder::State& state_;
};

}  // namespace

Embedder::Embedder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Embedder::Embedder(Embedder&&) noexcept = default;
Embedder& Embedder::operator=(Embedder&&) noexcept = default;
Embedder::~Embedder() = default;

Result<Embedder> Embedder::load(const std::filesystem::path& dir) {
    auto state = std::make_unique<State>();
    try {
        state->env = Ort::Env(ORT_LOGGING_LEVEL_WARNING, "lumbra");
    } catch (const Ort::Exception& e) {
        return fail(runtime_error(e.what()));
    }
    for (std::size_t i = 0; i < MODEL_COUNT; ++i) {
        const std::string name(model_table()[i].file_name);
        embed::Model& model = state->models[i];
        try {
            Ort::SessionOptions options;
            options.SetEpSelectionPolicy(OrtExecutionProviderDevicePolicy_PREFER_CPU);
            options.SetIntraOpNumThreads(2);
            model.session = Ort::Session(state->env, (dir / name).c_str(), options);
            Ort::AllocatorWithDefaultOptions allocator;
            const bool extractor = i == embed::kEffnet || i == embed::kMusicnn;
            model.input =
                extractor ? "melspectrogram"
                          : std::string(model.session.GetInputNameAllocated(0, allocator).get());
            if (i == embed::kEffnet) {
                model.outputs = {"embeddings", "activations"};
            } else if (i == embed::kMusicnn) {
                model.outputs = {"embeddings"};
            } else {
                model.outputs = {model.session.GetOutputNameAllocated(0, allocator).get()};
            }
        } catch (const Ort::Exception& e) {
            return fail("load " + name + ": " + e.what());  // the loaded ones go with `state`
        }
    }
    return Embedder(std::move(state));
}

Result<Embedding> Embedder::embed(std::span<const float> samples, std::uint32_t rate) const {
    if (rate == 0) return fail("sample rate 0 cannot be embedded");
    std::vector<std::vector<float>> mels;
    for (const embed::Segment& segment : embed::segments(samples.size(), rate)) {
        mels.push_back(
            state_->mel.frames(resample_to_16k(samples, rate, segment.start, segment.count)));
    }

    const Patches effnet = cut_patches(mels, kEffnetFrames, kEffnetHop);
    if (effnet.starts.empty()) return fail("too short to embed");
    Runner runner(*state_);
    std::vector<float> embeddings, activations;
    {
        const std::array<std::size_t, 2> widths{kEmbeddingWidth, STYLE_COUNT};
        const std::array<std::vector<float>*, 2> outs{&embeddings, &activations};
        auto done = runner.extract(embed::kEffnet, "onnx session poisoned", effnet, widths, outs);
        if (!done) return fail(done.error());
    }
    auto timbre =
        runner.head(embed::kTimbre, "timbre session poisoned", embeddings, kEmbeddingWidth);
    if (!timbre) return fail(timbre.error());

    float arousal = std::numeric_limits<float>::quiet_NaN();
    const Patches musicnn = cut_patches(mels, kMusicnnFrames, kMusicnnHop);
    if (!musicnn.starts.empty()) {
        std::vector<float> features;
        const std::array<std::size_t, 1> widths{kMusicnnWidth};
        const std::array<std::vector<float>*, 1> outs{&features};
        auto done = runner.extract(embed::kMusicnn, "onnx session poisoned", musicnn, widths, outs);
        if (!done) return fail(done.error());
        auto deam = runner.head(embed::kDeam, "arousal session poisoned", features, kMusicnnWidth);
        if (!deam) return fail(deam.error());
        arousal = (*deam)[1];
    }

    Embedding out;
    out.vector = row_mean(embeddings, kEmbeddingWidth);
    out.styles = row_mean(activations, STYLE_COUNT);
    out.bright = (*timbre)[0];
    out.arousal = arousal;
    return out;
}

}  // namespace lumbra_engine
