#include "features/onset/flux_pass.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zorvat_dsp/features/onset/hfc.hpp"
#include "zorvat_dsp/features/onset/spectral_flux.hpp"

namespace zorvat_dsp::features::onset::detail {
namespace {

// Frames pushed one at a time give the onsets and errors of the detectors on the whole
// spectrogram: none, one and many frames (a whole block of eight, one past it, several blocks),
// silent frames (scaled to zeros), bad percentiles; frames whose bins end past a multiple of
// eight by less and by more than four.
TEST(FluxPass, MatchesTheWholeSpectrogramDetectors) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (const std::size_t bins : {33u, 38u})
        for (const std::size_t frames : {0u, 1u, 2u, 8u, 9u, 17u, 60u}) {
            std::vector<std::vector<float>> s(frames, std::vector<float>(bins));
            for (std::size_t t = 0; t < frames; ++t) {
                for (float& v : s[t])
                    v = t % 7 == 3 ? 0.0f : value(random) * (t % 5 == 0 ? 4.0f : 1.0f);
            }
            FluxPass pass;
            for (const auto& frame : s) pass.push(frame);
            for (const float percentile : {0.0f, 0.5f, 0.9f, 1.5f}) {
                SCOPED_TRACE(::testing::Message() << bins << " bins, " << frames
                                                  << " frames, percentile " << percentile);
                EXPECT_EQ(pass.spectral_flux_onsets(percentile),
                          detect_spectral_flux_onsets(s, percentile));
                EXPECT_EQ(pass.hfc_onsets(44100, percentile),
                          detect_hfc_onsets(s, 44100, percentile));
                EXPECT_EQ(pass.hfc_onsets(0, percentile), detect_hfc_onsets(s, 0, percentile));
            }
        }
}

}  // namespace
}  // namespace zorvat_dsp::features::onset::detail
