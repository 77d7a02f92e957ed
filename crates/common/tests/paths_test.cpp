#include "lumbra_common/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace lumbra_common {
namespace {

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Paths, HomeAndApplicationSupport) {
    struct Case {
        const char* home;
        const char* xdg;
        std::string home_dir;
        std::string support;
    };
    const Case cases[] = {
        {"/home/dj", nullptr, "/home/dj", "/home/dj/.local/share/local.lumbra.app"},
        {"/home/dj", "/data", "/home/dj", "/data/local.lumbra.app"},
        {"/home/dj", "relative", "/home/dj", "/home/dj/.local/share/local.lumbra.app"},
        {nullptr, nullptr, ".", "./.local/share/local.lumbra.app"},
        {"/home/\xFF", nullptr, ".", "./.local/share/local.lumbra.app"},
    };
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(home_dir().string(), c.home_dir);
        EXPECT_EQ(app_support_dir().string(), c.support);
    }
}

}  // namespace
}  // namespace lumbra_common
