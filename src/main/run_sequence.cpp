#include "main/run_sequence.hpp"

#include <array>
#include <memory>
#include <vector>

#include "interp/albedo_selection.hpp"
#include "interp/reference_chain.hpp"
#include "interp/station_chain.hpp"
#include "main/altitude_grid.hpp"
#include "main/location_checks.hpp"
#include "main/measurement_series.hpp"
#include "main/run_error.hpp"
#include "main/run_parameters.hpp"
#include "numeric/calendar.hpp"
#include "output/record_cache.hpp"
#include "output/result_files.hpp"
#include "tables/albedo_climatology.hpp"
#include "tables/lookup_table.hpp"

namespace no2avk {
namespace {

// A relative series name is taken from the working directory of the run.
std::string SeriesPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || name.front() == '/') return name;
  return directory + name;
}

int Run(const std::string& directory, RunStreams streams, ChainChoice choice) {
  RunParameters parameters = ReadRunParameters(directory + ParameterFileName);
  const AltitudeGrid grid = BuildAltitudeGrid();
  MeasurementSeries series =
      ReadMeasurementSeries(SeriesPath(directory, TrimmedSeriesFileName(parameters)));

  if (const auto message = CheckRunParameters(parameters)) {
    // A free-format console line: one blank of its own, then the message.
    std::fprintf(streams.console, " %.*s\n", static_cast<int>(message->size()), message->data());
    std::fflush(streams.console);
    return ExitParameterOutOfRange;
  }
  ClampLocation(parameters);

  const LookupTables tables = LoadLookupTables(directory);
  const AlbedoClimatology climatology = LoadAlbedoClimatology(
      parameters.wavelength, parameters.latitude, parameters.longitude, directory);

  StationChain chain(tables, grid, parameters.latitude, parameters.wavelength,
                           parameters.profileUnit);
  RecordCache cache(chain, parameters.albedoMode, parameters.albedo, climatology);
  std::unique_ptr<ReferenceChain> reference;
  std::unique_ptr<KernelAndProfile> values;
  std::array<char, LayerFieldsLength> kernelFields{}, profileFields{};
  if (choice == ChainChoice::Reference) {
    reference = std::make_unique<ReferenceChain>(tables, grid);
    values = std::make_unique<KernelAndProfile>();
  }

  ResultFiles files(parameters, directory);
  const bool showProgress = parameters.showProgress == 1;
  std::array<char, RecordLeadLength> lead{};
  std::array<char, ProgressLinesLength> progress{};
  for (std::size_t i = 0; i < series.count; ++i) {
    double& dayNumber = series.dayNumber[i];
    ClampDayNumber(dayNumber);
    const CalendarDate date = JJDAT(dayNumber, series.year[i]);
    const double localSolarTime =
        ReduceToDayHours(LOCTIME_FCT(date, -parameters.longitude, series.utHour[i]));
    const TablePair pair = SelectTablePair(localSolarTime);
    RecordCache::Fields fields;
    if (reference) {
      SelectMonthlyAlbedo(dayNumber, parameters.albedoMode, climatology, parameters.albedo);
      reference->SelectTablePair(pair);
      reference->InterpolateKernelAndProfile({parameters.albedo, dayNumber, parameters.latitude,
                                              parameters.wavelength, parameters.profileUnit},
                                             *values);
      FormatLayerFields(kernelFields.data(), values->kernel);
      FormatLayerFields(profileFields.data(), values->profile);
      fields = {std::string_view(kernelFields.data(), kernelFields.size()),
                std::string_view(profileFields.data(), profileFields.size())};
    } else {
      fields = cache.Get(pair, dayNumber);
    }
    FormatRecordLead(lead.data(), series.year[i], series.fractionalDay[i]);
    files.WriteRecords(std::string_view(lead.data(), lead.size()), fields.kernel, fields.profile);
    if (showProgress) {
      FormatProgressLines(progress.data(), series.year[i], series.fractionalDay[i]);
      std::fwrite(progress.data(), 1, progress.size(), streams.console);
    }
  }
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
