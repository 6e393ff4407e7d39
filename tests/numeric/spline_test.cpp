#include "numeric/spline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace no2avk {
namespace {

const std::vector<double> DayNodes = {15, 46, 74, 105, 135, 166, 196, 227, 258, 288, 319, 349};
const std::vector<double> NanometreNodes = {350, 390, 430, 470, 510, 550};

std::vector<double> SecondDerivatives(const std::vector<double>& xa,
                                      const std::vector<double>& ya) {
  std::vector<double> y2(xa.size(), std::numeric_limits<double>::quiet_NaN());
  std::vector<double> u(xa.size(), std::numeric_limits<double>::quiet_NaN());
  SPLINE(xa, ya, y2, u);
  return y2;
}

struct LineCase {
  std::string what;
  std::vector<double> xa;
  double slope;
  double intercept;
  std::vector<double> queries;
};

TEST(SplineLine, StraightLinesHaveNoCurvature) {
  const std::vector<LineCase> cases = {
      {"mid-month days", DayNodes, 2.0, 1.0, {-20.0, 15.0, 30.0, 100.75, 200.0, 349.0, 365.0}},
      {"wavelengths", NanometreNodes, -0.25, 300.0, {300.0, 350.0, 365.5, 437.0, 550.0, 600.0}},
      {"two nodes", {1.5, 4.0}, -2.0, 6.0, {-10.0, 1.5, 2.0, 4.0, 9.0}},
  };
  for (const LineCase& c : cases) {
    std::vector<double> ya;
    for (double x : c.xa) {
      ya.push_back(c.slope * x + c.intercept);
    }
    const std::vector<double> y2 = SecondDerivatives(c.xa, ya);
    for (std::size_t i = 0; i < y2.size(); ++i) {
      EXPECT_EQ(y2[i], 0.0) << c.what << ", node " << i;
    }
    for (double x : c.queries) {
      const double line = c.slope * x + c.intercept;
      EXPECT_NEAR(SPLINT(c.xa, ya, y2, x), line, 1e-12 * (1.0 + std::fabs(line)))
          << c.what << ", x = " << x;
    }
  }
}

// Uniform in [0, 1) from the raw engine output, so the data are the same on
// every standard library.
double Uniform(std::mt19937_64& engine) { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }

TEST(SplineNodes, NodeQueriesReturnTheNodeValues) {
  std::mt19937_64 engine(349);
  for (const std::vector<double>* xa : {&DayNodes, &NanometreNodes}) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<double> ya;
      for (std::size_t i = 0; i < xa->size(); ++i) {
        ya.push_back(2.0 * Uniform(engine) - 1.0);
      }
      const std::vector<double> y2 = SecondDerivatives(*xa, ya);
      for (std::size_t j = 0; j < xa->size(); ++j) {
        ASSERT_EQ(SPLINT(*xa, ya, y2, (*xa)[j]), ya[j]) << "node " << j << " of " << xa->size();
      }
    }
  }
}

// Reference spline with the same end conditions, built without the
// tridiagonal sweep: the full n x n system for the second derivatives M,
//   end rows      h/3 M_end + h/6 M_next = 0   (end derivative = end slope),
//   interior rows h_{i-1}/6 M_{i-1} + (h_{i-1}+h_i)/3 M_i + h_i/6 M_{i+1}
//                 = d_i - d_{i-1},
// solved by Gaussian elimination with partial pivoting, and evaluated in
// power form about the left node of the interval.
class ReferenceSpline {
 public:
  ReferenceSpline(std::vector<double> xa, std::vector<double> ya)
      : xa_(std::move(xa)), ya_(std::move(ya)), m_(xa_.size()) {
    const std::size_t n = xa_.size();
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
    const double h0 = xa_[1] - xa_[0];
    a[0][0] = h0 / 3.0;
    a[0][1] = h0 / 6.0;
    const double hl = xa_[n - 1] - xa_[n - 2];
    a[n - 1][n - 2] = hl / 6.0;
    a[n - 1][n - 1] = hl / 3.0;
    for (std::size_t i = 1; i + 1 < n; ++i) {
      const double hm = xa_[i] - xa_[i - 1];
      const double hp = xa_[i + 1] - xa_[i];
      a[i][i - 1] = hm / 6.0;
      a[i][i] = (hm + hp) / 3.0;
      a[i][i + 1] = hp / 6.0;
      a[i][n] = (ya_[i + 1] - ya_[i]) / hp - (ya_[i] - ya_[i - 1]) / hm;
    }
    for (std::size_t col = 0; col < n; ++col) {
      std::size_t pivot = col;
      for (std::size_t r = col + 1; r < n; ++r) {
        if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
      }
      std::swap(a[col], a[pivot]);
      for (std::size_t r = col + 1; r < n; ++r) {
        const double f = a[r][col] / a[col][col];
        for (std::size_t c = col; c <= n; ++c) a[r][c] -= f * a[col][c];
      }
    }
    for (std::size_t r = n; r-- > 0;) {
      double s = a[r][n];
      for (std::size_t c = r + 1; c < n; ++c) s -= a[r][c] * m_[c];
      m_[r] = s / a[r][r];
    }
  }

