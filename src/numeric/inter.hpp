#pragma once
// INTER: piecewise-linear interpolation with linear extrapolation beyond the
// end intervals. n = xa.size() = ya.size() >= 2, xa strictly ascending.
#include <cstddef>
#include <span>

namespace no2avk {

double INTER(double x, std::span<const double> xa, std::span<const double> ya);

// INTER split in two for many interpolations on the same nodes at the same
// point (a station's latitude, say): the interval of x and its distances,
// then the value for one set of ordinates. The two together form exactly the
// operations of INTER.
struct LinearPoint {
  std::size_t k;  // interval k joins nodes k and k + 1
  double width;   // xa[k + 1] - xa[k]
  double offset;  // x - xa[k]
};
LinearPoint LinearPointAt(std::span<const double> xa, double x);
inline double INTER(const LinearPoint& point, std::span<const double> ya) {
  const double slope = (ya[point.k + 1] - ya[point.k]) / point.width;
  return point.offset * slope + ya[point.k];
}

}  // namespace no2avk
