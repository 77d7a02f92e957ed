#include "zorvat_dsp/config.hpp"

namespace zorvat_dsp {

std::string_view name(NormalizationMethod method) {
    switch (method) {
        case NormalizationMethod::Peak:
            return "Peak";
        case NormalizationMethod::RMS:
            return "RMS";
        case NormalizationMethod::Loudness:
            return "Loudness";
    }
    return "Unknown";
}

}  // namespace zorvat_dsp
