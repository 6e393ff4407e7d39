#pragma once
// What the interpolation chain takes and gives for one measurement.
#include <array>
#include <cstdint>

#include "base/station.hpp"
#include "main/altitude_grid.hpp"

namespace no2avk {

enum class TablePair { Sunrise, Sunset };

// Brings a local solar time into [0, 24) hours: LOCTIME_FCT can give values
// from about -12 to 36 h for stations far from the zero meridian.
double ReduceToDayHours(double localSolarTime);

// Sunrise tables up to local noon (12.0 included), sunset tables after it.
TablePair SelectTablePair(double localSolarTime);

struct ChainQuery {
  double albedo;
  double dayNumber;   // clamped to 15..349
  Station station;    // clamped: latitude within -85..85
  double wavelength;  // 350..550 nm
  std::int32_t profileUnit;  // 0: divide by the air density (vmr)
};

using LayerValues = std::array<double, LayerCount>;

struct KernelAndProfile {
  LayerValues kernel;
  LayerValues profile;  // molec/cm3, or vmr when the unit is 0
};

}  // namespace no2avk
