#pragma once
// SPLINE / SPLINT: the cubic spline in second-derivative form, whose end
// first derivatives are the slopes of the end intervals.
#include <cstddef>
#include <span>

namespace no2avk {

// Single-precision 0.99e32, compared as a double: an end slope above it makes
// that end natural.
inline constexpr double NaturalEndThreshold = static_cast<double>(0.99e32f);

// Fills y2 (second derivatives at the nodes); u is the sweep's work array.
// All four spans have n = xa.size() >= 2 elements.
void SPLINE(std::span<const double> xa, std::span<const double> ya, std::span<double> y2,
            std::span<double> u);

// The spline through (xa, ya) with second derivatives y2, evaluated at x.
double SPLINT(std::span<const double> xa, std::span<const double> ya, std::span<const double> y2,
              double x);

// SPLINT split in two for many splines on the same nodes evaluated at the
// same point: the interval and the weights of x, then the value of one
// spline from them. The two together form exactly the operations of SPLINT.
struct SplinePoint {
  std::size_t klo, khi;
  double a, b;
  double cubicLo, cubicHi;  // a*a*a - a and b*b*b - b
  double hSquared;
};
SplinePoint SplinePointAt(std::span<const double> xa, double x);
double SPLINT(const SplinePoint& point, std::span<const double> ya, std::span<const double> y2);

}  // namespace no2avk
