#include "main/run_sequence.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "interp/albedo_selection.hpp"
#include "interp/reference_chain.hpp"
#include "interp/station_chain.hpp"
#include "main/altitude_grid.hpp"
#include "main/location_checks.hpp"
#include "main/measurement_series.hpp"
#include "main/parallel_for.hpp"
#include "main/run_error.hpp"
#include "main/run_parameters.hpp"
#include "numeric/calendar.hpp"
#include "output/record_cache.hpp"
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

// The table pair of measurement i, whose day number is clamped first. The
// equation of time depends on the date alone, and consecutive measurements
// usually share it.
class SolarTimes {
 public:
  explicit SolarTimes(double longitude) : lonw_(-longitude) {}

  TablePair PairOf(MeasurementSeries& series, std::size_t i) {
    double& dayNumber = series.dayNumber[i];
    ClampDayNumber(dayNumber);
    if (!(series.year[i] == year_ && dayNumber == day_)) {
      year_ = series.year[i];
      day_ = dayNumber;
      equationOfTime_ = EquationOfTime(JJDAT(dayNumber, series.year[i]));
    }
    return SelectTablePair(
        ReduceToDayHours(LocalSolarTime(equationOfTime_, lonw_, series.utHour[i])));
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
                                                               MeasurementSeries& series,
                                                               const RunParameters& parameters,
                                                               const std::string& directory) {
  std::exception_ptr seriesFailure;
  std::thread reader;
  try {
    reader = std::thread([&] {
      try {
        series = ReadMeasurementSeries(seriesPath);
      } catch (...) {
        seriesFailure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    series = ReadMeasurementSeries(seriesPath);  // no thread to be had: one after the other
  }
  std::unique_ptr<const ReferenceData> reference;
  std::exception_ptr tablesFailure;
  try {
    reference = LoadReferenceData(parameters.wavelength, parameters.latitude,
                                  parameters.longitude, directory);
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
void WriteWithMemoisedChain(const RunParameters& parameters, const LookupTables& tables,
                            const AltitudeGrid& grid, const AlbedoClimatology& climatology,
                            MeasurementSeries& series, ResultFiles& files) {
  StationChain chain(tables, grid, parameters.latitude, parameters.wavelength,
                     parameters.profileUnit);
  RecordCache cache(chain, parameters.albedoMode, parameters.albedo, climatology);
  // The table pair of every measurement, in slices side by side: each
  // slice keeps its own equation of time while the date repeats.
  std::vector<TablePair> pairs(series.count);
  constexpr std::size_t PairSlice = 1 << 14;
  ParallelFor((series.count + PairSlice - 1) / PairSlice, [&](std::size_t s) {
    SolarTimes solarTimes(parameters.longitude);
    const std::size_t last = std::min(series.count, (s + 1) * PairSlice);
    for (std::size_t i = s * PairSlice; i < last; ++i)
      pairs[i] = solarTimes.PairOf(series, i);  // clamps the day number
  });
  std::vector<RecordCache::EntryIndex> entries(series.count);
  for (std::size_t i = 0; i < series.count; ++i)
    entries[i] = cache.Need(pairs[i], series.dayNumber[i]);
  std::vector<TablePair>().swap(pairs);
  cache.Fill();
  const RecordSource source{
      [&](std::size_t i, char* out) {
        FormatRecordLead(out, series.year[i], series.fractionalDay[i]);
      },
      [&](ResultFiles::Which which, std::size_t i) {
        const RecordCache::Fields fields = cache.At(entries[i]);
        return which == ResultFiles::Which::Kernel ? fields.kernel : fields.profile;
      }};
  WriteRecordSlices(files, series.count, source);
}

// Every measurement through the literal chain, one after the other.
void WriteWithReferenceChain(RunParameters& parameters, const LookupTables& tables,
                             const AltitudeGrid& grid, const AlbedoClimatology& climatology,
                             MeasurementSeries& series, ResultFiles& files) {
  auto reference = std::make_unique<ReferenceChain>(tables, grid);
  auto values = std::make_unique<KernelAndProfile>();
  std::array<char, RecordLeadLength> lead{};
  std::array<char, LayerFieldsLength> kernelFields{}, profileFields{};
  for (std::size_t i = 0; i < series.count; ++i) {
    double& dayNumber = series.dayNumber[i];
    ClampDayNumber(dayNumber);
    SelectMonthlyAlbedo(dayNumber, parameters.albedoMode, climatology, parameters.albedo);
    const CalendarDate date = JJDAT(dayNumber, series.year[i]);
    const double localSolarTime =
        ReduceToDayHours(LOCTIME_FCT(date, -parameters.longitude, series.utHour[i]));
    reference->SelectTablePair(SelectTablePair(localSolarTime));
    reference->InterpolateKernelAndProfile({parameters.albedo, dayNumber, parameters.latitude,
                                            parameters.wavelength, parameters.profileUnit},
                                           *values);
    FormatLayerFields(kernelFields.data(), values->kernel);
    FormatLayerFields(profileFields.data(), values->profile);
    FormatRecordLead(lead.data(), series.year[i], series.fractionalDay[i]);
    files.WriteRecords(std::string_view(lead.data(), lead.size()),
                       std::string_view(kernelFields.data(), kernelFields.size()),
                       std::string_view(profileFields.data(), profileFields.size()));
  }
}

// Two console lines a measurement, in large blocks.
void WriteProgressLines(const MeasurementSeries& series, std::FILE* console) {
  std::array<char, ProgressLinesLength> progress{};
  for (std::size_t i = 0; i < series.count; ++i) {
    FormatProgressLines(progress.data(), series.year[i], series.fractionalDay[i]);
    std::fwrite(progress.data(), 1, progress.size(), console);
  }
}

int Run(const std::string& directory, RunStreams streams, ChainChoice choice) {
  RunParameters parameters = ReadRunParameters(directory + ParameterFileName);
  const AltitudeGrid grid = BuildAltitudeGrid();
  const std::string seriesPath = SeriesPath(directory, TrimmedSeriesFileName(parameters));

  if (const auto message = CheckRunParameters(parameters)) {
    // The series is read all the same: an error in it is reported first.
    ReadMeasurementSeries(seriesPath);
    // A free-format console line: one blank of its own, then the message.
    std::fprintf(streams.console, " %.*s\n", static_cast<int>(message->size()), message->data());
    std::fflush(streams.console);
    return ExitParameterOutOfRange;
  }
  ClampLocation(parameters);

  MeasurementSeries series;
  const std::unique_ptr<const ReferenceData> reference =
      ReadSeriesWhileTablesLoad(seriesPath, series, parameters, directory);
  const LookupTables& tables = reference->tables;
  const AlbedoClimatology& climatology = reference->climatology;

  ResultFiles files(parameters, directory);
  if (choice == ChainChoice::Reference)
    WriteWithReferenceChain(parameters, tables, grid, climatology, series, files);
  else
    WriteWithMemoisedChain(parameters, tables, grid, climatology, series, files);
  if (parameters.showProgress == 1) WriteProgressLines(series, streams.console);
  files.Close();
  std::fflush(streams.console);
  return ExitSuccess;
}

}  // namespace

int RunNo2Avk(const std::string& directory, RunStreams streams, ChainChoice chain) {
  try {
    return Run(directory, streams, chain);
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
