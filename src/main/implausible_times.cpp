#include "main/implausible_times.hpp"

#include <algorithm>

namespace no2avk {
namespace {

bool IsPlausible(double y, double d) {
  // A year outside the range is never equal to its clamp, and a clamped
  // year converts to an integer whatever the year.
  const double inRange = std::min(std::max(y, 1900.0), 2100.0);
  const bool wholeYear = static_cast<double>(static_cast<int>(inRange)) == y;
  return wholeYear & (d >= 1.0) & (d <= 367.0);
}

}  // namespace

ImplausibleTimes FindImplausibleTimes(const MeasurementSeries& series) {
  // Counted without a branch a measurement, so that the pass goes at the
  // speed of memory; the first is looked for only when there is one.
  const double* const year = series.year.data();
  const double* const day = series.fractionalDay.data();
  std::size_t implausible = 0;
  for (std::size_t i = 0; i < series.count; ++i) implausible += !IsPlausible(year[i], day[i]);
  ImplausibleTimes found{implausible, 0};
  while (implausible > 0 && IsPlausible(year[found.first], day[found.first])) ++found.first;
  return found;
}

}  // namespace no2avk
