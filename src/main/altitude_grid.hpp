#pragma once
// The 60 one-kilometre layers of every kernel and profile, lowest first.
#include <array>

#include "interp/chain_types.hpp"
#include "tables/table_grid.hpp"

namespace no2avk {

struct AltitudeGrid {
  std::array<double, LayerCount + 1> boundaries;  // 0, 1, ..., 60 km
  std::array<double, LayerCount> midpoints;       // 0.5, 1.5, ..., 59.5 km
};

AltitudeGrid BuildAltitudeGrid();

// The grid as the interpolation chain's unit step reads it.
inline LayerHeights HeightsOf(const AltitudeGrid& grid) {
  return {grid.boundaries, grid.midpoints};
}

}  // namespace no2avk