  double M(std::size_t i) const { return m_[i]; }

  double operator()(double x) const {
    std::size_t i = 0;
    while (i + 2 < xa_.size() && x >= xa_[i + 1]) ++i;
    const double h = xa_[i + 1] - xa_[i];
    const double t = x - xa_[i];
    const double b = (ya_[i + 1] - ya_[i]) / h - h * (2.0 * m_[i] + m_[i + 1]) / 6.0;
    const double c = m_[i] / 2.0;
    const double d = (m_[i + 1] - m_[i]) / (6.0 * h);
    return ya_[i] + t * (b + t * (c + t * d));
  }

 private:
  std::vector<double> xa_;
  std::vector<double> ya_;
  std::vector<double> m_;
};

TEST(SplineReference, AgreesWithDenseSolutionOnRandomData) {
  std::mt19937_64 engine(20130615);
  for (std::size_t n : {2u, 3u, 4u, 6u, 12u, 25u}) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<double> xa;
      std::vector<double> ya;
      double x = 400.0 * Uniform(engine) - 200.0;
      for (std::size_t i = 0; i < n; ++i) {
        x += 0.5 + 40.0 * Uniform(engine);
        xa.push_back(x);
        ya.push_back(10.0 * Uniform(engine) - 5.0);
      }
      const std::vector<double> y2 = SecondDerivatives(xa, ya);
      const ReferenceSpline reference(xa, ya);

      double curvatureScale = 1e-300;
      for (std::size_t i = 0; i < n; ++i) {
        curvatureScale = std::max(curvatureScale, std::fabs(reference.M(i)));
      }
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(y2[i], reference.M(i), 1e-12 * curvatureScale)
            << "n = " << n << ", trial " << trial << ", node " << i;
      }

      // Queries across the nodes and a fifth of the span beyond each end,
      // where both extend the cubic of the end interval.
      const double span = xa[n - 1] - xa[0];
      for (int q = 0; q < 50; ++q) {
        const double xq = xa[0] - 0.2 * span + 1.4 * span * Uniform(engine);
        const double expected = reference(xq);
        ASSERT_NEAR(SPLINT(xa, ya, y2, xq), expected, 1e-11 * (1.0 + std::fabs(expected)))
            << "n = " << n << ", trial " << trial << ", x = " << xq;
      }
    }
  }
}

TEST(SplineReference, MidMonthQueriesPickTheRightInterval) {
  const std::vector<double> ya = {0.31, 0.28, 0.35, 0.22, 0.19, 0.4,
                                  0.42, 0.18, 0.25, 0.33, 0.29, 0.36};
  const std::vector<double> y2 = SecondDerivatives(DayNodes, ya);
  const ReferenceSpline reference(DayNodes, ya);
  for (double day : {15.0, 30.0, 45.0, 46.0, 100.0, 180.5, 300.0, 319.0, 348.0, 349.0}) {
    EXPECT_NEAR(SPLINT(DayNodes, ya, y2, day), reference(day), 1e-13) << "day " << day;
  }
}

