#pragma once
// Measurements whose numbers can hardly be a time of the series: a year that
// is not a whole number from 1900 to 2100, or a fractional day outside 1 to
// 367. A series of another kind (one column of day counts from another
// epoch, read in pairs) or with its columns swapped shows this way. Such
// measurements are processed as read, with the day number clamped as for
// any other; the run only warns of them.
#include <cstddef>

#include "main/measurement_series.hpp"

namespace no2avk {

struct ImplausibleTimes {
  std::size_t count = 0;
  std::size_t first = 0;  // index of the first, when there is one
};

// One pass over the years and fractional days of `series`.
//
//   series 2013 100.75, 1850 10.5, 2015 400.5  ->  {count 2, first 1}
ImplausibleTimes FindImplausibleTimes(const MeasurementSeries& series);

}  // namespace no2avk
