#include "main/run_sequence.hpp"

#include <array>
#include <limits>
#include <memory>
#include <vector>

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

// The tool's own path: every (pair, day) that occurs is computed once, then
// the two result files are written side by side.
void WriteWithMemoisedChain(const RunParameters& parameters, Station station,
                            const LookupTables& tables, const AltitudeGrid& grid,
                            const AlbedoClimatology& climatology, const MeasurementSeries& series,
                            ResultFiles& files) {
  StationChain chain(tables, HeightsOf(grid), station, parameters.wavelength,
                     parameters.profileUnit);
  RecordCache cache(chain, parameters.albedoMode, parameters.albedo, climatology);
  std::vector<RecordCache::EntryIndex> entries(series.count);
  SolarTimes solarTimes(station.longitude);
  for (std::size_t i = 0; i < series.count; ++i) {
    const double day = ClampDayNumber(series.dayNumber[i]);
    entries[i] = cache.Need(solarTimes.PairOf(series.year[i], day, series.utHour[i]), day);
  }
  RecordFields formatted;
  cache.Fill([&](RecordCache::EntryIndex entry, const KernelAndProfile& values) {
    formatted.Format(entry, values);
  });
  ParallelFor(2, [&](std::size_t f) {
    const auto which = f == 0 ? ResultFiles::Which::Kernel : ResultFiles::Which::Profile;
    std::array<char, RecordLeadLength> lead{};
    for (std::size_t i = 0; i < series.count; ++i) {
      FormatRecordLead(lead.data(), series.year[i], series.fractionalDay[i]);
      const RecordFields::Fields fields = formatted.At(entries[i]);
      files.Append(which, std::string_view(lead.data(), lead.size()));
      files.Append(which, which == ResultFiles::Which::Kernel ? fields.kernel : fields.profile);
      files.Append(which, "\r\n");
    }
  });
}

// Two console lines a measurement, in large blocks.
void WriteProgressLines(const MeasurementSeries& series, std::FILE* console) {
  std::array<char, ProgressLinesLength> progress{};
  for (std::size_t i = 0; i < series.count; ++i) {
    FormatProgressLines(progress.data(), series.year[i], series.fractionalDay[i]);
    std::fwrite(progress.data(), 1, progress.size(), console);
  }
}

int Run(const std::string& directory, RunStreams streams, const RecordWriter& writer) {
  const RunParameters parameters = ReadRunParameters(directory + ParameterFileName);
  const AltitudeGrid grid = BuildAltitudeGrid();
  const MeasurementSeries series =
      ReadMeasurementSeries(SeriesPath(directory, TrimmedSeriesFileName(parameters)), streams.errors);

  if (const auto message = CheckRunParameters(parameters)) {
    // A free-format console line: one blank of its own, then the message.
    std::fprintf(streams.console, " %.*s\n", static_cast<int>(message->size()), message->data());
    std::fflush(streams.console);
    return ExitParameterOutOfRange;
  }
  const Station station = ClampLocation(parameters);

  const std::unique_ptr<const ReferenceData> reference =
      LoadReferenceData(parameters.wavelength, station, directory);
  const LookupTables& tables = reference->tables;
  const AlbedoClimatology& climatology = reference->climatology;

  ResultFiles files({parameters.latitude, parameters.longitude, parameters.wavelength,
                     parameters.profileUnit},
                    directory);
  if (writer)
    writer({parameters, station, tables, grid, climatology, series}, files);
  else
    WriteWithMemoisedChain(parameters, station, tables, grid, climatology, series, files);
  // Each measurement's two console lines follow its two record lines. The
  // records go to temporary files that nobody sees before the rename, so
  // writing every progress line after every record shows the same lines in
  // the same order, and a slow console cannot hold up the record pass.
  if (parameters.showProgress == 1) WriteProgressLines(series, streams.console);
  files.Close();
  std::fflush(streams.console);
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
    return ExitInputError;
  }
}

}  // namespace no2avk
