#include "lumbra_common/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lumbra_common_testing/scoped_env.hpp"

namespace lumbra_common {
namespace {

using lumbra_common::testing::ScopedEnv;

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
