#include "zorvat_dsp/log.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/log_capture.hpp"

namespace zorvat_dsp::log {
namespace {

constexpr Logger kTestLog{"zorvat_dsp::tests::log"};

TEST(Log, LinesCarryLevelTargetAndFormattedText) {
    const testing::LogCapture capture;
    kTestLog.debug("Confidence scores: BPM={:.3f}, Key={:.3f}", 0.9f, 0.56f);
    kTestLog.warn("Frame size ({}) larger than audio length ({})", 2048, 100);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (testing::CapturedLine{Level::Debug, "zorvat_dsp::tests::log",
                                               "Confidence scores: BPM=0.900, Key=0.560"}));
    EXPECT_EQ(lines[1].level, Level::Warn);
    EXPECT_EQ(lines[1].message, "Frame size (2048) larger than audio length (100)");
}

TEST(Log, LinesBelowTheLevelAreNeitherFormattedNorPassedOn) {
    const testing::LogCapture capture;
    set_level(Level::Warn);
    int formatted = 0;
    const auto costly = [&] { return ++formatted; };
    if (enabled(Level::Debug)) kTestLog.debug("{}", costly());
    kTestLog.info("dropped");
    kTestLog.error("kept");
    EXPECT_EQ(formatted, 0);
    EXPECT_EQ(capture.messages(Level::Error), std::vector<std::string>{"kept"});
    EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(Log, ManyThreadsLogConcurrently) {
    const testing::LogCapture capture;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < 100; ++i) kTestLog.info("thread {} line {}", t, i);
            });
        }
    }
    EXPECT_EQ(capture.lines().size(), 800u);
}

}  // namespace
}  // namespace zorvat_dsp::log
