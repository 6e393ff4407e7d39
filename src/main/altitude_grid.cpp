/*
 * Fills the boundaries first, since each midpoint is the mean of two: (0 + 1) / 2 = 0.5.
 */
#include "main/altitude_grid.hpp"

namespace no2avk {

AltitudeGrid BuildAltitudeGrid() {
  AltitudeGrid grid{};
  for (int i = 0; i <= LayerCount; ++i) grid.boundaries[i] = static_cast<double>(i);
  for (int i = 0; i < LayerCount; ++i)
    grid.midpoints[i] = (grid.boundaries[i] + grid.boundaries[i + 1]) / 2.0;
  return grid;
}

}  // namespace no2avk
