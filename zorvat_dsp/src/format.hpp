#pragma once
// Number texts for messages. "In full" means the shortest decimal that reads back as the same
// value, in plain notation (never an exponent): 0.00001, 240, 1.5, -0.25; NaN and infinities print
// as NaN, inf and -inf.

#include <string>

namespace zorvat_dsp {

std::string format_full(float value);
std::string format_full(double value);

}  // namespace zorvat_dsp
