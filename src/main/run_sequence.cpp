#include "main/run_sequence.hpp"

#include <algorithm>
#include <cerrno>
#include <array>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cleanup_signals.hpp"
#include "base/errno_text.hpp"
#include "base/internal_error.hpp"
#include "base/parallel_for.hpp"
#include "base/run_error.hpp"
#include "interp/albedo_selection.hpp"
#include "interp/record_cache.hpp"
#include "interp/station_chain.hpp"
#include "interp/table_pair.hpp"
#include "main/altitude_grid.hpp"
#include "main/location_checks.hpp"
#include "main/measurement_series.hpp"
#include "main/run_parameters.hpp"
#include "numeric/calendar.hpp"
#include "output/record_fields.hpp"
#include "output/record_writer.hpp"
#include "output/result_files.hpp"
#include "tables/reference_data.hpp"

namespace no2avk {
namespace {

// A relative series name is taken from the working directory of the run.
std::string SeriesPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || name.front() == '/') return name;
  return directory + name;
}

// The table pair of a measurement on its clamped day. The equation of time
// depends on the date alone, and consecutive measurements usually share it.
class SolarTimes {
 public:
  explicit SolarTimes(double longitude) : lonw_(-longitude) {}

  TablePair PairOf(double year, double clampedDay, double utHour) {
    if (!(year == year_ && clampedDay == day_)) {
      year_ = year;
      day_ = clampedDay;
      equationOfTime_ = EquationOfTime(JJDAT(clampedDay, year));
    }
    return SelectTablePair(ReduceToDayHours(LocalSolarTime(equationOfTime_, lonw_, utHour)));
  }

 private:
  double lonw_;
  double year_ = std::numeric_limits<double>::quiet_NaN();
  double day_ = std::numeric_limits<double>::quiet_NaN();
  double equationOfTime_ = 0.0;
};

// The series is read on a thread of its own while the tables and maps load.
// Its error is reported before theirs, as if the series had been read first.
std::unique_ptr<const ReferenceData> ReadSeriesWhileTablesLoad(const std::string& seriesPath,
                                                               std::FILE* warnings,
                                                               MeasurementSeries& series,
                                                               double wavelength, Station station,
                                                               const std::string& directory) {
  std::exception_ptr seriesFailure;
  std::thread reader;
  try {
    // The reader never takes the cleanup signals: those reach the main thread.
    const CleanupSignalsBlocked forReader;
    reader = std::thread([&] {
      try {
        series = ReadMeasurementSeries(seriesPath, warnings);
      } catch (...) {
        seriesFailure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    series = ReadMeasurementSeries(seriesPath, warnings);  // no thread to be had: one after the other
  }
  std::unique_ptr<const ReferenceData> reference;
  std::exception_ptr tablesFailure;
  try {
    reference = LoadReferenceData(wavelength, station, directory);
  } catch (...) {
    tablesFailure = std::current_exception();
  }
  if (reader.joinable()) reader.join();
  if (seriesFailure) std::rethrow_exception(seriesFailure);
  if (tablesFailure) std::rethrow_exception(tablesFailure);
  return reference;
}

// The tool's own path: every (pair, day) that occurs is computed once, then
// the two result files are written side by side.
void WriteWithMemoisedChain(const RunParameters& parameters, Station station,
                            const LookupTables& tables, const AltitudeGrid& grid,
                            const AlbedoClimatology& climatology, const MeasurementSeries& series,
                            ResultFiles& files) {
  StationChain chain(tables, HeightsOf(grid), station, parameters.wavelength,
                     parameters.profileUnit);
  RecordCache cache(chain, parameters.albedoMode, parameters.albedo, climatology);
  // The table pair of every measurement, in slices side by side: each
  // slice keeps its own equation of time while the date repeats.
  std::vector<TablePair> pairs(series.count);
  constexpr std::size_t PairSlice = 1 << 14;
  ParallelFor((series.count + PairSlice - 1) / PairSlice, [&](std::size_t s) {
    SolarTimes solarTimes(station.longitude);
    const std::size_t last = std::min(series.count, (s + 1) * PairSlice);
    for (std::size_t i = s * PairSlice; i < last; ++i)
      pairs[i] = solarTimes.PairOf(series.year[i], ClampDayNumber(series.dayNumber[i]),
                                   series.utHour[i]);
  });
  std::vector<RecordCache::EntryIndex> entries(series.count);
  for (std::size_t i = 0; i < series.count; ++i)
    entries[i] = cache.Need(pairs[i], ClampDayNumber(series.dayNumber[i]));
  std::vector<TablePair>().swap(pairs);
  RecordFields formatted;
  cache.Fill([&](RecordCache::EntryIndex entry, const KernelAndProfile& values) {
    formatted.Format(entry, values);
  });
  const RecordSource source{
      [&](std::size_t i, char* out) {
        FormatRecordLead(out, series.year[i], series.fractionalDay[i]);
      },
      [&](ResultFiles::Which which, std::size_t i) {
        const RecordFields::Fields fields = formatted.At(entries[i]);
        return which == ResultFiles::Which::Kernel ? fields.kernel : fields.profile;
      }};
  WriteRecordSlices(files, series.count, source);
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
  if (writer)
    writer({parameters, station, tables, grid, climatology, series}, files);
  else
    WriteWithMemoisedChain(parameters, station, tables, grid, climatology, series, files);
  files.Close();
  // Each measurement's two console lines follow its two record lines. The
  // records go to temporary files that nobody sees before the rename, so
  // writing every progress line once both files are in place shows the same
  // lines in the same order; and the console, the lesser output, can neither
  // hold up nor cost the results: a reader gone away or a full disk under it
  // is reported once.
  if (parameters.showProgress != 1) return ExitSuccess;
  IgnoreBrokenPipe();
  if (const int err = WriteProgressLines(series, streams.console); err != 0) {
    std::fprintf(streams.errors, "no2avk: cannot write the progress lines: %s\n",
                 ErrnoText(err).c_str());
    return ExitConsoleFailed;
  }
  return ExitSuccess;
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
    std::fprintf(streams.errors, "no2avk: %s\n", error.what());
    return error.status();
  } catch (const std::bad_alloc&) {
    std::fflush(streams.console);
    std::fprintf(streams.errors, "no2avk: out of memory\n");
    return ExitOutOfMemory;
  } catch (...) {
    // The result files have been removed on the way out, like for any error.
    const std::string line = InternalErrorLine(DescribeException(std::current_exception()));
    std::fflush(streams.console);
    std::fputs(line.c_str(), streams.errors);
    return ExitInternalError;
  }
}

}  // namespace no2avk
