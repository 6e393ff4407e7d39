#pragma once
// One run of the tool in the working directory: read the parameters and the
// time series, check and clamp the location, load the tables and the albedo
// climatology, then write one kernel and one profile line a measurement.
#include <cstdio>
#include <functional>
#include <string>

#include "base/station.hpp"
#include "main/altitude_grid.hpp"
#include "main/measurement_series.hpp"
#include "main/run_parameters.hpp"
#include "output/result_files.hpp"
#include "tables/albedo_climatology.hpp"
#include "tables/lookup_table.hpp"

namespace no2avk {

struct RunStreams {
  std::FILE* console = stdout;  // range-check message and progress lines
  std::FILE* errors = stderr;   // error reports and warnings
};

// Everything the records of a run are made from, once the inputs are read,
// checked and loaded.
struct RunInputs {
  const RunParameters& parameters;  // as read
  Station station;                  // clamped for every look-up
  const LookupTables& tables;
  const AltitudeGrid& grid;
  const AlbedoClimatology& climatology;
  const MeasurementSeries& series;  // as read, day numbers unclamped
};

// Writes the record lines of every measurement, in series order.
using RecordWriter = std::function<void(const RunInputs& inputs, ResultFiles& files)>;

// Runs in `directory` ("" for the current one; files named in messages are
// then the plain names) and returns the exit status. The progress lines go
// to the console once both result files are in place, with SIGPIPE ignored
// from then on, so that a console gone away is reported (status 6), not
// taken as a reason to end the process. A warning or error line that
// `errors` cannot take is lost the same way; after a warning lost the run
// ends with status 6 too, its results in place.
int RunNo2Avk(const std::string& directory = "", RunStreams streams = {});

// The same run with the records written by `writer` instead of the tool's
// memoised chain (nullptr: the tool's own).
int RunNo2AvkWith(const RecordWriter& writer, const std::string& directory = "",
                  RunStreams streams = {});

}  // namespace no2avk
