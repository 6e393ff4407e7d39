/*
 * Tests three date routines: JJDAT turns a day of the year into a date, DFACT turns a date into a
 * running day count, and LOCTIME_FCT gives the local solar time in hours. Tables fix single
 * values, and std::chrono serves as an independent calendar for whole years. The routines do not
 * share one leap-year rule: JJDAT leaps in 1900 and 2100, while DFACT and the solar time follow
 * the Gregorian calendar. Results of the two must not be mixed in such years.
 */
#include "numeric/calendar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace no2avk {
namespace {

struct DateCase {
  double dayOfYear;
  double year;
  CalendarDate expected;
};

TEST(JjdatTable, DatesOfKnownDays) {
  // The days of the months before are taken off and a fraction stays with the day: 100.5 in 2013
  // less 90 days to the end of March gives 10.5 April. Day 60 is 1 March in 2013 (60 - 59) but 29
  // February in 2012.
  const std::vector<DateCase> cases = {
      {1, 2013, {1, 1, 2013}},
      {15, 2013, {15, 1, 2013}},
      {31, 2013, {31, 1, 2013}},
      {32, 2013, {1, 2, 2013}},
      {59, 2013, {28, 2, 2013}},
      {60, 2013, {1, 3, 2013}},
      {60, 2012, {29, 2, 2012}},
      {61, 2012, {1, 3, 2012}},
      {100, 2013, {10, 4, 2013}},
      {100.5, 2013, {10.5, 4, 2013}},
      {349, 2013, {15, 12, 2013}},
      {349, 2012, {14, 12, 2012}},
      {365, 2013, {31, 12, 2013}},
      {366, 2012, {31, 12, 2012}},
      // Every year divisible by four leaps, century years included.
      {60, 1900, {29, 2, 1900}},
      {60, 2100, {29, 2, 2100}},
      {61, 2100, {1, 3, 2100}},
      {60, 2000, {29, 2, 2000}},
      // Past the end of the year the date stays in December.
      {400, 2013, {66, 12, 2013}},
      // Before 1 January it stays in January.
      {0.5, 2013, {0.5, 1, 2013}},
      {-3, 2013, {-3, 1, 2013}},
  };
  for (const DateCase& c : cases) {
    const CalendarDate d = JJDAT(c.dayOfYear, c.year);
    EXPECT_EQ(d.day, c.expected.day) << "day " << c.dayOfYear << " of " << c.year;
    EXPECT_EQ(d.month, c.expected.month) << "day " << c.dayOfYear << " of " << c.year;
    EXPECT_EQ(d.year, c.expected.year) << "day " << c.dayOfYear << " of " << c.year;
  }
}

// Gregorian dates from the standard library, independent of both routines.
std::chrono::year_month_day CivilDate(double year, double month, double day) {
  return std::chrono::year{static_cast<int>(year)} /
         std::chrono::month{static_cast<unsigned>(month)} /
         std::chrono::day{static_cast<unsigned>(day)};
}

TEST(JjdatCivil, MatchesTheGregorianCalendarOutsideCenturyYears) {
  using namespace std::chrono;
  // No century year lies in this range, so the rule of every fourth year and the Gregorian rule
  // agree throughout.
  for (int y = 2001; y <= 2099; ++y) {
    const sys_days jan1{year{y} / January / 1};
    const int length = year{y}.is_leap() ? 366 : 365;
    for (int doy = 1; doy <= length; ++doy) {
      // Day 1 is 1 January itself, hence the offset of doy - 1.
      const year_month_day civil{jan1 + days{doy - 1}};
      const CalendarDate d = JJDAT(doy, y);
      // CivilDate cuts its arguments to integers, which loses nothing here because whole days go
      // in.
      ASSERT_EQ(CivilDate(d.year, d.month, d.day), civil) << "day " << doy << " of " << y;
    }
  }
}

struct CountCase {
  CalendarDate date;
  double expected;
};

TEST(DfactTable, KnownCounts) {
  // The first two dates are neighbours across a year's end, and their counts differ by exactly
  // one.
  const std::vector<CountCase> cases = {
      {{1, 1, 2013}, 735234},
      {{31, 12, 2012}, 735233},
      {{1, 1, 1}, 366},  // 1 January of year 1 is day 1, plus 365
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(DFACT(c.date), c.expected) << c.date.day << "." << c.date.month << "." << c.date.year;
  }
}

TEST(DfactCivil, CountsDaysOfTheProlepticGregorianCalendar) {
  using namespace std::chrono;
  // std::chrono counts from 1970 and DFACT from another origin, so both are compared as distances
  // from this one day. The absolute offset is fixed by DfactTable.
  const sys_days anchor{year{2013} / January / 1};
  const double anchorCount = DFACT({1, 1, 2013});
  // The years surround the leap rules for 4, 100 and 400 and include both ends of the range. 1582
  // must run through without the gap of the calendar reform, since the count is proleptic.
  for (int y : {1,    2,    3,    4,    5,    99,   100,  101,  104,  399,  400,  401, 1582,
                1899, 1900, 1901, 1999, 2000, 2001, 2012, 2013, 2024, 2100, 2400, 9999}) {
    for (sys_days day{year{y} / January / 1}; day < sys_days{year{y + 1} / January / 1};
         day += days{1}) {
      const year_month_day civil{day};
      // The chrono types convert explicitly to unsigned and not to double, which is why two casts
      // are needed.
      const CalendarDate date{static_cast<double>(static_cast<unsigned>(civil.day())),
                              static_cast<double>(static_cast<unsigned>(civil.month())),
                              static_cast<double>(y)};
      ASSERT_EQ(DFACT(date) - anchorCount, static_cast<double>((day - anchor).count()))
          << date.day << "." << date.month << "." << date.year;
    }
  }
}

TEST(DfactCivil, DayOfYearFromTheCountDifference) {
  const struct {
    CalendarDate date;
    double dayOfYear;
  } cases[] = {
      {{1, 1, 2013}, 1},  {{1, 1, 2012}, 1},     {{1, 1, 1900}, 1},     {{1, 1, 2100}, 1},
      {{1, 2, 2013}, 32}, {{1, 2, 2012}, 32},    {{1, 2, 2000}, 32},    {{1, 2, 2100}, 32},
      {{1, 3, 2013}, 60}, {{1, 3, 2100}, 60},    {{1, 3, 1900}, 60},    {{1, 3, 2012}, 61},
      {{1, 3, 2000}, 61}, {{31, 12, 2013}, 365}, {{31, 12, 2012}, 366},
  };
  for (const auto& c : cases) {
    // With 31 December of the year before as day 0, the difference is the day of the year: 1 March
    // 2012 gives 31 + 29 + 1 = 61. For 2100 it gives 60, a number that JJDAT would turn into 29
    // February.
    const CalendarDate previousEnd{31, 12, c.date.year - 1};
    EXPECT_EQ(DFACT(c.date) - DFACT(previousEnd), c.dayOfYear)
        << c.date.day << "." << c.date.month << "." << c.date.year;
  }
}

// Dates with the same day of the year share the day angle and hence the
// local solar time; the century years follow the Gregorian count here.
TEST(LoctimeDayOfYear, SameDayOfYearSameTime) {
  // The last pair has different dates but the same day number: 1 March 2012 and 2 March 2013 are
  // both day 61.
  const struct {
    CalendarDate a;
    CalendarDate b;
  } cases[] = {
      {{1, 1, 2013}, {1, 1, 2012}}, {{1, 1, 2013}, {1, 1, 1900}}, {{1, 2, 2013}, {1, 2, 2100}},
      {{1, 2, 2013}, {1, 2, 2000}}, {{1, 3, 2013}, {1, 3, 2100}}, {{1, 3, 2013}, {1, 3, 1900}},
      {{1, 3, 2012}, {1, 3, 2000}}, {{1, 3, 2012}, {2, 3, 2013}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LOCTIME_FCT(c.a, 0.0, 12.0), LOCTIME_FCT(c.b, 0.0, 12.0))
        << c.a.day << "." << c.a.month << "." << c.a.year << " vs " << c.b.day << "." << c.b.month
        << "." << c.b.year;
  }
  // The counterpart to the loop: 1 March is day 61 in 2012 and day 60 in 2013, so the times must
  // differ. A routine that ignored the date would pass the loop but fail here.
  EXPECT_NE(LOCTIME_FCT({1, 3, 2012}, 0.0, 12.0), LOCTIME_FCT({1, 3, 2013}, 0.0, 12.0));
}

struct SolarCase {
  std::string what;
  CalendarDate date;
  // Degrees, positive to the west: 30 E is written as -30.
  double lonw;
  double uth;
  double localSolarTime;
  double timeTolerance;
  double equationOfTime;  // minutes
  double eotTolerance;
};

TEST(LoctimeTable, EquationOfTimeAndLocalSolarTime) {
  const std::vector<SolarCase> cases = {
      {"1 January, noon UT at Greenwich", {1, 1, 2013}, 0.0, 12.0, 11.9516, 5e-5, -2.904, 5e-4},
      {"15 January 2013", {15, 1, 2013}, 0.0, 12.0, 11.8561, 5e-5, -8.634, 5e-4},
      {"21 June morning at 30 E", {21, 6, 2013}, -30.0, 4.0, 5.978, 5e-4, -1.325, 5e-4},
      {"21 June evening at 30 W", {21, 6, 2013}, 30.0, 16.5, 14.478, 5e-4, -1.325, 5e-4},
      // No reduction to 0..24 h.
      {"midnight UT at 180 E", {1, 1, 2013}, -180.0, 24.0, 35.9516, 5e-5, -2.904, 5e-4},
      {"midnight UT at 180 W", {1, 1, 2013}, 180.0, 0.0, -12.0484, 5e-5, -2.904, 5e-4},
  };
  for (const SolarCase& c : cases) {
    const double lst = LOCTIME_FCT(c.date, c.lonw, c.uth);
    EXPECT_NEAR(lst, c.localSolarTime, c.timeTolerance) << c.what;
    // Fifteen degrees make one hour. At 30 E and 4 h UT the mean time is 4 + 2 = 6 h; the expected
    // 5.978 h lies 0.022 h below it, which is about -1.3 minutes of equation of time.
    const double meanSolarTime = c.uth - c.lonw / 15.0;
    EXPECT_NEAR((lst - meanSolarTime) * 60.0, c.equationOfTime, c.eotTolerance) << c.what;
  }
  // The two June cases lie on either side of noon; 12 itself would still count as morning.
  EXPECT_LE(LOCTIME_FCT({21, 6, 2013}, -30.0, 4.0), 12.0);
  EXPECT_GT(LOCTIME_FCT({21, 6, 2013}, 30.0, 16.5), 12.0);
}

// Reference values from a separate evaluation of the series with the
// coefficients and the day-angle factor rounded to single precision:
// tests/numeric/loctime_reference.py prints this table. The
// tolerance is far below the effect of those roundings (at least 6e-10 h;
// 2 pi in place of 6.28318 would move the 21 June value by 5e-7 h).
TEST(LoctimeTable, SinglePrecisionCoefficients) {
  // The dates cover both signs of the equation of time: on 27 October solar time is ahead by
  // 0.26976 h, about 16 minutes, while on the other dates it lags.
  const struct {
    CalendarDate date;
    double lonw;
    double uth;
    double reference;
  } cases[] = {
      {{1, 1, 2013}, 0.0, 12.0, 11.951597184779745},
      {{15, 1, 2013}, 0.0, 12.0, 11.856107939984321},
      {{21, 6, 2013}, -30.0, 4.0, 5.977923623506101},
      {{27, 10, 2013}, 0.0, 12.0, 12.26975627018297},
      {{31, 12, 2013}, 0.0, 12.0, 11.959116645228695},
  };
  for (const auto& c : cases) {
    // The tolerance is in hours. It leaves room for a different order of rounding in the separate
    // evaluation, which exact equality would not.
    EXPECT_NEAR(LOCTIME_FCT(c.date, c.lonw, c.uth), c.reference, 1e-12)
        << c.date.day << "." << c.date.month << "." << c.date.year;
  }
}

}  // namespace
}  // namespace no2avk
