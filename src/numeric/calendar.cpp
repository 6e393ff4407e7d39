#include "numeric/calendar.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "numeric/truncation.hpp"

namespace no2avk {

namespace {

// The coefficients are single-precision literals carried into double
// arithmetic; their float roundings, not the decimal values, fix the results.
constexpr double MinutesPerRadian = static_cast<double>(229.18f);
constexpr double EotConstant = static_cast<double>(0.000075f);
constexpr double EotCos1 = static_cast<double>(0.001868f);
constexpr double EotSin1 = static_cast<double>(0.032077f);
constexpr double EotCos2 = static_cast<double>(0.014615f);
constexpr double EotSin2 = static_cast<double>(0.04089f);
constexpr double FullTurn = static_cast<double>(6.28318f);  // deliberately not 2 pi

constexpr double MonthSlope = static_cast<double>(0.4f);
constexpr double MonthOffset = static_cast<double>(2.3f);

// Gregorian century correction INT(0.75 * (centuries + 1)). The sum is formed
// in 64 bits: the largest truncation, INT32_MAX, plus one would overflow 32.
double CenturyCorrection(double centuriesArgument) {
  const std::int64_t centuries = TruncateToInt32(centuriesArgument);
  return TruncateToInt32(0.75 * static_cast<double>(centuries + 1));
}

}  // namespace

CalendarDate JJDAT(double day, double year) {
  std::array<double, 12> start = MonthStartDays;
  // Every year divisible by four is a leap year here, century years included;
  // the leap day shifts the starts from March (index 2) on.
  if (std::fmod(year, 4.0) == 0.0) {
    for (std::size_t m = 2; m < start.size(); ++m) {
      start[m] += 1.0;
    }
  }
  // month is 1-based; start[month - 1] is the first day of that month. A day
  // past the end of December stays in December, and a day before 1 January
  // (never passed by the run) stays in January, so the index is always valid.
  std::size_t month = start.size();
  for (std::size_t k = 0; k < start.size(); ++k) {
    if (start[k] > day) {
      month = k;
      break;
    }
  }
  if (month == 0) {
    month = 1;
  }
  return CalendarDate{day - start[month - 1] + 1.0, static_cast<double>(month), year};
}

double DFACT(const CalendarDate& date) {
  const double d = date.day;
  const double m = date.month;
  const double y = date.year;
  // January and February count as months of the previous year, so the leap
  // day of the current year has not yet been reached.
  if (m == 1.0 || m == 2.0) {
    return 365.0 * y + d + 31.0 * (m - 1.0) + TruncateToInt32((y - 1.0) / 4.0) -
           CenturyCorrection((y - 1.0) / 100.0);
  }
  // INT(0.4 m + 2.3) removes the days by which February and the 30-day months
  // fall short of 31.
  return 365.0 * y + d + 31.0 * (m - 1.0) - TruncateToInt32(MonthSlope * m + MonthOffset) +
         TruncateToInt32(y / 4.0) - CenturyCorrection(y / 100.0);
}

double EquationOfTime(const CalendarDate& date) {
  const CalendarDate lastDayOfPreviousYear{31.0, 12.0, date.year - 1.0};
  const double dayOfYear = DFACT(date) - DFACT(lastDayOfPreviousYear);
  const double dayAngle = (dayOfYear - 1.0) * FullTurn / 365.0;

  // Spencer's Fourier series for the equation of time, in minutes.
  double e = EotSin1 * std::sin(dayAngle);
  e = EotCos1 * std::cos(dayAngle) + EotConstant - e;
  e = e - EotCos2 * std::cos(2.0 * dayAngle);
  return (e - EotSin2 * std::sin(2.0 * dayAngle)) * MinutesPerRadian;
}

double LocalSolarTime(double equationOfTime, double lonw, double uth) {
  const double meanSolarTime = uth - lonw / 15.0;
  return equationOfTime / 60.0 + meanSolarTime;
}

double LOCTIME_FCT(const CalendarDate& date, double lonw, double uth) {
  return LocalSolarTime(EquationOfTime(date), lonw, uth);
}

}  // namespace no2avk
