// The process-wide embedder keeps the outcome of its first load for the life of the process, so
// each case runs in a child process of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "embed/support.hpp"
#include "lumbra_engine/embedder.hpp"

namespace lumbra_engine {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

#define CHILD_CHECK(condition, text)                                 \
    do {                                                             \
        if (!(condition)) {                                          \
            std::fprintf(stderr, "%s\n", std::string(text).c_str()); \
            return 1;                                                \
        }                                                            \
    } while (0)

// A 3-s tone file and the models' folder under a fresh application-support folder.
struct Setting {
    TempDir data;
    fs::path models = data / "local.lumbra.app" / "models";
    fs::path wav = data / "tone.wav";
    Setting() {
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        // Any download attempt fails at once.
        ::setenv("LUMBRA_MODEL_BASE_URL", "https://127.0.0.1:1", 1);
        testing::run("sox -n -r 22050 -c 1 " + testing::quoted(wav) + " synth 3 sine 440");
    }
};

int failure_is_kept() {
    Setting setting;
    fs::create_directories(setting.models.parent_path());
    testing::write_bytes(setting.models, "a file where the folder should be");

    const auto first = embed::shared();
    CHILD_CHECK(!first, "the first load should fail");
    const std::string text = first.error().full();
    CHILD_CHECK(text.starts_with("embedding models unavailable: Not a directory"), text);

    // Mend the cause: a retry would now load.
    fs::remove(setting.models);
    CHILD_CHECK(testing::make_models(setting.models), "make_models");
    const auto second = embed::shared();
    CHILD_CHECK(!second && second.error().full() == text, "the failure should be kept");
    const auto from_file = embedding_of_file(setting.wav);
    CHILD_CHECK(!from_file && from_file.error().full() == text, "embedding_of_file: " + text);
    CHILD_CHECK(!embedding_if_available(testing::music(3.0, 16000), 16000), "no embedding");
    return 0;
}

int loads_once_from_present_models() {
    Setting setting;
    CHILD_CHECK(testing::make_models(setting.models), "make_models");
    const auto first = embed::shared();
    CHILD_CHECK(first, first.error().full());
    const auto second = embed::shared();
    CHILD_CHECK(second && &second->get() == &first->get(), "one shared embedder");

    const auto from_file = embedding_of_file(setting.wav);
    CHILD_CHECK(from_file, from_file.error().full());
    CHILD_CHECK(from_file->vector.size() == 1280 && !std::isnan(from_file->arousal), "embedding");
    CHILD_CHECK(embedding_if_available(testing::music(3.0, 16000), 16000), "step embeds");
    CHILD_CHECK(!embedding_if_available(testing::music(1.0, 16000), 16000), "too short: none");

    const auto missing = embedding_of_file(setting.data / "missing.wav");
    CHILD_CHECK(!missing && !missing.error().message().starts_with("embedding"),
                "decoding errors pass through");
    return 0;
}

TEST(SharedEmbedder, AFailedLoadIsKeptAndNeverRetried) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(failure_is_kept()), ::testing::ExitedWithCode(0), "");
}

TEST(SharedEmbedder, PresentModelsAreLoadedOnceAndUsedForFiles) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(loads_once_from_present_models()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumbra_engine
