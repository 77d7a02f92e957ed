#include "zorvat_dsp/error.hpp"

#include <gtest/gtest.h>

namespace zorvat_dsp {
namespace {

TEST(AnalysisError, DisplaysAndDebugsEveryVariant) {
    using K = AnalysisError::Kind;
    struct Case {
        K kind;
        const char* display;
        const char* debug;
    };
    const Case cases[] = {
        {K::InvalidInput, "Invalid input: Empty audio samples",
         R"(InvalidInput("Empty audio samples"))"},
        {K::DecodingError, "Decoding error: Empty audio samples",
         R"(DecodingError("Empty audio samples"))"},
        {K::ProcessingError, "Processing error: Empty audio samples",
         R"(ProcessingError("Empty audio samples"))"},
        {K::NotImplemented, "Not implemented: Empty audio samples",
         R"(NotImplemented("Empty audio samples"))"},
        {K::NumericalError, "Numerical error: Empty audio samples",
         R"(NumericalError("Empty audio samples"))"},
    };
    for (const auto& c : cases) {
        const AnalysisError error(c.kind, "Empty audio samples");
        EXPECT_EQ(error.display(), c.display);
        EXPECT_EQ(fmt::format("{}", error), c.display);
        EXPECT_EQ(error.debug(), c.debug);
    }
}

TEST(AnalysisError, DebugFormEscapesQuotesAndBackslashes) {
    EXPECT_EQ(AnalysisError::processing_error(R"(bad "x" \ y)").debug(),
              R"(ProcessingError("bad \"x\" \\ y"))");
}

TEST(AnalysisError, ShorthandsBuildUnexpectedResults) {
    const Result<int> r = invalid_input("Invalid sample rate");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AnalysisError::invalid_input("Invalid sample rate"));
}

}  // namespace
}  // namespace zorvat_dsp
