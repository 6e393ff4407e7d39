#pragma once
// INTER: piecewise-linear interpolation with linear extrapolation beyond the
// end intervals. n = xa.size() = ya.size() >= 2, xa strictly ascending.
#include <span>

namespace no2avk {

double INTER(double x, std::span<const double> xa, std::span<const double> ya);

}  // namespace no2avk
