#include "numeric/inter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace no2avk {
namespace {

std::vector<double> LatitudeGrid() {
  std::vector<double> nodes;
  for (int lat = -85; lat <= 85; lat += 10) {
    nodes.push_back(lat);
  }
  return nodes;
}

std::vector<double> Squares(const std::vector<double>& xs) {
  std::vector<double> ys;
  for (double x : xs) {
    ys.push_back(x * x);
  }
  return ys;
}

struct InterCase {
  std::string what;
  std::vector<double> xa;
  std::vector<double> ya;
  double x;
  double expected;  // exact in binary arithmetic for every case below
};

TEST(InterTable, KnownValues) {
  const std::vector<double> lat = LatitudeGrid();
  const std::vector<double> latSq = Squares(lat);
  const std::vector<InterCase> cases = {
      {"inside the single interval", {0.0, 1.0}, {2.0, 4.0}, 0.25, 2.5},
      {"below the nodes, first interval extended", {0.0, 1.0}, {2.0, 4.0}, -1.0, 0.0},
      {"above the nodes, last interval extended", {0.0, 1.0}, {2.0, 4.0}, 3.0, 8.0},
      {"first node", {0.0, 1.0}, {2.0, 4.0}, 0.0, 2.0},
      {"last node", {0.0, 1.0}, {2.0, 4.0}, 1.0, 4.0},
      // Squares give every latitude interval its own slope, so a wrong
      // interval shows in the result.
      {"south of -85 uses -85..-75", lat, latSq, -90.0, 8025.0},
      {"north of 85 uses 75..85", lat, latSq, 88.0, 7705.0},
      {"first latitude node", lat, latSq, -85.0, 7225.0},
      {"last latitude node", lat, latSq, 85.0, 7225.0},
      {"interior latitude node", lat, latSq, -5.0, 25.0},
      {"between interior nodes", lat, latSq, 10.0, 125.0},
      {"three nodes, right of the middle node", {0.0, 1.0, 3.0}, {0.0, 1.0, 5.0}, 2.0, 3.0},
      {"three nodes, left of the middle node", {0.0, 1.0, 3.0}, {0.0, 1.0, 5.0}, 0.5, 0.5},
  };
  for (const InterCase& c : cases) {
    EXPECT_EQ(INTER(c.x, c.xa, c.ya), c.expected) << c.what << " (x = " << c.x << ")";
  }
}

TEST(InterTable, TwoNodesGiveTheLineEverywhere) {
  const std::vector<double> xa = {-2.0, 6.0};
  const std::vector<double> ya = {1.0, -3.0};  // y = -0.5 x
  for (double x : {-100.0, -2.0, 0.0, 1.0, 6.0, 7.5, 1e6}) {
    EXPECT_NEAR(INTER(x, xa, ya), -0.5 * x, 1e-12 * (1.0 + std::fabs(x))) << "x = " << x;
  }
}

// Uniform in [0, 1) from the raw engine output, so the tables are the same
// on every standard library.
double Uniform(std::mt19937_64& engine) { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }

struct RandomTable {
  std::vector<double> xa;
  std::vector<double> ya;
};

RandomTable MakeTable(std::mt19937_64& engine, std::size_t n) {
  RandomTable t;
  double x = -50.0 * Uniform(engine);
  for (std::size_t i = 0; i < n; ++i) {
    x += 0.1 + 2.0 * Uniform(engine);
    t.xa.push_back(x);
    t.ya.push_back(200.0 * Uniform(engine) - 100.0);
  }
  return t;
}

// Two-point (Lagrange) form of the line through nodes j and j+1: a different
// rounding path from the slope form, so it only agrees to a tolerance.
double Chord(const RandomTable& t, std::size_t j, double x) {
  return (t.ya[j] * (t.xa[j + 1] - x) + t.ya[j + 1] * (x - t.xa[j])) / (t.xa[j + 1] - t.xa[j]);
}

TEST(InterRandom, NodesAreExactAndIntervalsFollowTheChords) {
  std::mt19937_64 engine(20130410);
  for (std::size_t n : {2u, 3u, 18u, 180u, 360u}) {
    for (int trial = 0; trial < 20; ++trial) {
      const RandomTable t = MakeTable(engine, n);
      const double tol = 1e-11;
      // Every node but the last starts its own interval and is met exactly;
      // the left interval would generally round differently.
      for (std::size_t j = 0; j + 1 < n; ++j) {
        ASSERT_EQ(INTER(t.xa[j], t.xa, t.ya), t.ya[j]) << "n = " << n << ", node " << j;
      }
      EXPECT_NEAR(INTER(t.xa[n - 1], t.xa, t.ya), t.ya[n - 1], tol) << "n = " << n;
      for (std::size_t j = 0; j + 1 < n; ++j) {
        const double x = t.xa[j] + (t.xa[j + 1] - t.xa[j]) * Uniform(engine);
        ASSERT_NEAR(INTER(x, t.xa, t.ya), Chord(t, j, x), tol) << "n = " << n << ", interval " << j;
      }
      const double below = t.xa[0] - 5.0 * Uniform(engine) - 0.01;
      const double above = t.xa[n - 1] + 5.0 * Uniform(engine) + 0.01;
      EXPECT_NEAR(INTER(below, t.xa, t.ya), Chord(t, 0, below), 1e-9) << "n = " << n;
      EXPECT_NEAR(INTER(above, t.xa, t.ya), Chord(t, n - 2, above), 1e-9) << "n = " << n;
    }
  }
}

}  // namespace
}  // namespace no2avk
