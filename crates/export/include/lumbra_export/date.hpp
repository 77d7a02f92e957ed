#pragma once
// The calendar-date text of an export: the marker file, a set-aside folder's name and the dates in
// the device database. Pure functions; safe from any thread (the zone is read with localtime_r).

#include <chrono>
#include <string>

namespace lumbra_export {

// The local calendar date of `when` as "YYYY-MM-DD" (the year has at least four digits). A time
// before 1970 counts as 1970-01-01T00:00:00Z, shifted by the local offset of that instant.
std::string date(std::chrono::system_clock::time_point when);

// `date` of the current time.
std::string today();

}  // namespace lumbra_export
