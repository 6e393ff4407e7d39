#include "main/measurement_series.hpp"

#include "base/free_format_reader.hpp"
#include "base/message_lines.hpp"
#include "main/implausible_times.hpp"
#include "main/series_parts.hpp"

namespace no2avk {
namespace {

// What a series holds, for the warning of times that are no such thing.
constexpr const char* SeriesLayout =
    "the series holds the year, then the fractional day of the year from 1.0 = 1 January 00:00 "
    "UT";

// The warnings of a read, in the order of their lines.
void Warn(const FreeFormatReader& whole, const SeriesRead& read, std::FILE* warnings) {
  const char* const file = whole.fileName().c_str();
  if (const ImplausibleTimes odd = FindImplausibleTimes(read.series); odd.count > 0) {
    const int line = LineOfYear(whole, odd.first);
    if (odd.count == 1)
      PrintMessageLine(warnings,
                       "no2avk: warning: %s:%d: the measurement on this line has a year that is "
                       "not a whole number from 1900 to 2100 or a fractional day outside 1 to "
                       "367; %s\n",
                       file, line, SeriesLayout);
    else
      PrintMessageLine(warnings,
                       "no2avk: warning: %s:%d: %zu measurements, the first on this line, have a "
                       "year that is not a whole number from 1900 to 2100 or a fractional day "
                       "outside 1 to 367; %s\n",
                       file, line, odd.count, SeriesLayout);
  }
  switch (read.end.kind) {
    case SeriesEnd::Kind::Complete:
      break;
    case SeriesEnd::Kind::Full:
      PrintMessageLine(warnings,
                       "no2avk: warning: %s:%d: more than %zu measurements; nothing after this "
                       "line was read\n",
                       file, read.end.line, read.series.count);
      break;
    case SeriesEnd::Kind::YearWithoutDay:
      PrintMessageLine(warnings,
                       "no2avk: warning: %s:%d: the last measurement has a year but no "
                       "fractional day; it is dropped\n",
                       file, read.end.line);
      break;
  }
}

}  // namespace

MeasurementSeries ReadMeasurementSeries(const std::string& path, std::FILE* warnings,
                                        std::size_t capacity, std::size_t partBytes) {
  return ReadInputFile(path, [&](const FreeFormatReader& whole) {
    SeriesRead read = ReadSeriesInParts(whole, capacity, partBytes);
    Warn(whole, read, warnings);
    return std::move(read.series);
  });
}

}  // namespace no2avk
