#include "main/measurement_series.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "main/free_format_reader.hpp"

namespace no2avk {

MeasurementSeries ReadMeasurementSeries(const std::string& path, std::FILE* warnings,
                                        std::size_t capacity) {
  FreeFormatReader reader = FreeFormatReader::Open(path);
  MeasurementSeries series;
  for (;;) {
    if (!reader.HasItem()) break;
    if (series.count == capacity) {
      std::fprintf(warnings,
                   "no2avk: warning: %s:%d: more than %zu measurements; nothing after this line "
                   "was read\n",
                   reader.fileName().c_str(), reader.lastItemLine(), capacity);
      break;
    }
    const double y = reader.Number("year");
    if (!reader.HasItem()) {
      std::fprintf(warnings,
                   "no2avk: warning: %s:%d: the last measurement has a year but no fractional "
                   "day; it is dropped\n",
                   reader.fileName().c_str(), reader.lastItemLine());
      break;
    }
    const double d = reader.Number("fractional day");
    // The day number is the truncation of the fractional day to a 32-bit
    // integer; beyond that range the day is not a day of any year.
    if (!(std::fabs(d) < 2147483648.0))
      reader.FailAtLastItem("a fractional day below 2147483648 in magnitude");
    reader.EndRead();
    const double t = static_cast<double>(static_cast<int>(d));
    series.year.push_back(y);
    series.utHour.push_back((d - t) * 24.0);
    series.fractionalDay.push_back(d);
    series.dayNumber.push_back(t);
    ++series.count;
  }
  return series;
}

}  // namespace no2avk
