#pragma once
// The measurement time series: year and fractional day of each measurement,
// with the whole day number and the universal time derived from them.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace no2avk {

inline constexpr std::size_t SeriesCapacity = 500000;

struct MeasurementSeries {
  std::size_t count = 0;
  std::vector<double> year;
  std::vector<double> fractionalDay;
  std::vector<double> dayNumber;  // whole part of the fractional day
  std::vector<double> utHour;     // fraction of the day, in hours
};

// Reads at most `capacity` measurements. An existing empty file is an empty
// series; a missing one is an input error. Warns on `warnings` (the file and
// the line) when measurements are left unread, a last year has no day, or
// measurements have times that are no time of a year from 1900 to 2100
// (they are kept as read). A warning that `warnings` cannot take is lost.
// A long file is read in parts of about `partBytes` side by side (0: as
// many parts as there are cores to read them), with the same values,
// warnings and errors as a read from the first line to the last.
MeasurementSeries ReadMeasurementSeries(const std::string& path, std::FILE* warnings,
                                        std::size_t capacity = SeriesCapacity,
                                        std::size_t partBytes = 0);

}  // namespace no2avk
