#include "lib/tempo_decision.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace zorvat_dsp::detail {
namespace {

std::vector<TempogramCandidate> candidates(std::initializer_list<std::pair<float, float>> list) {
    std::vector<TempogramCandidate> out;
    for (const auto& [bpm, score] : list) out.push_back({bpm, score, 0.0f, 0.0f, false});
    return out;
}

TEST(TempoAmbiguity, TrapZonesFamilyAndWeakFold) {
    struct Case {
        const char* name;
        BpmEstimate base;
        std::vector<TempogramCandidate> list;
        float resolution;
        bool trap_low, trap_high, family, weak, fold, ambiguous;
    };
    const std::vector<Case> cases = {
        {"72 lies in the low trap",
         {72.0f, 0.5f, 2},
         candidates({{72.0f, 1.0f}}),
         1.0f,
         true,
         false,
         false,
         false,
         false,
         true},
        {"120 alone is clear",
         {120.0f, 0.5f, 2},
         candidates({{120.0f, 1.0f}, {240.0f, 0.5f}}),
         1.0f,
         false,
         false,
         false,
         false,
         false,
         false},
        {"120 with a strong double",
         {120.0f, 0.5f, 2},
         candidates({{120.0f, 1.0f}, {241.5f, 0.9f}}),
         1.0f,
         false,
         false,
         true,
         false,
         false,
         true},
        {"120 with a strong half",
         {120.0f, 0.5f, 2},
         candidates({{120.0f, 1.0f}, {61.0f, 0.95f}}),
         1.0f,
         false,
         false,
         true,
         false,
         false,
         true},
        {"a double just outside the tolerance",
         {120.0f, 0.5f, 2},
         candidates({{120.0f, 1.0f}, {242.5f, 1.0f}}),
         1.0f,
         false,
         false,
         false,
         false,
         false,
         false},
        {"a wider resolution widens the tolerance",
         {120.0f, 0.5f, 2},
         candidates({{120.0f, 1.0f}, {242.5f, 1.0f}}),
         3.0f,
         false,
         false,
         true,
         false,
         false,
         true},
        {"90 with a weak confidence folds into the high trap",
         {90.0f, 0.05f, 2},
         candidates({{90.0f, 1.0f}}),
         1.0f,
         false,
         false,
         false,
         true,
         true,
         true},
        {"90 without agreement folds too",
         {90.0f, 0.5f, 0},
         candidates({{90.0f, 1.0f}}),
         1.0f,
         false,
         false,
         false,
         true,
         true,
         true},
        {"90 confident and agreed stays",
         {90.0f, 0.5f, 1},
         candidates({{90.0f, 1.0f}}),
         1.0f,
         false,
         false,
         false,
         false,
         true,
         false},
        {"weak 120 does not fold into the trap",
         {120.0f, 0.01f, 0},
         candidates({{120.0f, 1.0f}}),
         1.0f,
         false,
         false,
         false,
         true,
         false,
         false},
        {"185 lies in the high trap",
         {185.0f, 0.5f, 2},
         {},
         1.0f,
         false,
         true,
         false,
         false,
         false,
         true},
        {"zone edges are inclusive",
         {55.0f, 0.5f, 2},
         {},
         1.0f,
         true,
         false,
         false,
         false,
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ambiguity a = assess_ambiguity(c.base, c.list, c.resolution);
        EXPECT_EQ(a.trap_low, c.trap_low);
        EXPECT_EQ(a.trap_high, c.trap_high);
        EXPECT_EQ(a.family_competes, c.family);
        EXPECT_EQ(a.weak_base, c.weak);
        EXPECT_EQ(a.fold_into_trap, c.fold);
        EXPECT_EQ(a.ambiguous, c.ambiguous);
    }
    const Ambiguity none = assess_ambiguity({120.0f, 0.5f, 2}, {}, 1.0f);
    EXPECT_EQ(none.s_base, 0.0f);
    EXPECT_EQ(none.s_2x, 0.0f);
    EXPECT_EQ(none.s_half, 0.0f);
}

TEST(TempoAmbiguity, MultiResolutionAndPercussiveReplacement) {
    const Ambiguity low = assess_ambiguity({72.0f, 0.5f, 1}, {}, 1.0f);
    const Ambiguity clear = assess_ambiguity({120.0f, 0.5f, 1}, {}, 1.0f);
    struct Case {
        const char* name;
        BpmEstimate base, mr;
        const Ambiguity* ambiguity;
        bool better;
    };
    const std::vector<Case> cases = {
        {"clearly more confident", {120.0f, 0.5f, 1}, {121.0f, 0.55f, 1}, &clear, true},
        {"more agreement at nearly the same confidence",
         {120.0f, 0.5f, 1},
         {60.0f, 0.46f, 2},
         &clear,
         true},
        {"less confident without more agreement",
         {120.0f, 0.5f, 1},
         {60.0f, 0.45f, 1},
         &clear,
         false},
        {"the double of a trap tempo at 0.88", {72.0f, 0.5f, 1}, {144.0f, 0.445f, 1}, &low, true},
        {"a non-family tempo in the trap", {72.0f, 0.5f, 1}, {101.0f, 0.44f, 1}, &low, false},
        {"never promoted above 180", {100.0f, 0.1f, 1}, {200.0f, 0.9f, 3}, &clear, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge_multi_resolution(c.base, c.mr, *c.ambiguity).better, c.better);
    }
    const MultiResolutionJudgement j =
        judge_multi_resolution({72.0f, 0.5f, 1}, {144.0f, 0.4f, 1}, low);
    EXPECT_FLOAT_EQ(j.rel, 2.0f);
    EXPECT_TRUE(j.family_related);

    EXPECT_TRUE(percussive_replaces({72.0f, 0.5f, 1}, {144.0f, 0.43f, 1}, 72.0f, true));
    EXPECT_FALSE(percussive_replaces({72.0f, 0.5f, 1}, {144.0f, 0.40f, 1}, 72.0f, true));
    EXPECT_FALSE(percussive_replaces({72.0f, 0.5f, 1}, {101.0f, 0.9f, 1}, 72.0f, true));
    EXPECT_FALSE(percussive_replaces({100.0f, 0.5f, 1}, {200.0f, 0.9f, 1}, 72.0f, true));
}

TEST(TempoFusion, ForcedTempogramFirstAndValidator) {
    const std::optional<BpmEstimate> none;
    const std::optional<BpmEstimate> legacy = BpmEstimate{60.0f, 0.5f, 2};
    const std::optional<BpmEstimate> off_legacy = BpmEstimate{97.0f, 0.5f, 2};
    const std::optional<BpmEstimate> tempogram = BpmEstimate{120.0f, 1.4f, 1};
    struct Case {
        const char* name;
        std::optional<BpmEstimate> legacy, tempogram;
        bool force, fusion;
        FinalTempo expected;
    };
    const std::vector<Case> cases = {
        {"forced: the legacy estimate", legacy, tempogram, true, true, {60.0f, 0.5f}},
        {"forced without legacy", none, tempogram, true, false, {0.0f, 0.0f}},
        {"tempogram first, unclamped", legacy, tempogram, false, false, {120.0f, 1.4f}},
        {"legacy when no tempogram", legacy, none, false, false, {60.0f, 0.5f}},
        {"nothing at all", none, none, false, false, {0.0f, 0.0f}},
        {"validator without legacy clamps", none, tempogram, false, true, {120.0f, 1.0f}},
        {"validator: half tempo agrees",
         legacy,
         BpmEstimate{120.0f, 0.5f, 1},
         false,
         true,
         {120.0f, 0.56f}},
        {"validator: disagreement lowers",
         off_legacy,
         BpmEstimate{120.0f, 0.5f, 1},
         false,
         true,
         {120.0f, 0.45f}},
        {"validator: a zero tempogram leaves legacy",
         legacy,
         BpmEstimate{0.0f, 0.5f, 1},
         false,
         true,
         {60.0f, 0.5f}},
        {"validator: a zero legacy is no legacy",
         BpmEstimate{0.0f, 0.5f, 1},
         BpmEstimate{120.0f, 0.5f, 1},
         false,
         true,
         {120.0f, 0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FinalTempo t = fuse_tempo(c.legacy, c.tempogram, c.force, c.fusion);
        EXPECT_FLOAT_EQ(t.bpm, c.expected.bpm);
        EXPECT_FLOAT_EQ(t.confidence, c.expected.confidence);
    }

    testing::LogCapture capture;
    fuse_tempo(legacy, BpmEstimate{120.0f, 0.5f, 1}, false, true);
    fuse_tempo(off_legacy, BpmEstimate{120.0f, 0.5f, 1}, false, true);
    EXPECT_EQ(capture.messages(log::Level::Debug),
              (std::vector<std::string>{
                  "BPM fusion (validator): tempogram 120.00 kept; legacy 60.00 validates "
                  "(agree≈true); conf 0.500->0.560; temp_agree=1",
                  "BPM fusion (validator): tempogram 120.00 kept; legacy 97.00 disagrees; conf "
                  "0.500->0.450; temp_agree=1"}));
}

}  // namespace
}  // namespace zorvat_dsp::detail
