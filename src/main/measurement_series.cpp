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

// A read and what its warnings need of the file: the line of the first
// implausible time, found while the text is at hand.
struct CheckedRead {
  SeriesRead read;
  ImplausibleTimes odd;
  int oddLine = 0;
};

// The warnings of a read, in the order of their lines; printed once the
// file is accepted, so that a refused one gives its one error line only.
void Warn(const std::string& path, const CheckedRead& checked, std::FILE* warnings) {
  const char* const file = path.c_str();
  const SeriesRead& read = checked.read;
  if (const ImplausibleTimes& odd = checked.odd; odd.count > 0) {
    const int line = checked.oddLine;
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
  CheckedRead checked = ReadInputFile(path, [&](const FreeFormatReader& whole) {
    CheckedRead c{ReadSeriesInParts(whole, capacity, partBytes), {}, 0};
    c.odd = FindImplausibleTimes(c.read.series);
    if (c.odd.count > 0) c.oddLine = LineOfYear(whole, c.odd.first);
    return c;
  });
  Warn(path, checked, warnings);
  return std::move(checked.read.series);
}

}  // namespace no2avk
