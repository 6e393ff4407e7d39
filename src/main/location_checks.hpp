#pragma once
// The range checks of the parameters and the clamping of the station
// location to the area the look-up tables and albedo maps cover.
#include <optional>
#include <string_view>

#include "main/run_parameters.hpp"

namespace no2avk {

// The stored message of the first failing check (each begins with one
// blank), or nothing when every check passes. The checks, in order:
// wavelength, latitude, longitude, profile unit.
std::optional<std::string_view> CheckRunParameters(const RunParameters& parameters);

// Keeps the location as read for the headers and clamps latitude to
// +-84.99 beyond +-85 and longitude to +-179.5.
void ClampLocation(RunParameters& parameters);

}  // namespace no2avk
