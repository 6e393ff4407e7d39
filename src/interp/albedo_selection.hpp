#pragma once
// The day-number clamp and the surface albedo of one measurement.
#include <cstdint>

#include "tables/albedo_climatology.hpp"

namespace no2avk {

// The day number limited to 15..349, the first and last mid-month days of
// the tables, so that the day interpolation never extrapolates.
double ClampDayNumber(double dayNumber);

// Month (1..12) of a clamped day number, by the month starts of a 365-day
// year whatever the year.
int MonthOfDay(double dayNumber);

// The albedo of a measurement on a clamped day: in climatology mode
// (albedoMode 1) the station value of the day's month; in every other mode
// the albedo of the parameter file.
double SelectMonthlyAlbedo(double dayNumber, std::int32_t albedoMode,
                           const AlbedoClimatology& climatology, double parameterAlbedo);

}  // namespace no2avk
