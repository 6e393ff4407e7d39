#pragma once
// SPLINE / SPLINT: the cubic spline in second-derivative form, whose end
// first derivatives are the slopes of the end intervals.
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

}  // namespace no2avk
