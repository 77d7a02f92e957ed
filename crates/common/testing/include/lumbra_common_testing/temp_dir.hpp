#pragma once
// A fresh folder for one test, under LUMBRA_TEST_TMP (the build's test folder) or /tmp, removed
// with everything in it when the test is done with it.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace lumbra_common::testing {

class TempDir {
  public:
    TempDir() {
        static std::atomic<int> counter{0};
        const char* base = std::getenv("LUMBRA_TEST_TMP");
        path_ = std::filesystem::path(base ? base : "/tmp") /
                ("lumbra-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace lumbra_common::testing
