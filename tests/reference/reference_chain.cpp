#include "reference/reference_chain.hpp"

#include <algorithm>

#include "interp/air_density.hpp"
#include "numeric/inter.hpp"
#include "numeric/spline.hpp"

namespace no2avk {
namespace {

constexpr std::size_t W = WavelengthIndex::count;
constexpr std::size_t L = LatitudeIndex::count;
constexpr std::size_t M = MonthIndex::count;
constexpr std::size_t Z = LayerIndex::count;

}  // namespace

ReferenceChain::ReferenceChain(const LookupTables& tables, LayerHeights heights)
    : tables_(tables),
      workKernel_(TableSize),
      workProfile_(TableSize),
      atAlbedo_(W * L * M * Z),
      atDay_(W * L * Z),
      atLatitude_(W * Z) {
  std::copy(heights.boundaries.begin(), heights.boundaries.end(), boundaries_.begin());
  std::copy(heights.midpoints.begin(), heights.midpoints.end(), midpoints_.begin());
}

void ReferenceChain::SelectTablePair(TablePair pair) {
  const LookupTable& kernel =
      pair == TablePair::Sunrise ? tables_.kernelSunrise : tables_.kernelSunset;
  const LookupTable& profile =
      pair == TablePair::Sunrise ? tables_.profileSunrise : tables_.profileSunset;
  std::copy(kernel.values().begin(), kernel.values().end(), workKernel_.begin());
  std::copy(profile.values().begin(), profile.values().end(), workProfile_.begin());
}

void ReferenceChain::ReduceTable(const std::vector<double>& work, const ChainQuery& query,
                                 LayerValues& out) {
  // 1. Albedo: the two albedo values of each (w, l, m, z) are adjacent.
  for (std::size_t z = 0; z < Z; ++z)
    for (std::size_t m = 0; m < M; ++m)
      for (std::size_t l = 0; l < L; ++l)
        for (std::size_t w = 0; w < W; ++w) {
          const std::size_t at = TableOffset(AlbedoIndex(0), WavelengthIndex(w), LatitudeIndex(l),
                                             MonthIndex(m), LayerIndex(z));
          atAlbedo_[w + W * (l + L * (m + M * z))] =
              INTER(query.albedo, AlbedoNodes, std::span<const double>(work).subspan(at, 2));
        }
  // 2. Day: spline over the twelve mid-month days; it does not wrap around
  // the year, December and January are its two ends.
  std::array<double, M> months{}, y2{}, u{};
  for (std::size_t z = 0; z < Z; ++z)
    for (std::size_t l = 0; l < L; ++l)
      for (std::size_t w = 0; w < W; ++w) {
        for (std::size_t m = 0; m < M; ++m) months[m] = atAlbedo_[w + W * (l + L * (m + M * z))];
        SPLINE(MidMonthDays, months, y2, u);
        atDay_[w + W * (l + L * z)] = SPLINT(MidMonthDays, months, y2, query.dayNumber);
      }
  // 3. Latitude: linear over the 18 latitude nodes.
  std::array<double, L> latitudes{};
  for (std::size_t z = 0; z < Z; ++z)
    for (std::size_t w = 0; w < W; ++w) {
      for (std::size_t l = 0; l < L; ++l) latitudes[l] = atDay_[w + W * (l + L * z)];
      atLatitude_[w + W * z] = INTER(query.station.latitude, LatitudeNodes, latitudes);
    }
  // 4. Wavelength: spline over the six wavelength nodes.
  std::array<double, W> y2w{}, uw{};
  for (std::size_t z = 0; z < Z; ++z) {
    const std::span<const double> wavelengths(&atLatitude_[W * z], W);
    SPLINE(WavelengthNodes, wavelengths, y2w, uw);
    out[z] = SPLINT(WavelengthNodes, wavelengths, y2w, query.wavelength);
  }
}

void ReferenceChain::InterpolateKernelAndProfile(const ChainQuery& query,
                                                 KernelAndProfile& result) {
  ReduceTable(workKernel_, query, result.kernel);
  ReduceTable(workProfile_, query, result.profile);
  // 5. Unit: number density over the air density at the layer midpoint
  // (the arithmetic mean of the two boundary values).
  if (query.profileUnit == 0)
    for (std::size_t z = 0; z < Z; ++z)
      result.profile[z] = result.profile[z] / INTER(midpoints_[z], boundaries_, AirDensity);
}

}  // namespace no2avk
