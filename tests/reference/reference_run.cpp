/*
 * Computes all measurements first and writes them afterwards. Each pass of the loop turns one
 * entry of the series into a day, an albedo and a local solar time, which picks the table pair,
 * and stores the formatted layer values in two buffers. The record writer then fetches lead and
 * fields by measurement index through two callbacks.
 */
#include "reference/reference_run.hpp"

#include <memory>
#include <string_view>
#include <vector>

#include "interp/albedo_selection.hpp"
#include "interp/chain_types.hpp"
#include "interp/table_pair.hpp"
#include "main/altitude_grid.hpp"
#include "numeric/calendar.hpp"
#include "output/record_writer.hpp"
#include "output/result_records.hpp"
#include "reference/reference_chain.hpp"

namespace no2avk {

void WriteWithReferenceChain(const RunInputs& inputs, ResultFiles& files) {
  const auto& [parameters, station, tables, grid, climatology, series] = inputs;
  auto reference = std::make_unique<ReferenceChain>(tables, HeightsOf(grid));
  auto values = std::make_unique<KernelAndProfile>();
  // Every measurement through the whole chain, one after the other; then
  // the lines go out by the tool's own record writer.
  std::vector<char> kernelFields(series.count * LayerFieldsLength);
  // Measurement i owns the bytes from i * LayerFieldsLength on, so i = 2 starts at twice that
  // length and any record can be fetched without the ones before it.
  std::vector<char> profileFields(series.count * LayerFieldsLength);
  for (std::size_t i = 0; i < series.count; ++i) {
    // Albedo, date and interpolation share this clamped day; the record lead takes the series'
    // fractionalDay instead.
    const double dayNumber = ClampDayNumber(series.dayNumber[i]);
    const double albedo =
        SelectMonthlyAlbedo(dayNumber, parameters.albedoMode, climatology, parameters.albedo);
    const CalendarDate date = JJDAT(dayNumber, series.year[i]);
    const double localSolarTime =
        ReduceToDayHours(LOCTIME_FCT(date, -station.longitude, series.utHour[i]));
    // Must precede the interpolation, which reads the work tables this call fills.
    reference->SelectTablePair(SelectTablePair(localSolarTime));
    reference->InterpolateKernelAndProfile(
        {albedo, dayNumber, station, parameters.wavelength, parameters.profileUnit}, *values);
    FormatLayerFields(kernelFields.data() + i * LayerFieldsLength, values->kernel);
    FormatLayerFields(profileFields.data() + i * LayerFieldsLength, values->profile);
  }
  // The callbacks capture locals by reference and return views into the buffers, so source must
  // not outlive this function.
  const RecordSource source{
      [&](std::size_t i, char* out) {
        FormatRecordLead(out, series.year[i], series.fractionalDay[i]);
      },
      [&](ResultFiles::Which which, std::size_t i) {
        const std::vector<char>& fields =
            which == ResultFiles::Which::Kernel ? kernelFields : profileFields;
        return std::string_view(fields.data() + i * LayerFieldsLength, LayerFieldsLength);
      }};
  WriteRecordSlices(files, series.count, source);
}

int RunWithReferenceChain(const std::string& directory, RunStreams streams) {
  return RunNo2AvkWith(WriteWithReferenceChain, directory, streams);
}

}  // namespace no2avk
