#include "main/run_sequence.hpp"

#include <array>
#include <cerrno>
#include <exception>
#include <memory>

#include "base/cleanup_signals.hpp"
#include "base/errno_text.hpp"
#include "base/helper_threads.hpp"
#include "base/internal_error.hpp"
#include "base/message_lines.hpp"
#include "base/run_error.hpp"
#include "main/altitude_grid.hpp"
#include "main/location_checks.hpp"
#include "main/measurement_series.hpp"
#include "main/run_parameters.hpp"
#include "output/memoised_records.hpp"
#include "output/result_files.hpp"
#include "tables/reference_data.hpp"

namespace no2avk {
namespace {

// A relative series name is taken from the working directory of the run.
std::string SeriesPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || name.front() == '/') return name;
  return directory + name;
}

// The series is read on a thread of its own while the tables and maps load.
// Its error is reported before theirs, as if the series had been read first.
std::unique_ptr<const ReferenceData> ReadSeriesWhileTablesLoad(const std::string& seriesPath,
                                                               std::FILE* warnings,
                                                               MeasurementSeries& series,
                                                               double wavelength, Station station,
                                                               const std::string& directory) {
  std::exception_ptr seriesFailure;
  HelperThreads reader(1, [&](unsigned) {
    try {
      series = ReadMeasurementSeries(seriesPath, warnings);
    } catch (...) {
      seriesFailure = std::current_exception();
    }
  });
  if (reader.started() == 0) series = ReadMeasurementSeries(seriesPath, warnings);
  std::unique_ptr<const ReferenceData> reference;
  std::exception_ptr tablesFailure;
  try {
    reference = LoadReferenceData(wavelength, station, directory);
  } catch (...) {
    tablesFailure = std::current_exception();
  }
  reader.Join();
  if (seriesFailure) std::rethrow_exception(seriesFailure);
  if (tablesFailure) std::rethrow_exception(tablesFailure);
  return reference;
}

// The tool's own path to the record lines.
void WriteWithMemoisedChain(const RunInputs& inputs, ResultFiles& files) {
  const auto& [parameters, station, tables, grid, climatology, series] = inputs;
  const MeasurementColumns measurements{{series.year.data(), series.count},
                                        {series.fractionalDay.data(), series.count},
                                        {series.dayNumber.data(), series.count},
                                        {series.utHour.data(), series.count}};
  WriteMemoisedRecords({tables, HeightsOf(grid), station, parameters.wavelength,
                        parameters.profileUnit, parameters.albedoMode, parameters.albedo,
                        climatology, measurements},
                       files);
}

// Two console lines a measurement, in large blocks; returns 0 or the errno
// of the first write that failed, after which nothing more is tried.
int WriteProgressLines(const MeasurementSeries& series, std::FILE* console) {
  std::array<char, ProgressLinesLength> progress{};
  for (std::size_t i = 0; i < series.count; ++i) {
    FormatProgressLines(progress.data(), series.year[i], series.fractionalDay[i]);
    errno = 0;
    if (std::fwrite(progress.data(), 1, progress.size(), console) != progress.size())
      return errno != 0 ? errno : EIO;
  }
  errno = 0;
  if (std::fflush(console) != 0) return errno != 0 ? errno : EIO;
  return 0;
}

int Run(const std::string& directory, RunStreams streams, const RecordWriter& writer) {
  const RunParameters parameters = ReadRunParameters(directory + ParameterFileName);
  const AltitudeGrid grid = BuildAltitudeGrid();
  const std::string seriesPath = SeriesPath(directory, TrimmedSeriesFileName(parameters));

  if (const auto message = CheckRunParameters(parameters)) {
    // The series is read all the same: an error in it is reported first.
    ReadMeasurementSeries(seriesPath, streams.errors);
    // A free-format console line: one blank of its own, then the message.
    std::fprintf(streams.console, " %.*s\n", static_cast<int>(message->size()), message->data());
    std::fflush(streams.console);
    return ExitParameterOutOfRange;
  }
  const Station station = ClampLocation(parameters);

  MeasurementSeries read;
  const std::unique_ptr<const ReferenceData> reference = ReadSeriesWhileTablesLoad(
      seriesPath, streams.errors, read, parameters.wavelength, station, directory);
  const MeasurementSeries& series = read;
  const LookupTables& tables = reference->tables;
  const AlbedoClimatology& climatology = reference->climatology;

  ResultFiles files({parameters.latitude, parameters.longitude, parameters.wavelength,
                     parameters.profileUnit},
                    directory);
  const RunInputs inputs{parameters, station, tables, grid, climatology, series};
  if (writer)
    writer(inputs, files);
  else
    WriteWithMemoisedChain(inputs, files);
  files.Close();
  // A warning that standard error did not take costs no result either, but
  // the run says that some of its console output is lost.
  const int success = std::ferror(streams.errors) != 0 ? ExitConsoleFailed : ExitSuccess;
  // Each measurement's two console lines follow its two record lines. The
  // records go to temporary files that nobody sees before the rename, so
  // writing every progress line once both files are in place shows the same
  // lines in the same order; and the console, the lesser output, can neither
  // hold up nor cost the results: a reader gone away or a full disk under it
  // is reported once.
  if (parameters.showProgress != 1) return success;
  IgnoreBrokenPipe();
  if (const int err = WriteProgressLines(series, streams.console); err != 0) {
    PrintMessageLine(streams.errors, "no2avk: cannot write the progress lines: %s\n",
                     ErrnoText(err).c_str());
    return ExitConsoleFailed;
  }
  return success;
}

}  // namespace

int RunNo2Avk(const std::string& directory, RunStreams streams) {
  return RunNo2AvkWith(nullptr, directory, streams);
}

int RunNo2AvkWith(const RecordWriter& writer, const std::string& directory, RunStreams streams) {
  try {
    return Run(directory, streams, writer);
  } catch (const RunError& error) {
    std::fflush(streams.console);
    PrintMessageLine(streams.errors, "no2avk: %s\n", error.what());
    return error.status();
  } catch (const std::bad_alloc&) {
    std::fflush(streams.console);
    PrintMessageLine(streams.errors, "no2avk: out of memory\n");
    return ExitOutOfMemory;
  } catch (...) {
    // The result files have been removed on the way out, like for any error.
    const std::string line = InternalErrorLine(DescribeException(std::current_exception()));
    std::fflush(streams.console);
    PrintMessageLine(streams.errors, "%s", line.c_str());
    return ExitInternalError;
  }
}

}  // namespace no2avk
