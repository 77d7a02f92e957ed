/*
 * Turns a clock time into its local calendar date: the instant, held at 1970 or later, is shifted
 * by the zone's offset, floored to a day number and split by integer arithmetic.
 */
#include "lumbra_export/date.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "civil_date.hpp"

namespace lumbra_export {

std::string civil_date_text(std::int64_t days) {
    // Years counted from March, so the leap day is the last day of its year; eras of 400 years.
    const std::int64_t z = days + 719468;
    // Division truncates toward zero, so a negative z is shifted first: z = -1 gives era -1 and
    // doe 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    // March is month 0: doy 306 gives mp 10, hence 1 January of the following civil year.
    const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day));
    return text;
}

std::string date(std::chrono::system_clock::time_point when) {
    const std::int64_t seconds = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    // The offset in force at that instant, daylight saving included; UTC if the conversion fails.
    const std::int64_t offset = localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
    const std::int64_t sum = seconds + offset;
    // Floors below zero: a sum of -3600 gives day -1, 1969-12-31, where plain division would give
    // 0.
    const std::int64_t days = sum >= 0 ? sum / 86400 : -((-sum + 86399) / 86400);
    return civil_date_text(days);
}

std::string today() {
    return date(std::chrono::system_clock::now());
}

}  // namespace lumbra_export
