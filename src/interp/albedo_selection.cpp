/*
 * Limits the day number and picks the albedo, which depends on the day only in mode 1.
 */
#include "interp/albedo_selection.hpp"

#include "numeric/calendar.hpp"

namespace no2avk {

double ClampDayNumber(double dayNumber) {
  if (dayNumber < 15.0) return 15.0;
  if (dayNumber > 349.0) return 349.0;
  return dayNumber;
}

int MonthOfDay(double dayNumber) {
  // A start day belongs to its own month; a day that no interval holds ends up in month 12.
  for (int m = 0; m < 11; ++m)
    if (MonthStartDays[m] <= dayNumber && dayNumber < MonthStartDays[m + 1]) return m + 1;
  return 12;
}

double SelectMonthlyAlbedo(double dayNumber, std::int32_t albedoMode,
                           const AlbedoClimatology& climatology, double parameterAlbedo) {
  if (albedoMode != 1) return parameterAlbedo;
  return climatology[static_cast<std::size_t>(MonthOfDay(dayNumber) - 1)];
}

}  // namespace no2avk
