#include "lumbra_common/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace lumbra_common {
namespace {

TEST(Error, RendersMessageAloneOrWithEveryCause) {
    const Error leaf("disk I/O error");
    const Error mid = leaf.context("store analysis");
    const Error top = mid.context("analysis run");

    EXPECT_EQ(top.message(), "analysis run");
    EXPECT_EQ(top.full(), "analysis run: store analysis: disk I/O error");
    EXPECT_EQ(top.causes(), (std::vector<std::string>{"store analysis", "disk I/O error"}));
    EXPECT_EQ(leaf.full(), "disk I/O error");
}

TEST(Error, OsErrorNamesTheSystemText) {
    EXPECT_EQ(os_error(ENOENT).message(), "No such file or directory (os error 2)");
}

TEST(Error, FailBuildsAnUnexpectedResult) {
    const Result<int> r = fail("no music folder set");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "no music folder set");
}

}  // namespace
}  // namespace lumbra_common
