#pragma once
// The grammar of the time series: each measurement is one read of two
// numbers, the year and the fractional day, from the start of a line on
// (it may go on into the following lines); the rest of its last line is
// ignored. The day number and the universal time follow from the day.
#include <cstddef>
#include <vector>

#include "base/free_format_reader.hpp"
#include "main/measurement_series.hpp"

namespace no2avk {

// The whole day and the universal time in hours of a fractional day.
inline double DayNumberOf(double d) { return static_cast<double>(static_cast<int>(d)); }
inline double UtHourOf(double d, double dayNumber) { return (d - dayNumber) * 24.0; }

// Measurements as read, before the columns derived from them.
struct SeriesValues {
  std::vector<double> year, fractionalDay;
};

// Where a read of the series stopped short of the end of the file, for
// the warning: at `capacity` measurements (`line` the last line read), or
// at a last year without its day (`line` that year's).
struct SeriesEnd {
  enum class Kind { Complete, Full, YearWithoutDay } kind = Kind::Complete;
  int line = 0;
};

// Reads measurements from the reader's position on into `series` until it
// holds `capacity`, with the errors of the file.
SeriesEnd ReadMeasurements(FreeFormatReader& reader, std::size_t capacity,
                           MeasurementSeries& series);

// The line on which the year of measurement `index` (from 0) of the file
// starts. The series is read in pairs across lines, so only a read from the
// top tells; the caller knows the measurement is there.
int LineOfYear(const FreeFormatReader& whole, std::size_t index);

// Reads the measurements whose read starts before offset `end`, at most
// `limit` of them. False when it meets what ReadMeasurements would report
// (an error, a year without a day at the end): the caller then reads that
// stretch with ReadMeasurements.
bool ReadMeasurementsQuietly(FreeFormatReader& reader, std::size_t end, std::size_t limit,
                             SeriesValues& values);

}  // namespace no2avk
