#pragma once
// Calendar arithmetic and local solar time for the sunrise/sunset choice.
#include <array>

namespace no2avk {

// Day of month, month (1..12), year.
struct CalendarDate {
  double day;
  double month;
  double year;
};

// First day of each month in a 365-day year, January first.
inline constexpr std::array<double, 12> MonthStartDays = {1,   32,  60,  91,  121, 152,
                                                          182, 213, 244, 274, 305, 335};

// JJDAT: the calendar date of day `day` (1 = 1 January) of `year`; every
// year divisible by four is a leap year.
CalendarDate JJDAT(double day, double year);
// DFACT: the serial day number of a date in the proleptic Gregorian
// calendar (1 January of year 1 is day 366), for day-of-year differences.
double DFACT(const CalendarDate& date);
// LOCTIME_FCT: the local solar time in hours, the mean solar time plus the
// equation of time; lonw: longitude in degrees, positive towards the west;
// uth: UT in hours. Not reduced to 0..24 h.
double LOCTIME_FCT(const CalendarDate& date, double lonw, double uth);

// The two halves of LOCTIME_FCT, for callers that meet the same date many
// times: the equation of time in minutes (it depends on the date alone), and
// the local solar time from it.
double EquationOfTime(const CalendarDate& date);
double LocalSolarTime(double equationOfTime, double lonw, double uth);

}  // namespace no2avk
