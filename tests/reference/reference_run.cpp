#include "reference/reference_run.hpp"

#include <array>
#include <memory>

#include "interp/albedo_selection.hpp"
#include "interp/chain_types.hpp"
#include "interp/table_pair.hpp"
#include "main/altitude_grid.hpp"
#include "numeric/calendar.hpp"
#include "output/result_records.hpp"
#include "reference/reference_chain.hpp"

namespace no2avk {

void WriteWithReferenceChain(const RunInputs& inputs, ResultFiles& files) {
  const auto& [parameters, station, tables, grid, climatology, series] = inputs;
  auto reference = std::make_unique<ReferenceChain>(tables, HeightsOf(grid));
  auto values = std::make_unique<KernelAndProfile>();
  std::array<char, RecordLeadLength> lead{};
  std::array<char, LayerFieldsLength> kernelFields{}, profileFields{};
  for (std::size_t i = 0; i < series.count; ++i) {
    const double dayNumber = ClampDayNumber(series.dayNumber[i]);
    const double albedo =
        SelectMonthlyAlbedo(dayNumber, parameters.albedoMode, climatology, parameters.albedo);
    const CalendarDate date = JJDAT(dayNumber, series.year[i]);
    const double localSolarTime =
        ReduceToDayHours(LOCTIME_FCT(date, -station.longitude, series.utHour[i]));
    reference->SelectTablePair(SelectTablePair(localSolarTime));
    reference->InterpolateKernelAndProfile(
        {albedo, dayNumber, station, parameters.wavelength, parameters.profileUnit}, *values);
    FormatLayerFields(kernelFields.data(), values->kernel);
    FormatLayerFields(profileFields.data(), values->profile);
    FormatRecordLead(lead.data(), series.year[i], series.fractionalDay[i]);
    files.WriteRecords(std::string_view(lead.data(), lead.size()),
                       std::string_view(kernelFields.data(), kernelFields.size()),
                       std::string_view(profileFields.data(), profileFields.size()));
  }
}

int RunWithReferenceChain(const std::string& directory, RunStreams streams) {
  return RunNo2AvkWith(WriteWithReferenceChain, directory, streams);
}

}  // namespace no2avk
