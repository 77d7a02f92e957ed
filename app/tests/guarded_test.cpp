/*
 * Checks when a Guarded lock turns poisoned: an exception that unwinds through the live holder
 * makes later locks fail with an error, while one already in flight, or thrown after the guard has
 * moved away, leaves the value usable. The last case has four threads append to one list to show
 * that holders exclude each other.
 */
#include "lumbra_app_lib/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace lumbra_app_lib {
namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

TEST(Guarded, ExceptionLeavingTheHolderPoisonsEveryLaterLock) {
    Guarded<int> value(1);
    try {
        auto guard = value.lock();
        ASSERT_TRUE(guard);
        **guard = 2;
        throw std::runtime_error("half done");
    } catch (const std::runtime_error&) {
    }
    // The second round shows that a refused lock does not clear the poison.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto again = value.lock();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), kPoisoned);
    }
}

TEST(Guarded, ExceptionsAroundTheHolderDoNotPoison) {
    Guarded<int> value(1);
    // Locked and released normally inside a handler while another exception is in flight.
    try {
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
        auto guard = value.lock();
        ASSERT_TRUE(guard);
        **guard = 5;
    }
    // A guard moved out of the throwing scope is released by its new holder, unpoisoned.
    std::optional<Guarded<int>::Guard> kept;
    try {
        auto guard = value.lock();
        // From here `kept` holds the lock, so unwinding past the emptied local guard must not
        // poison.
        kept.emplace(std::move(*guard));
        throw std::runtime_error("after the move");
    } catch (const std::runtime_error&) {
    }
    kept.reset();
    auto guard = value.lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(**guard, 5);
}

TEST(Guarded, HoldersExcludeEachOther) {
    Guarded<std::vector<int>> list(std::vector<int>{});
    {
        // Destroying this vector joins the jthreads, so the size is read after all 4 × 1000
        // pushes.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&list] {
                for (int i = 0; i < 1000; ++i) (*list.lock())->push_back(i);
            });
        }
    }
    EXPECT_EQ((*list.lock())->size(), 4000u);
}

}  // namespace
}  // namespace lumbra_app_lib
