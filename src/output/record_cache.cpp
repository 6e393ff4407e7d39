/*
 * Looks up layer text by pair and day, running the albedo choice, interpolation and formatting
 * only on a miss.
 */
#include "output/record_cache.hpp"

#include "interp/albedo_selection.hpp"

namespace no2avk {

RecordCache::RecordCache(StationChain& chain, std::int32_t albedoMode, double albedo,
                         const AlbedoClimatology& climatology)
    : chain_(chain),
      albedoMode_(albedoMode),
      albedo_(albedo),
      climatology_(climatology),
      entries_(2 * DayCount) {}

RecordCache::Fields RecordCache::Get(TablePair pair, double dayNumber) {
  // Sunset on day 349 gives 335 + 334 = 669, the last entry.
  const std::size_t index = static_cast<std::size_t>(pair == TablePair::Sunset) * DayCount +
                            static_cast<std::size_t>(static_cast<int>(dayNumber) - FirstDay);
  Entry& entry = entries_.at(index);
  if (!entry.filled) {
    // A copy, so one month's value never replaces albedo_ for later days.
    double albedo = albedo_;
    SelectMonthlyAlbedo(dayNumber, albedoMode_, climatology_, albedo);
    KernelAndProfile values;
    chain_.Interpolate(pair, albedo, dayNumber, values);
    FormatLayerFields(entry.kernel.data(), values.kernel);
    FormatLayerFields(entry.profile.data(), values.profile);
    // Set last, so an entry whose computation throws is computed again.
    entry.filled = true;
  }
  return {std::string_view(entry.kernel.data(), entry.kernel.size()),
          std::string_view(entry.profile.data(), entry.profile.size())};
}

}  // namespace no2avk