// The end-slope condition in second-derivative form: a clamped lower end has
// M_0 = -M_1 / 2, a clamped upper end M_{n-1} = -M_{n-2} / 2; a natural end
// has zero curvature. An end slope equal to the threshold is still clamped.
struct EndCase {
  std::string what;
  double slope;
  bool upper;
  bool natural;
};

TEST(SplineNaturalEnd, ThresholdIsStrictAndSigned) {
  ASSERT_EQ(NaturalEndThreshold, 9.899999922296324e31);
  const double above = std::nextafter(NaturalEndThreshold, std::numeric_limits<double>::infinity());
  const std::vector<EndCase> cases = {
      {"lower end at the threshold", NaturalEndThreshold, false, false},
      {"lower end just above", above, false, true},
      {"lower end at 0.99e32 itself", 0.99e32, false, true},
      {"lower end steeply falling", -1e33, false, false},
      {"upper end at the threshold", NaturalEndThreshold, true, false},
      {"upper end just above", above, true, true},
      {"upper end steeply falling", -1e33, true, false},
  };
  const std::vector<double> xa = {0.0, 1.0, 2.0, 3.0, 4.0};
  for (const EndCase& c : cases) {
    // Unit spacing makes the end slope exactly the end value difference.
    std::vector<double> ya = {0.0, 0.0, 1e30, 0.0, 0.0};
    std::size_t end = 0;
    std::size_t next = 1;
    if (c.upper) {
      ya[4] = c.slope;
      end = 4;
      next = 3;
    } else {
      ya[1] = c.slope;
    }
    const std::vector<double> y2 = SecondDerivatives(xa, ya);
    ASSERT_TRUE(std::isfinite(y2[next]) && y2[next] != 0.0) << c.what;
    if (c.natural) {
      EXPECT_EQ(y2[end], 0.0) << c.what;
    } else {
      EXPECT_NEAR(y2[end], -0.5 * y2[next], 1e-12 * std::fabs(y2[next])) << c.what;
    }
  }
}

// The fit on fixed nodes must give SPLINE's second derivatives to the bit,
// for either end condition at either end and for non-finite ordinates.
template <std::size_t N>
void ExpectFitEqualsSpline(const std::array<double, N>& xa, std::mt19937_64& engine) {
  const SplineOnNodes<N> nodes(xa);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case sets one ordinate: which one and to what.
  const std::vector<std::pair<std::size_t, double>> cases = {
      {0, 0.0},      {1, 1e40},     {0, 1e40},    {N - 1, 1e40}, {N - 2, 1e40},
      {1, -1e40},    {N - 1, -1e40}, {1, inf},     {N - 1, inf},  {N / 2, nan},
      {N / 2, -inf}, {0, 1e-310},   {N / 2, 1e300},
  };
  for (const auto& [at, value] : cases) {
    for (int trial = 0; trial < 20; ++trial) {
      std::array<double, N> ya;
      for (double& y : ya) y = 1e8 * (2.0 * Uniform(engine) - 1.0);
      ya[at] = value;
      std::vector<double> expected(N), u(N);
      SPLINE(xa, ya, expected, u);
      std::array<double, N> y2;
      nodes.Fit(ya, y2);
      for (std::size_t i = 0; i < N; ++i)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(y2[i]), std::bit_cast<std::uint64_t>(expected[i]))
            << N << " nodes, ordinate " << at << " = " << value << ", node " << i << ": "
            << y2[i] << " against " << expected[i];
    }
  }
}

TEST(SplineOnNodes, FitGivesSplinesSecondDerivativesToTheBit) {
  std::mt19937_64 engine(2013);
  ExpectFitEqualsSpline<12>({15, 46, 74, 105, 135, 166, 196, 227, 258, 288, 319, 349}, engine);
  ExpectFitEqualsSpline<6>({350, 390, 430, 470, 510, 550}, engine);
  ExpectFitEqualsSpline<3>({-1.0, 0.25, 7.0}, engine);
}

}  // namespace
}  // namespace no2avk
