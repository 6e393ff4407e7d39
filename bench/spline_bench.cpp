// Cost of one spline column as the interpolation chain uses it: second
// derivatives recomputed, then one evaluation.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>

#include "numeric/spline.hpp"
#include "tables/table_grid.hpp"

namespace {

// N is deduced from the nodes and must match the ordinates, so both arrays and the two work arrays
// have one length at compile time.
template <std::size_t N>
void SplineColumn(benchmark::State& state, const std::array<double, N>& xa,
                  const std::array<double, N>& ya, const std::array<double, 8>& queries) {
  std::array<double, N> y2{};
  std::array<double, N> u{};
  std::size_t q = 0;
  for (auto _ : state) {
    // Kept inside the timed loop: moved above it, the second derivatives would be computed once
    // and the figure would cover the evaluation alone.
    no2avk::SPLINE(xa, ya, y2, u);
    double y = no2avk::SPLINT(xa, ya, y2, queries[q]);
    // Nothing else reads y, so without this the compiler could drop the evaluation and the work
    // that feeds it.
    benchmark::DoNotOptimize(y);
    benchmark::ClobberMemory();
    // Steps through the eight queries and wraps from 7 to 0, so the time averages over different
    // positions instead of one.
    q = (q + 1) % queries.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SplineMidMonthDays(benchmark::State& state) {
  // A seasonal kernel value with a summer maximum.
  constexpr std::array<double, 12> ya = {0.21, 0.24, 0.29, 0.35, 0.41, 0.44,
                                         0.45, 0.42, 0.36, 0.30, 0.24, 0.21};
  constexpr std::array<double, 8> days = {15.0, 30.0, 100.0, 150.5, 200.0, 260.25, 320.0, 349.0};
  SplineColumn(state, no2avk::MidMonthDays, ya, days);
}
BENCHMARK(BM_SplineMidMonthDays);

void BM_SplineWavelengths(benchmark::State& state) {
  constexpr std::array<double, 6> ya = {1.12, 1.05, 0.97, 0.93, 0.91, 0.90};
  constexpr std::array<double, 8> wavelengths = {350.0, 360.0, 380.0, 420.0,
                                                 437.5, 465.0, 500.0, 550.0};
  SplineColumn(state, no2avk::WavelengthNodes, ya, wavelengths);
}
BENCHMARK(BM_SplineWavelengths);

}  // namespace
