#include "main/implausible_times.hpp"

#include <cmath>

namespace no2avk {

ImplausibleTimes FindImplausibleTimes(const MeasurementSeries& series) {
  ImplausibleTimes found;
  for (std::size_t i = 0; i < series.count; ++i) {
    const double y = series.year[i], d = series.fractionalDay[i];
    const bool plausible = y >= 1900.0 && y <= 2100.0 && y == std::trunc(y) && d >= 1.0 && d <= 367.0;
    if (plausible) continue;
    if (found.count == 0) found.first = i;
    ++found.count;
  }
  return found;
}

}  // namespace no2avk
