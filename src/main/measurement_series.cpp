#include "main/measurement_series.hpp"

#include "main/free_format_reader.hpp"
#include "main/series_parts.hpp"

namespace no2avk {

MeasurementSeries ReadMeasurementSeries(const std::string& path, std::FILE* warnings,
                                        std::size_t capacity, std::size_t partBytes) {
  return ReadInputFile(path, [&](const FreeFormatReader& whole) {
    return ReadSeriesInParts(whole, warnings, capacity, partBytes);
  });
}

}  // namespace no2avk
