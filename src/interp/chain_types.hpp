#pragma once
// What the interpolation chain takes and gives for one measurement.
#include <array>
#include <cstdint>
#include <span>

#include "base/station.hpp"
#include "tables/table_grid.hpp"

namespace no2avk {

enum class TablePair { Sunrise, Sunset };

struct ChainQuery {
  double albedo;
  double dayNumber;   // clamped to 15..349
  Station station;    // clamped: latitude within -85..85
  double wavelength;  // 350..550 nm
  std::int32_t profileUnit;  // 0: divide by the air density (vmr)
};

using LayerValues = std::array<double, LayerCount>;

// The altitude grid as the unit step reads it, km: the air density is given
// at the 61 layer boundaries and wanted at the 60 midpoints.
struct LayerHeights {
  std::span<const double, LayerCount + 1> boundaries;
  std::span<const double, LayerCount> midpoints;
};

struct KernelAndProfile {
  LayerValues kernel;
  LayerValues profile;  // molec/cm3, or vmr when the unit is 0
};

}  // namespace no2avk
