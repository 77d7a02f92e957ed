#pragma once
// Day numbers to proleptic Gregorian dates, apart from the clock so that years the clock cannot
// reach are testable.

#include <cstdint>
#include <string>

namespace lumbra_export {

// "YYYY-MM-DD" of the day `days` after 1970-01-01; the year is padded to four digits, never cut.
std::string civil_date_text(std::int64_t days);

}  // namespace lumbra_export
