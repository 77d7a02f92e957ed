#pragma once
// The 24 key profiles chroma is scored against. Built once, read-only afterwards, so one set may
// be read from any number of threads.

#include <array>
#include <cstdint>

namespace zorvat_dsp::features::key {

using Profile = std::array<float, 12>;  // element i: weight of pitch class i (0 = C)

struct KeyTemplates {
    std::array<Profile, 12> major_templates{};  // entry t: the major key with tonic t
    std::array<Profile, 12> minor_templates{};  // entry t: the minor key with tonic t

    // Set 0 is the Krumhansl–Kessler pair ("KK"); every other index selects set 1, Temperley's
    // major profile with a minor profile of its own ("Temp"). Every profile is a rotation of its
    // base profile, scaled to unit Euclidean length.
    static KeyTemplates new_with_template_set(std::uint8_t template_set);
};

}  // namespace zorvat_dsp::features::key
