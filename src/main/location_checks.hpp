#pragma once
// The range checks of the parameters and the clamping of the station
// location to the area the look-up tables and albedo maps cover.
#include <optional>
#include <string_view>

#include "base/station.hpp"
#include "main/run_parameters.hpp"

namespace no2avk {

// The stored message of the first failing check (each begins with one
// blank), or nothing when every check passes. The checks, in order:
// wavelength, latitude, longitude, profile unit.
std::optional<std::string_view> CheckRunParameters(const RunParameters& parameters);

// The station of every look-up: latitude clamped to +-84.99 beyond +-85,
// longitude to +-179.5. The parameters keep the location as read, which is
// what the headers show.
Station ClampLocation(const RunParameters& parameters);

}  // namespace no2avk
