/*
 * Checks date(), today() and civil_date_text() against GNU date and against fixed values. Random
 * times are written to a file, one run of the date program turns them into the expected days for a
 * zone, and date() must then give the same text with TZ set to that zone. The zone is process-wide
 * state, so a Zone object sets it, must be alive while date() runs, and restores it when its scope
 * ends. Fixed cases cover what random times rarely hit, such as day boundaries, times before 1970
 * and years beyond four digits.
 */
#include "lumbra_export/date.hpp"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "civil_date.hpp"

namespace lumbra_export {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

system_clock::time_point at(long long unix_seconds) {
    return system_clock::time_point(seconds(unix_seconds));
}

// Sets TZ for one test and puts the old value back afterwards; localtime_r reads TZ only through
// tzset.
class Zone {
  public:
    explicit Zone(const std::string& tz) {
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz.c_str(), 1);
        ::tzset();
    }
    // A TZ that was not set before is removed again, not left empty, since the two can mean
    // different zones.
    ~Zone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    std::optional<std::string> old_;
};

// What GNU date prints with +%F for each time under `tz`, in one run of the program.
std::vector<std::string> system_dates(const std::string& tz, const std::vector<long long>& times) {
    const auto dir = std::filesystem::path(
        std::getenv("LUMBRA_TEST_TMP") ? std::getenv("LUMBRA_TEST_TMP") : "/tmp");
    // The process id keeps test processes running at the same time off each other's file.
    const auto list = dir / ("date_times_" + std::to_string(::getpid()) + ".txt");
    {
        // The inner scope closes the stream, so the times are in the file before the program reads
        // them.
        std::ofstream out(list);
        for (long long t : times) out << '@' << t << '\n';
    }
    // The quotes are needed: zones such as <+0530>-5:30 contain characters the shell would take as
    // redirections.
    const std::string command = "TZ='" + tz + "' date -f '" + list.string() + "' +%F";
    std::vector<std::string> lines;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[64];
        while (std::fgets(line, sizeof line, pipe)) lines.emplace_back(line, std::strlen(line) - 1);
        ::pclose(pipe);
    }
    std::filesystem::remove(list);
    return lines;
}

TEST(ExportDate, MatchesTheSystemDateInManyZones) {
    // Half-hour and quarter-hour offsets, daylight-saving rules of both hemispheres, the extremes.
    const char* zones[] = {
        "UTC0",
        "EST5EDT,M3.2.0,M11.1.0",
        "<+0530>-5:30",
        "<+0545>-5:45",
        "ACST-9:30ACDT,M10.1.0,M4.1.0/3",
        "NZST-12NZDT,M9.5.0,M4.1.0/3",
        "<-0330>3:30",
        "<-12>12",
        "<+14>-14",
    };
    std::mt19937_64 random(29);
    std::uniform_int_distribution<long long> seconds_since_1970(0, 4102444800LL);  // to 2100
    for (const char* tz : zones) {
        std::vector<long long> times(1000);
        for (auto& t : times) t = seconds_since_1970(random);
        const auto expected = system_dates(tz, times);
        // Guards the indexing below when the program could not be run or printed fewer lines than
        // there are times.
        ASSERT_EQ(expected.size(), times.size()) << tz;
        const Zone zone(tz);
        int wrong = 0;
        for (std::size_t i = 0; i < times.size() && wrong < 5; ++i) {
            const std::string got = date(at(times[i]));
            if (got != expected[i]) {
                ++wrong;
                ADD_FAILURE() << tz << " @" << times[i] << ": " << got << " != " << expected[i];
            }
        }
    }
}

TEST(ExportDate, EdgesOfTheDayAndOfTheClock) {
    struct Case {
        const char* tz;
        long long unix_seconds;
        const char* expected;
    };
    // POSIX zones count hours west as positive, so <-12>12 is twelve hours behind UTC. Times
    // before 1970 are expected to be raised to 0 and only then shifted, which gives 1969-12-31 in
    // EST5 but 1970-01-01 in <+14>-14.
    const Case cases[] = {
        {"EST5", 3 * 3600, "1969-12-31"},  // 1970-01-01T03:00Z is still the 31st five hours west
        {"EST5", 5 * 3600, "1970-01-01"},
        {"EST5", -86400 * 400, "1969-12-31"},  // before 1970: 1970-01-01T00:00Z, shifted
        {"UTC0", -1, "1970-01-01"},
        {"<+14>-14", -86400 * 400, "1970-01-01"},
        {"<-12>12", -5, "1969-12-31"},
        {"<-12>12", 1709294399, "2024-02-29"},  // 2024-03-01T11:59:59Z
        {"<-12>12", 1709294400, "2024-03-01"},
        {"<+14>-14", 1709200799, "2024-02-29"},  // 2024-02-29T09:59:59Z
        {"<+14>-14", 1709200800, "2024-03-01"},
        {"UTC0", 951782400, "2000-02-29"},
        {"UTC0", 4107542399LL, "2100-02-28"},
        {"UTC0", 4107542400LL, "2100-03-01"},
    };
    for (const auto& c : cases) {
        const Zone zone(c.tz);
        EXPECT_EQ(date(at(c.unix_seconds)), c.expected) << c.tz << " @" << c.unix_seconds;
    }
}

TEST(ExportDate, PartSecondsAreCutAndTodayIsToday) {
    const Zone zone("UTC0");
    EXPECT_EQ(date(at(86400) - std::chrono::milliseconds(1)), "1970-01-01");
    EXPECT_EQ(date(at(86400) + std::chrono::milliseconds(999)), "1970-01-02");
    // Midnight may pass between the calls, so today() may match the date taken just before it or
    // just after it.
    const std::string before = date(system_clock::now());
    const std::string now = today();
    const std::string after = date(system_clock::now());
    EXPECT_TRUE(now == before || now == after) << now;
}

TEST(ExportDate, DayNumbersToCivilDates) {
    struct Case {
        long long days;
        const char* expected;
    };
    // Years are padded to four digits and grow past that: day 2932896 is the last of 9999, and the
    // next gives 10000.
    const Case cases[] = {
        {0, "1970-01-01"},          {-1, "1969-12-31"},      {-719468, "0000-03-01"},
        {11016, "2000-02-29"},      {2932896, "9999-12-31"}, {2932897, "10000-01-01"},
        {36500000, "101903-08-11"},
    };
    for (const auto& c : cases) EXPECT_EQ(civil_date_text(c.days), c.expected) << c.days;
}

}  // namespace
}  // namespace lumbra_export
