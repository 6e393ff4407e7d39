#pragma once
// A long time series read in parts side by side: the file is cut at line
// starts, each part is read on a thread of its own, and the parts are
// joined in file order where each begins at the end of the read before it.
// The values, errors and end are those of one read from the top.
#include <cstddef>

#include "base/free_format_reader.hpp"
#include "main/measurement_series.hpp"
#include "main/series_grammar.hpp"

namespace no2avk {

struct SeriesRead {
  MeasurementSeries series;
  SeriesEnd end;  // where the read stopped short of the end of the file
};

// Reads at most `capacity` measurements of `whole` from its start, in parts
// of about `partBytes` (0: as many parts as there are cores to read them).
// The parts are read in rounds of one a thread, and no round starts once
// `capacity` measurements are in: a file far longer than the measurements
// it may give is read no further than they go.
SeriesRead ReadSeriesInParts(const FreeFormatReader& whole, std::size_t capacity,
                             std::size_t partBytes);

}  // namespace no2avk
