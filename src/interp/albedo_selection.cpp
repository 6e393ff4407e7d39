#include "interp/albedo_selection.hpp"

#include "numeric/calendar.hpp"

namespace no2avk {

void ClampDayNumber(double& dayNumber) {
  if (dayNumber < 15.0)
    dayNumber = 15.0;
  else if (dayNumber > 349.0)
    dayNumber = 349.0;
}

int MonthOfDay(double dayNumber) {
  for (int m = 0; m < 11; ++m)
    if (MonthStartDays[m] <= dayNumber && dayNumber < MonthStartDays[m + 1]) return m + 1;
  return 12;
}

void SelectMonthlyAlbedo(double dayNumber, std::int32_t albedoMode,
                         const AlbedoClimatology& climatology, double& albedo) {
  if (albedoMode != 1) return;
  albedo = climatology[static_cast<std::size_t>(MonthOfDay(dayNumber) - 1)];
}

}  // namespace no2avk
