#include "numeric/spline.hpp"

#include <cstddef>

namespace no2avk {

// Indices are 0-based throughout: node i here is node i+1 of the usual
// 1-based statement of the recurrences.

void SPLINE(std::span<const double> xa, std::span<const double> ya, std::span<double> y2,
            std::span<double> u) {
  const std::size_t n = xa.size();
  const std::size_t last = n - 1;

  // The end derivatives are the end-interval slopes, so a clamped end's
  // right-hand side (slope minus itself) is zero for any finite slope; it is
  // still formed, so that a non-finite slope gives NaN rather than zero.
  const double yp1 = (ya[1] - ya[0]) / (xa[1] - xa[0]);
  const double ypn = (ya[last] - ya[last - 1]) / (xa[last] - xa[last - 1]);

  if (yp1 > NaturalEndThreshold) {
    y2[0] = 0.0;
    u[0] = 0.0;
  } else {
    y2[0] = -0.5;
    u[0] = (3.0 / (xa[1] - xa[0])) * ((ya[1] - ya[0]) / (xa[1] - xa[0]) - yp1);
  }

  // Forward elimination of the tridiagonal system.
  for (std::size_t i = 1; i < last; ++i) {
    const double sig = (xa[i] - xa[i - 1]) / (xa[i + 1] - xa[i - 1]);
    const double p = sig * y2[i - 1] + 2.0;
    y2[i] = (sig - 1.0) / p;
    u[i] = (6.0 *
                ((ya[i + 1] - ya[i]) / (xa[i + 1] - xa[i]) -
                 (ya[i] - ya[i - 1]) / (xa[i] - xa[i - 1])) /
                (xa[i + 1] - xa[i - 1]) -
            sig * u[i - 1]) /
           p;
  }

  double qn = 0.0;
  double un = 0.0;
  if (!(ypn > NaturalEndThreshold)) {
    qn = 0.5;
    un = (3.0 / (xa[last] - xa[last - 1])) *
         (ypn - (ya[last] - ya[last - 1]) / (xa[last] - xa[last - 1]));
  }

  y2[last] = (un - qn * u[last - 1]) / (qn * y2[last - 1] + 1.0);
  for (std::size_t k = last; k-- > 0;) {
    y2[k] = y2[k] * y2[k + 1] + u[k];
  }
}

SplinePoint SplinePointAt(std::span<const double> xa, double x) {
  // Bisection with the 1-based midpoint (khi + klo) / 2 shifted by one: the
  // shift is even in the sum, so the 0-based midpoint is the same formula.
  std::size_t klo = 0;
  std::size_t khi = xa.size() - 1;
  while (khi - klo > 1) {
    const std::size_t k = (khi + klo) / 2;
    if (xa[k] > x) {
      khi = k;
    } else {
      klo = k;
    }
  }
  const double h = xa[khi] - xa[klo];
  const double a = (xa[khi] - x) / h;
  const double b = (x - xa[klo]) / h;
  return {klo, khi, a, b, a * a * a - a, b * b * b - b, h * h};
}

double SPLINT(std::span<const double> xa, std::span<const double> ya, std::span<const double> y2,
              double x) {
  return SPLINT(SplinePointAt(xa, x), ya, y2);
}

}  // namespace no2avk
