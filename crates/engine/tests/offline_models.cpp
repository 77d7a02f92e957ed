// No test of this binary may reach the internet or the user's own files: before any test runs,
// the application-support folder (and with it the models folder) is a fresh one of this process,
// and the model repository is a closed loopback port, so a download attempt fails at once.
// Tests that serve models or place them set their own values on top. The catalogue's tests use
// this environment too.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "fixture.hpp"

namespace lumbra_engine::testing {
namespace {

class OfflineModels : public ::testing::Environment {
  public:
    void SetUp() override {
        data_ = std::make_unique<TempDir>();
        ::setenv("XDG_DATA_HOME", data_->path().c_str(), 1);
        ::setenv("LUMBRA_MODEL_BASE_URL", "https://127.0.0.1:1", 1);
    }
    void TearDown() override { data_.reset(); }

  private:
    std::unique_ptr<TempDir> data_;
};

[[maybe_unused]] ::testing::Environment* const offline =
    ::testing::AddGlobalTestEnvironment(new OfflineModels);

}  // namespace
}  // namespace lumbra_engine::testing
