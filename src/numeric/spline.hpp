#pragma once
// SPLINE / SPLINT: the cubic spline in second-derivative form, whose end
// first derivatives are the slopes of the end intervals.
#include <array>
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
inline double SPLINT(const SplinePoint& p, std::span<const double> ya,
                     std::span<const double> y2) {
  return (p.a * ya[p.klo] + p.b * ya[p.khi]) +
         (p.cubicLo * y2[p.klo] + p.cubicHi * y2[p.khi]) * p.hSquared / 6.0;
}

// SPLINE for many ordinate sets on the same N nodes (the twelve mid-month
// days, the six wavelengths): what the sweep computes from the nodes alone
// (interval widths, sig, the forward y2 chain) is formed once, for either
// end condition of the first node. Each interval slope is formed once and
// serves both steps it enters. Every value is the one SPLINE forms from the
// same operands, so Fit gives SPLINE's second derivatives to the bit.
template <std::size_t N>
class SplineOnNodes {
  static_assert(N >= 3);

 public:
  explicit SplineOnNodes(const std::array<double, N>& xa);
  // y2 = the second derivatives SPLINE(xa, ya, y2, u) gives.
  void Fit(std::span<const double, N> ya, std::span<double, N> y2) const;

 private:
  static constexpr std::size_t Last = N - 1;
  // The forward chain of one first-node condition: y2 after elimination and
  // the pivots p, the last one for the clamped and the natural last node.
  struct Chain {
    std::array<double, N> y2;
    std::array<double, N> p;
    double lastPivotClamped, lastPivotNatural;
  };
  Chain ChainFrom(double y2First) const;

  std::array<double, N - 1> width_;  // xa[i + 1] - xa[i]
  std::array<double, N> span_;       // xa[i + 1] - xa[i - 1], interior i
  std::array<double, N> sig_;
  double firstFactor_, lastFactor_;  // 3 / width of the end intervals
  Chain clamped_, natural_;
};

template <std::size_t N>
SplineOnNodes<N>::SplineOnNodes(const std::array<double, N>& xa) : span_{}, sig_{} {
  for (std::size_t i = 0; i < Last; ++i) width_[i] = xa[i + 1] - xa[i];
  for (std::size_t i = 1; i < Last; ++i) {
    span_[i] = xa[i + 1] - xa[i - 1];
    sig_[i] = (xa[i] - xa[i - 1]) / span_[i];
  }
  firstFactor_ = 3.0 / width_[0];
  lastFactor_ = 3.0 / width_[Last - 1];
  clamped_ = ChainFrom(-0.5);
  natural_ = ChainFrom(0.0);
}

template <std::size_t N>
typename SplineOnNodes<N>::Chain SplineOnNodes<N>::ChainFrom(double y2First) const {
  Chain chain{};
  chain.y2[0] = y2First;
  for (std::size_t i = 1; i < Last; ++i) {
    chain.p[i] = sig_[i] * chain.y2[i - 1] + 2.0;
    chain.y2[i] = (sig_[i] - 1.0) / chain.p[i];
  }
  chain.lastPivotClamped = 0.5 * chain.y2[Last - 1] + 1.0;
  chain.lastPivotNatural = 0.0 * chain.y2[Last - 1] + 1.0;
  return chain;
}

template <std::size_t N>
void SplineOnNodes<N>::Fit(std::span<const double, N> ya, std::span<double, N> y2) const {
  std::array<double, N - 1> slope;
  for (std::size_t i = 0; i < Last; ++i) slope[i] = (ya[i + 1] - ya[i]) / width_[i];
  // The end derivatives are the end-interval slopes themselves.
  const double yp1 = slope[0];
  const double ypn = slope[Last - 1];
  const bool naturalFirst = yp1 > NaturalEndThreshold;
  const Chain& chain = naturalFirst ? natural_ : clamped_;
  std::array<double, N> u;
  u[0] = naturalFirst ? 0.0 : firstFactor_ * (slope[0] - yp1);
  for (std::size_t i = 1; i < Last; ++i)
    u[i] = (6.0 * (slope[i] - slope[i - 1]) / span_[i] - sig_[i] * u[i - 1]) / chain.p[i];
  const bool naturalLast = ypn > NaturalEndThreshold;
  const double qn = naturalLast ? 0.0 : 0.5;
  const double un = naturalLast ? 0.0 : lastFactor_ * (ypn - slope[Last - 1]);
  y2[Last] = (un - qn * u[Last - 1]) /
             (naturalLast ? chain.lastPivotNatural : chain.lastPivotClamped);
  for (std::size_t k = Last; k-- > 0;) y2[k] = chain.y2[k] * y2[k + 1] + u[k];
}

}  // namespace no2avk
