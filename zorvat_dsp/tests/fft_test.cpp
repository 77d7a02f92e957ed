#include "fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zorvat_dsp::fft {
namespace {

TEST(Fft, ForwardThenInverseGivesNTimesTheInput) {
    for (const std::size_t n :
         {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}, std::size_t{1000}}) {
        auto forward = RealForward::create(n);
        auto inverse = RealInverse::create(n);
        ASSERT_TRUE(forward.has_value() && inverse.has_value()) << n;
        ASSERT_EQ(forward->output().size(), n / 2 + 1);
        for (std::size_t i = 0; i < n; ++i) {
            forward->input()[i] = static_cast<float>(std::sin(0.3 * i) + 0.1 * i);
        }
        forward->execute();
        std::copy(forward->output().begin(), forward->output().end(), inverse->input().begin());
        inverse->execute();
        for (std::size_t i = 0; i < n; ++i) {
            const float x = static_cast<float>(std::sin(0.3 * i) + 0.1 * i);
            EXPECT_NEAR(inverse->output()[i], x * static_cast<float>(n), 1e-3f * n)
                << n << " " << i;
        }
    }
}

TEST(Fft, ForwardOfACosineIsOneBin) {
    auto plan = RealForward::create(16);
    ASSERT_TRUE(plan.has_value());
    for (std::size_t i = 0; i < 16; ++i) {
        plan->input()[i] = static_cast<float>(std::cos(2 * std::numbers::pi * 3 * i / 16.0));
    }
    plan->execute();
    for (std::size_t k = 0; k <= 8; ++k) {
        EXPECT_NEAR(std::abs(plan->output()[k]), k == 3 ? 8.0f : 0.0f, 1e-4f) << k;
    }
}

TEST(Fft, SizesOutsideWhatFftwTakesAreRefused) {
    for (const std::size_t n : {std::size_t{0}, kMaxSize + 1}) {
        const auto plan = RealForward::create(n);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().kind(), AnalysisError::Kind::InvalidInput);
        EXPECT_FALSE(RealInverse::create(n).has_value());
    }
}

TEST(Fft, MovedPlansStayUsable) {
    auto first = RealForward::create(8);
    ASSERT_TRUE(first.has_value());
    RealForward moved = std::move(*first);
    auto other = RealForward::create(4);
    ASSERT_TRUE(other.has_value());
    moved = std::move(*other);
    EXPECT_EQ(moved.size(), 4u);
    std::fill(moved.input().begin(), moved.input().end(), 1.0f);
    moved.execute();
    EXPECT_NEAR(moved.output()[0].real(), 4.0f, 1e-6f);
}

}  // namespace
}  // namespace zorvat_dsp::fft
