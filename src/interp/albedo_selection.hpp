#pragma once
// The day-number clamp and the surface albedo of one measurement.
#include <cstdint>

#include "tables/albedo_climatology.hpp"

namespace no2avk {

// Limits the day number to 15..349, the first and last mid-month days of the
// tables, so that the day interpolation never extrapolates.
void ClampDayNumber(double& dayNumber);

// Month (1..12) of a clamped day number, by the month starts of a 365-day
// year whatever the year.
int MonthOfDay(double dayNumber);

// In climatology mode (albedoMode 1) the albedo becomes the station value of
// the day's month; in every other mode it is left as read.
void SelectMonthlyAlbedo(double dayNumber, std::int32_t albedoMode,
                         const AlbedoClimatology& climatology, double& albedo);

}  // namespace no2avk
