/*
 * Turns pairs of numbers from a free-format reader into measurements. ReadMeasurements lets errors
 * out to its caller, while ReadMeasurementsQuietly takes the same steps but answers false instead.
 * In both, EndRead comes before the values are stored, so a failed pair leaves no half
 * measurement.
 */
#include "main/series_grammar.hpp"

#include <cmath>

#include "base/run_error.hpp"

namespace no2avk {
namespace {

// The day number is the truncation of the fractional day to a 32-bit
// integer; beyond that range the day is not a day of any year.
bool IsDayOfAYear(double d) { return std::fabs(d) < 2147483648.0; }

void Append(MeasurementSeries& series, double y, double d) {
  // Truncation is towards zero: 100.5 gives day 100 and 12 h, -0.5 gives day 0 and -12 h.
  const double t = DayNumberOf(d);
  series.year.push_back(y);
  series.utHour.push_back(UtHourOf(d, t));
  series.fractionalDay.push_back(d);
  series.dayNumber.push_back(t);
  ++series.count;
}

}  // namespace

SeriesEnd ReadMeasurements(FreeFormatReader& reader, std::size_t capacity,
                           MeasurementSeries& series) {
  for (;;) {
    if (!reader.HasItem()) return {};
    // Tested after HasItem, so a file of exactly `capacity` measurements ends as Complete, not
    // Full.
    if (series.count == capacity) return {SeriesEnd::Kind::Full, reader.lastItemLine()};
    const double y = reader.Number("year");
    if (!reader.HasItem()) return {SeriesEnd::Kind::YearWithoutDay, reader.lastItemLine()};
    const double d = reader.Number("fractional day");
    if (!IsDayOfAYear(d)) reader.FailAtLastItem("a fractional day below 2147483648 in magnitude");
    reader.EndRead();
    Append(series, y, d);
  }
}

int LineOfYear(const FreeFormatReader& whole, std::size_t index) {
  FreeFormatReader reader = whole.Share();
  reader.MoveTo({});
  for (std::size_t i = 0; i < index; ++i) {
    reader.Number("year");
    reader.Number("fractional day");
    reader.EndRead();
  }
  // Read only so that lastItemLine gives this year's line.
  reader.Number("year");
  return reader.lastItemLine();
}

bool ReadMeasurementsQuietly(FreeFormatReader& reader, std::size_t end, std::size_t limit,
                             SeriesValues& values) {
  try {
    // Only a pair's start is held against `end`; its day may lie beyond.
    while (reader.position().offset < end && values.year.size() < limit) {
      if (!reader.HasItem()) return true;
      const double y = reader.Number("year");
      if (!reader.HasItem()) return false;
      const double d = reader.Number("fractional day");
      if (!IsDayOfAYear(d)) return false;
      reader.EndRead();
      values.year.push_back(y);
      values.fractionalDay.push_back(d);
    }
    return true;
  } catch (const RunError&) {
    // Pairs completed before the error stay in `values`.
    return false;
  }
}

}  // namespace no2avk
