// The interpolation chain on crafted tables whose answers are known, and the
// station chain of the run against the literal reference chain, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "interp/station_chain.hpp"
#include "main/altitude_grid.hpp"
#include "reference/reference_chain.hpp"

namespace no2avk {
namespace {

using Fill = std::function<double(std::size_t a, std::size_t w, std::size_t l, std::size_t m,
                                  std::size_t z)>;

// Hands f plain zero-based indices, in the order albedo, wavelength, latitude, month, layer, and
// wraps the same numbers in the index types that the table takes.
void FillTable(LookupTable& table, const Fill& f) {
  for (std::size_t a = 0; a < 2; ++a)
    for (std::size_t w = 0; w < 6; ++w)
      for (std::size_t l = 0; l < 18; ++l)
        for (std::size_t m = 0; m < 12; ++m)
          for (std::size_t z = 0; z < 60; ++z)
            table(AlbedoIndex(a), WavelengthIndex(w), LatitudeIndex(l), MonthIndex(m),
                  LayerIndex(z)) = f(a, w, l, m, z);
}

// The sunset tables are the sunrise ones times 2 (kernel) and times 3 (profile). The factors
// differ so that a chain reading the wrong pair gives wrong numbers in both outputs.
std::unique_ptr<LookupTables> Tables(const Fill& kernel, const Fill& profile) {
  auto tables = std::make_unique<LookupTables>();
  FillTable(tables->kernelSunrise, kernel);
  FillTable(tables->profileSunrise, profile);
  FillTable(tables->kernelSunset, [&](auto a, auto w, auto l, auto m, auto z) {
    return 2.0 * kernel(a, w, l, m, z);
  });
  FillTable(tables->profileSunset, [&](auto a, auto w, auto l, auto m, auto z) {
    return 3.0 * profile(a, w, l, m, z);
  });
  return tables;
}

// The run's altitude grid, built once for every chain of the tests.
LayerHeights Heights() {
  // Being static, the grid outlives the chains that are given heights made from it.
  static const AltitudeGrid grid = BuildAltitudeGrid();
  return HeightsOf(grid);
}

// The table pair is state of the reference chain, so it is selected before the query; everything
// else travels in q.
KernelAndProfile Reference(const LookupTables& tables, TablePair pair, const ChainQuery& q) {
  ReferenceChain chain(tables, Heights());
  chain.SelectTablePair(pair);
  KernelAndProfile out;
  chain.InterpolateKernelAndProfile(q, out);
  return out;
}

// Station, wavelength and profile unit are fixed when the chain is built. Prepare comes before
// Interpolate and gets the same pair and albedo; only the day is new to Interpolate. Having the
// signature of Reference lets the tests run both through Chains.
KernelAndProfile Station(const LookupTables& tables, TablePair pair, const ChainQuery& q) {
  StationChain chain(tables, Heights(), q.station, q.wavelength, q.profileUnit);
  KernelAndProfile out;
  chain.Prepare(pair, q.albedo);
  chain.Interpolate(pair, q.albedo, q.dayNumber, out);
  return out;
}

using Chain = KernelAndProfile (*)(const LookupTables&, TablePair, const ChainQuery&);
const std::pair<const char*, Chain> Chains[] = {{"reference", Reference}, {"station", Station}};

// The seed is fixed but the engine is shared, so the numbers a test draws depend on which tests
// drew before it in the same process. Running one test alone gives it other tables and queries.
std::mt19937_64& Random() {
  static std::mt19937_64 engine(20131010);
  return engine;
}

double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(Random()); }

TEST(InterpolationChain, QueriesOnNodesGiveTheStoredValuesExactly) {
  // Two blocks of random values: the first TableSize go to the kernels, the rest to the profiles.
  std::vector<double> noise(TableSize * 2);
  for (double& v : noise) v = Uniform(-2.0, 3.0);
  const auto tables = Tables([&](auto a, auto w, auto l, auto m, auto z) {
    return noise[TableOffset(AlbedoIndex(a), WavelengthIndex(w), LatitudeIndex(l), MonthIndex(m), LayerIndex(z))];
  }, [&](auto a, auto w, auto l, auto m, auto z) {
    return 1e9 * (1.0 + noise[TableSize + TableOffset(AlbedoIndex(a), WavelengthIndex(w), LatitudeIndex(l), MonthIndex(m), LayerIndex(z))]);
  });
  struct Case {
    double day, latitude, wavelength;
    // The indices follow from the node spacing: latitude 5 is node (5 + 85) / 10 = 9, wavelength
    // 430 is node (430 - 350) / 40 = 2, and day 105 is the middle of April, month index 3.
    std::size_t m, l, w;  // the node each query sits on
  } cases[] = {
      {15, -85, 350, 0, 0, 0}, {349, -85, 550, 11, 0, 5}, {105, 5, 430, 3, 9, 2},
      {288, 75, 510, 9, 16, 4}, {46, -5, 390, 1, 8, 1},
  };
  for (const auto& [name, chain] : Chains)
    for (const auto& c : cases)
      for (TablePair pair : {TablePair::Sunrise, TablePair::Sunset}) {
        // Albedo 0.0 sits on albedo node 0, and unit 1 leaves the profile undivided, so the stored
        // values must come through unchanged.
        const KernelAndProfile out = chain(*tables, pair, {0.0, c.day, {c.latitude, 0.0}, c.wavelength, 1});
        const LookupTable& k = pair == TablePair::Sunrise ? tables->kernelSunrise : tables->kernelSunset;
        const LookupTable& p = pair == TablePair::Sunrise ? tables->profileSunrise : tables->profileSunset;
        for (std::size_t z = 0; z < 60; ++z) {
          const auto at = [&](const LookupTable& t) {
            return t(AlbedoIndex(0), WavelengthIndex(c.w), LatitudeIndex(c.l), MonthIndex(c.m), LayerIndex(z));
          };
          // Exact equality on purpose: a node must not pick up rounding, even day 349 and
          // wavelength 550, which are the last nodes and have no segment starting at them.
          ASSERT_EQ(out.kernel[z], at(k)) << name << " day " << c.day << " layer " << z;
          ASSERT_EQ(out.profile[z], at(p)) << name << " day " << c.day << " layer " << z;
        }
      }
}

TEST(InterpolationChain, CraftedTablesWithKnownAnswers) {
  // Kernel: independent of albedo, a straight line in day, latitude-free,
  // a different constant for each layer and wavelength-free. Profile: the
  // same in albedo and along a straight line in albedo otherwise.
  const auto tables = Tables(
      [](auto, auto, auto, auto m, auto z) { return 0.5 + 0.001 * MidMonthDays[m] + 0.01 * z; },
      [](auto a, auto, auto, auto, auto z) { return 1e9 * (1.0 + z) + 4e8 * a; });
  // The albedo nodes stand for 0 and 1, so 1.5 and -0.25 demand that the line is carried on beyond
  // them: at albedo 1.5 the lowest layer's profile is 1e9 + 6e8 = 1.6e9.
  for (const auto& [name, chain] : Chains)
    for (double albedo : {0.0, 0.5, 1.5, -0.25})
      for (double day : {15.0, 30.0, 100.0, 200.0, 349.0}) {
        SCOPED_TRACE(std::string(name) + " albedo " + std::to_string(albedo) + " day " + std::to_string(day));
        const KernelAndProfile out = chain(*tables, TablePair::Sunrise, {albedo, day, {46.55, 7.98}, 440.0, 1});
        const KernelAndProfile sunset = chain(*tables, TablePair::Sunset, {albedo, day, {46.55, 7.98}, 440.0, 1});
        for (std::size_t z = 0; z < 60; ++z) {
          // For day 100 and layer index 10 this is 0.5 + 0.1 + 0.1 = 0.7, and the sunset kernel is
          // then 1.4.
          const double kernel = 0.5 + 0.001 * day + 0.01 * static_cast<double>(z);
          const double profile = 1e9 * (1.0 + static_cast<double>(z)) + 4e8 * albedo;
          ASSERT_NEAR(out.kernel[z], kernel, 1e-12 * std::fabs(kernel)) << z;
          ASSERT_NEAR(out.profile[z], profile, 1e-12 * std::fabs(profile)) << z;
          // The sunset tolerances grow with the factors 2 and 3, which keeps the relative
          // tolerance at 1e-12.
          ASSERT_NEAR(sunset.kernel[z], 2.0 * kernel, 2e-12 * std::fabs(kernel)) << z;
          ASSERT_NEAR(sunset.profile[z], 3.0 * profile, 3e-12 * std::fabs(profile)) << z;
        }
      }
}

TEST(InterpolationChain, AlbedoIndependentKernelIsTheSameForEveryAlbedo) {
  const auto tables = Tables(
      [](auto, auto w, auto l, auto m, auto z) { return std::sin(0.1 * z + 0.3 * w + 0.07 * l + 0.5 * m); },
      [](auto a, auto, auto, auto, auto z) { return 1e9 + 1e7 * z + 1e8 * a; });
  const KernelAndProfile base = Reference(*tables, TablePair::Sunset, {0.0, 200, {-33.3, 0.0}, 475.0, 1});
  for (double albedo : {0.3, 1.0, 2.5, -1.0}) {
    const KernelAndProfile other = Reference(*tables, TablePair::Sunset, {albedo, 200, {-33.3, 0.0}, 475.0, 1});
    // Compared as bytes: when both albedo nodes hold the same value, no albedo, inside or outside
    // 0 to 1, may change even the last bit of the kernel.
    EXPECT_EQ(std::memcmp(base.kernel.data(), other.kernel.data(), sizeof base.kernel), 0) << albedo;
    // Shows that the albedo did reach the chain; otherwise the equal kernels would prove nothing.
    EXPECT_NE(base.profile[0], other.profile[0]) << albedo;
  }
}

TEST(InterpolationChain, VolumeMixingRatioDividesByTheMeanAirDensityOfTheLayer) {
  const auto tables = Tables([](auto, auto, auto, auto, auto) { return 1.0; },
                             [](auto, auto, auto, auto, auto z) { return z == 0 ? 2.4305e19 : 1e9; });
  for (const auto& [name, chain] : Chains) {
    // The last field is the profile unit: 0 divides by air density, 1 does not. The lowest layer
    // is filled with its own mean density, 2.4305e19, so its ratio must be 1.
    const KernelAndProfile vmr = chain(*tables, TablePair::Sunrise, {0.3, 77, {12.0, 0.0}, 400.0, 0});
    const KernelAndProfile density = chain(*tables, TablePair::Sunrise, {0.3, 77, {12.0, 0.0}, 400.0, 1});
    EXPECT_DOUBLE_EQ(vmr.profile[0], 1.0) << name;
    EXPECT_DOUBLE_EQ(density.profile[0], 2.4305e19) << name;
    // Layer 60 lies between 6.426e15 and 7.5028e15 molec/cm3.
    EXPECT_DOUBLE_EQ(vmr.profile[59], 1e9 / 6.9644e15) << name;
    EXPECT_EQ(vmr.kernel, density.kernel) << name;
  }
}

TEST(InterpolationChain, StationChainEqualsTheReferenceBitForBit) {
  std::vector<double> noise(TableSize * 4);
  // Magnitudes spread from about 1e-3 to 1e3 make sums round differently when their order changes,
  // so a chain that computes in another order is likely to differ in some bit.
  for (double& v : noise) v = Uniform(-1.0, 1.0) * std::pow(10.0, Uniform(-3.0, 3.0));
  const auto at = [&](std::size_t table, auto a, auto w, auto l, auto m, auto z) {
    return noise[table * TableSize + TableOffset(AlbedoIndex(a), WavelengthIndex(w), LatitudeIndex(l), MonthIndex(m), LayerIndex(z))];
  };
  auto tables = std::make_unique<LookupTables>();
  FillTable(tables->kernelSunrise, [&](auto... i) { return at(0, i...); });
  FillTable(tables->kernelSunset, [&](auto... i) { return at(1, i...); });
  FillTable(tables->profileSunrise, [&](auto... i) { return 1e9 * (2.0 + at(2, i...)); });
  FillTable(tables->profileSunset, [&](auto... i) { return 1e9 * (2.0 + at(3, i...)); });

  const double latitudes[] = {-85.0, -84.99, -80.0, -75.0, -0.001, 0.0, 5.0, 46.55, 84.99, 85.0};
  const double wavelengths[] = {350.0, 350.5, 390.0, 440.0, 450.0, 549.99, 550.0};
  // One reference chain serves all rounds, while a station chain is built for each round, because
  // its latitude, wavelength and unit cannot change afterwards.
  ReferenceChain reference(*tables, Heights());
  // A chain that kept repeating an earlier result would leave fewer than 40 * 3 = 120 different
  // values here.
  std::set<double> lowestKernels;
  for (int round = 0; round < 40; ++round) {
    // The first rounds take the listed edge values, on nodes, just beside them and at both ends of
    // the range; later rounds draw at random.
    const double latitude = round < 10 ? latitudes[round] : Uniform(-85.0, 85.0);
    const double wavelength = round < 7 ? wavelengths[round] : Uniform(350.0, 550.0);
    const std::int32_t unit = round % 2;
    StationChain station(*tables, Heights(), {latitude, 0.0}, wavelength, unit);
    for (int i = 0; i < 3; ++i) {
      // The pair alternates within a round, for example sunrise, sunset, sunrise in round 0. The
      // third query thus returns to a pair already prepared, but with another albedo, and must not
      // get the earlier values.
      const TablePair pair = (round + i) % 2 ? TablePair::Sunset : TablePair::Sunrise;
      const double albedo = i == 0 ? Uniform(0.0, 1.0) : Uniform(-0.5, 1.5);
      // Gives whole days from 15 to 349, the span of the mid-month days.
      const double day = std::floor(Uniform(15.0, 350.0));
      reference.SelectTablePair(pair);
      // Filled differently, so that a chain that leaves its output alone fails.
      KernelAndProfile expected, got;
      expected.kernel.fill(0.0);
      expected.profile.fill(0.0);
      got.kernel.fill(-1.0);
      got.profile.fill(-1.0);
      reference.InterpolateKernelAndProfile({albedo, day, {latitude, 0.0}, wavelength, unit},
                                            expected);
      station.Prepare(pair, albedo);
      station.Interpolate(pair, albedo, day, got);
      // Compares kernel and profile together and by bits, so 0.0 and -0.0 count as different.
      ASSERT_EQ(std::memcmp(&expected, &got, sizeof expected), 0)
          << "latitude " << latitude << " wavelength " << wavelength << " day " << day;
      lowestKernels.insert(got.kernel[0]);
    }
  }
  // Random queries on random tables: every one has a kernel of its own.
  EXPECT_EQ(lowestKernels.size(), 120u);
}

// The chain reduces only the two latitude nodes of the station's segment:
// the interval that INTER takes on the latitude nodes.
TEST(LatitudeSegment, TheSegmentLinearInterpolationUses) {
  // A latitude on an inner node belongs to the segment starting there: -75 gives 1, but -75.000001
  // gives 0. The 18 nodes make segments 0 to 16, so 85 on the last node, and 90 beyond it, take
  // 16, and -90 takes 0.
  const std::pair<double, std::size_t> cases[] = {
      {-85.0, 0}, {-84.99, 0}, {-75.0, 1}, {-75.000001, 0}, {0.0, 8}, {5.0, 9},
      {84.99, 16}, {85.0, 16}, {-90.0, 0}, {90.0, 16},
  };
  for (auto [latitude, segment] : cases)
    EXPECT_EQ(LinearPointAt(LatitudeNodes, latitude).k, segment) << latitude;
}

}  // namespace
}  // namespace no2avk
