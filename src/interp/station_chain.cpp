#include "interp/station_chain.hpp"

#include "interp/air_density.hpp"
#include "numeric/inter.hpp"
#include "numeric/spline.hpp"

namespace no2avk {

std::size_t LatitudeSegment(double latitude) {
  const std::size_t last = LatitudeNodes.size() - 1;
  if (latitude >= LatitudeNodes[0] && latitude <= LatitudeNodes[last]) {
    for (std::size_t j = 0; j < last; ++j)
      if (LatitudeNodes[j] <= latitude && latitude < LatitudeNodes[j + 1]) return j;
    return last - 1;  // the last node itself closes the last segment
  }
  return latitude > LatitudeNodes[last] ? last - 1 : 0;
}

StationChain::StationChain(const LookupTables& tables, const AltitudeGrid& grid, double latitude,
                           double wavelength, std::int32_t profileUnit)
    : tables_(tables),
      latitude_(latitude),
      wavelength_(wavelength),
      profileUnit_(profileUnit),
      segment_(LatitudeSegment(latitude)) {
  for (std::size_t z = 0; z < airDensity_.size(); ++z)
    airDensity_[z] = INTER(grid.midpoints[z], grid.boundaries, AirDensity);
}

void StationChain::Reduce(const LookupTable& table, double albedo, double dayNumber,
                          LayerValues& out) const {
  const std::span<const double> values = table.values();
  std::array<double, MonthIndex::count> months{}, y2{}, u{};
  std::array<double, WavelengthIndex::count> wavelengths{}, y2w{}, uw{};
  // The latitude step reads only the two nodes of its segment; the others
  // stay zero and are never looked at.
  std::array<double, LatitudeIndex::count> latitudes{};
  for (std::size_t z = 0; z < LayerIndex::count; ++z) {
    for (std::size_t w = 0; w < WavelengthIndex::count; ++w) {
      for (std::size_t l = segment_; l <= segment_ + 1; ++l) {
        for (std::size_t m = 0; m < MonthIndex::count; ++m) {
          const std::size_t at = TableOffset(AlbedoIndex(0), WavelengthIndex(w), LatitudeIndex(l),
                                             MonthIndex(m), LayerIndex(z));
          months[m] = INTER(albedo, AlbedoNodes, values.subspan(at, 2));
        }
        SPLINE(MidMonthDays, months, y2, u);
        latitudes[l] = SPLINT(MidMonthDays, months, y2, dayNumber);
      }
      wavelengths[w] = INTER(latitude_, LatitudeNodes, latitudes);
    }
    SPLINE(WavelengthNodes, wavelengths, y2w, uw);
    out[z] = SPLINT(WavelengthNodes, wavelengths, y2w, wavelength_);
  }
}

void StationChain::Interpolate(TablePair pair, double albedo, double dayNumber,
                               KernelAndProfile& out) const {
  const bool sunrise = pair == TablePair::Sunrise;
  Reduce(sunrise ? tables_.kernelSunrise : tables_.kernelSunset, albedo, dayNumber, out.kernel);
  Reduce(sunrise ? tables_.profileSunrise : tables_.profileSunset, albedo, dayNumber, out.profile);
  if (profileUnit_ == 0)
    for (std::size_t z = 0; z < out.profile.size(); ++z)
      out.profile[z] = out.profile[z] / airDensity_[z];
}

}  // namespace no2avk
