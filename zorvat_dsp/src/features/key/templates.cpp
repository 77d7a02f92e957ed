#include "zorvat_dsp/features/key/templates.hpp"

#include <cmath>
#include <cstddef>

namespace zorvat_dsp::features::key {
namespace {

// Element d: the weight of the pitch class d semitones above the tonic.
constexpr Profile kKkMajor{6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f,
                           2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f};
constexpr Profile kKkMinor{6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f,
                           2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f};
constexpr Profile kTemperleyMajor{5.0f, 2.0f, 3.5f, 2.0f, 4.5f, 4.0f,
                                  2.0f, 4.5f, 2.0f, 3.5f, 1.5f, 4.0f};
// Not Temperley's published minor profile: these values are the ones this set uses.
constexpr Profile kTemperleyMinor{5.0f, 2.0f, 3.5f, 5.0f, 2.0f, 3.5f,
                                  2.0f, 4.5f, 3.5f, 2.0f, 4.0f, 3.5f};

Profile rotated_unit(const Profile& base, std::size_t tonic) {
    Profile out{};
    for (std::size_t i = 0; i < 12; ++i) out[i] = base[(i + 12 - tonic) % 12];
    float sum = 0.0f;
    for (const float x : out) sum += x * x;
    const float norm = std::sqrt(sum);
    if (norm > 1e-12f) {
        for (float& x : out) x /= norm;
    }
    return out;
}

}  // namespace

KeyTemplates KeyTemplates::new_with_template_set(std::uint8_t template_set) {
    const Profile& major = template_set == 0 ? kKkMajor : kTemperleyMajor;
    const Profile& minor = template_set == 0 ? kKkMinor : kTemperleyMinor;
    KeyTemplates templates;
    for (std::size_t t = 0; t < 12; ++t) {
        templates.major_templates[t] = rotated_unit(major, t);
        templates.minor_templates[t] = rotated_unit(minor, t);
    }
    return templates;
}

}  // namespace zorvat_dsp::features::key
