#pragma once
// The 60 one-kilometre layers of every kernel and profile, lowest first.
#include <array>

namespace no2avk {

inline constexpr int LayerCount = 60;

struct AltitudeGrid {
  std::array<double, LayerCount + 1> boundaries;  // 0, 1, ..., 60 km
  std::array<double, LayerCount> midpoints;       // 0.5, 1.5, ..., 59.5 km
};

AltitudeGrid BuildAltitudeGrid();

}  // namespace no2avk
