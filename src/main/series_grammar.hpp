#pragma once
// The grammar of the time series: each measurement is one read of two
// numbers, the year and the fractional day, from the start of a line on
// (it may go on into the following lines); the rest of its last line is
// ignored. The day number and the universal time follow from the day.
#include <cstddef>
#include <cstdio>
#include <vector>

#include "main/free_format_reader.hpp"
#include "main/measurement_series.hpp"

namespace no2avk {

// The whole day and the universal time in hours of a fractional day.
inline double DayNumberOf(double d) { return static_cast<double>(static_cast<int>(d)); }
inline double UtHourOf(double d, double dayNumber) { return (d - dayNumber) * 24.0; }

// Measurements as read, before the columns derived from them.
struct SeriesValues {
  std::vector<double> year, fractionalDay;
};

// Reads measurements from the reader's position on into `series` until it
// holds `capacity`, with the warnings and errors of the file.
void ReadMeasurements(FreeFormatReader& reader, std::FILE* warnings, std::size_t capacity,
                      MeasurementSeries& series);

// Reads the measurements whose read starts before offset `end`, at most
// `limit` of them. False when it meets what ReadMeasurements would report
// (an error, a year without a day at the end): the caller then reads that
// stretch with ReadMeasurements.
bool ReadMeasurementsQuietly(FreeFormatReader& reader, std::size_t end, std::size_t limit,
                             SeriesValues& values);

}  // namespace no2avk
