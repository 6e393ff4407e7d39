/*
 * Reduces the tables to one value per layer, in the order albedo, day, latitude, wavelength.
 * Prepare does the part that does not depend on the day: SetUp interpolates over albedo and fits a
 * spline along the months of each column. Interpolate finds those columns again by table and
 * albedo, and Reduce evaluates them for the day and carries on through latitude and wavelength.
 * Prepare extends lists that Interpolate reads without a lock, so the two must not overlap.
 */
#include "interp/station_chain.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/parallel_for.hpp"
#include "interp/air_density.hpp"
#include "numeric/inter.hpp"
#include "numeric/spline.hpp"

namespace no2avk {
namespace {

constexpr std::size_t Months = MonthIndex::count;
constexpr std::size_t Wavelengths = WavelengthIndex::count;
// Columns over the months: layer, wavelength and the two latitude nodes.
constexpr std::size_t Columns = LayerIndex::count * Wavelengths * 2;

const SplineOnNodes<Months> MonthSpline(MidMonthDays);
const SplineOnNodes<Wavelengths> WavelengthSpline(WavelengthNodes);

}  // namespace

// One table's month columns at one albedo, with their second derivatives.
struct StationChain::MonthColumns {
  const LookupTable* table;
  // Compared as bits, so the match is exact: 0.0 and -0.0 are different keys.
  std::uint64_t albedoBits;
  std::array<double, Columns * Months> values;
  std::array<double, Columns * Months> y2;
};

StationChain::StationChain(const LookupTables& tables, LayerHeights heights, Station station,
                           double wavelength, std::int32_t profileUnit)
    : tables_(tables),
      profileUnit_(profileUnit),
      latitudePoint_(LinearPointAt(LatitudeNodes, station.latitude)),
      wavelengthPoint_(SplinePointAt(WavelengthNodes, wavelength)) {
  // Done once here, so that Interpolate can divide layer by layer.
  for (std::size_t z = 0; z < airDensity_.size(); ++z)
    airDensity_[z] = INTER(heights.midpoints[z], heights.boundaries, AirDensity);
}

// The month columns hold only plain data, so releasing the pages of storage_ is all the clean-up
// they need.
StationChain::~StationChain() = default;

const StationChain::MonthColumns* StationChain::Find(const LookupTable& table,
                                                     double albedo) const {
  const auto bits = std::bit_cast<std::uint64_t>(albedo);
  for (const MonthColumns* columns : prepared_)
    if (columns->table == &table && columns->albedoBits == bits) return columns;
  return nullptr;
}

void StationChain::Prepare(std::span<const PairAtAlbedo> needed) {
  std::vector<std::pair<const LookupTable*, double>> wanted;
  for (const PairAtAlbedo& n : needed) {
    const bool sunrise = n.pair == TablePair::Sunrise;
    for (const LookupTable* table :
         {sunrise ? &tables_.kernelSunrise : &tables_.kernelSunset,
          sunrise ? &tables_.profileSunrise : &tables_.profileSunset}) {
      const auto bits = std::bit_cast<std::uint64_t>(n.albedo);
      // Many days of one call can share a table and albedo, so the list being built is searched as
      // well as the columns of earlier calls.
      const bool known = Find(*table, n.albedo) != nullptr ||
                         std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) {
                           return w.first == table && std::bit_cast<std::uint64_t>(w.second) == bits;
                         });
      if (!known) wanted.emplace_back(table, n.albedo);
    }
  }
  if (wanted.empty()) return;
  // All the columns of this call in one stretch of zeroed memory.
  ZeroedPages& storage = storage_.emplace_back(wanted.size() * sizeof(MonthColumns));
  const std::span<MonthColumns> added = storage.As<MonthColumns>(wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    // No parentheses after the type: with them the arrays would be zeroed here, on one thread,
    // before SetUp overwrites them.
    MonthColumns* const columns = new (&added[i]) MonthColumns;
    columns->table = wanted[i].first;
    columns->albedoBits = std::bit_cast<std::uint64_t>(wanted[i].second);
  }
  ParallelFor(added.size(), [&](std::size_t i) { SetUp(added[i], wanted[i].second); });
  // Listed only once set up, so Find cannot return half-filled columns.
  for (MonthColumns& columns : added) prepared_.push_back(&columns);
}

void StationChain::SetUp(MonthColumns& columns, double albedo) const {
  const std::span<const double> values = columns.table->values();
  const LinearPoint atAlbedo = LinearPointAt(AlbedoNodes, albedo);
  for (std::size_t z = 0; z < LayerIndex::count; ++z)
    for (std::size_t w = 0; w < Wavelengths; ++w)
      for (std::size_t side = 0; side < 2; ++side) {
        // The months of a column lie next to each other, as the spline needs them. Reduce uses the
        // same formula, so the two must change together.
        const std::size_t column = ((z * Wavelengths + w) * 2 + side) * Months;
        const std::span<double, Months> months(&columns.values[column], Months);
        for (std::size_t m = 0; m < Months; ++m) {
          const std::size_t at = TableOffset(AlbedoIndex(0), WavelengthIndex(w),
                                             LatitudeIndex(latitudePoint_.k + side), MonthIndex(m),
                                             LayerIndex(z));
          // The two values read from albedo index 0 on are the two albedo nodes, which relies on
          // albedo being the table's fastest-running index.
          months[m] = INTER(atAlbedo, values.subspan(at, 2));
        }
        MonthSpline.Fit(months, std::span<double, Months>(&columns.y2[column], Months));
      }
}

void StationChain::Reduce(const MonthColumns& columns, double dayNumber, LayerValues& out) const {
  std::array<double, Wavelengths> wavelengths{}, y2w{};
  // The latitude step reads only the two nodes of its segment; the others
  // stay zero and are never looked at.
  std::array<double, LatitudeIndex::count> latitudes{};
  // The segment depends only on the day, so one look-up serves all columns.
  const SplinePoint day = SplinePointAt(MidMonthDays, dayNumber);
  for (std::size_t z = 0; z < LayerIndex::count; ++z) {
    for (std::size_t w = 0; w < Wavelengths; ++w) {
      for (std::size_t side = 0; side < 2; ++side) {
        const std::size_t column = ((z * Wavelengths + w) * 2 + side) * Months;
        latitudes[latitudePoint_.k + side] =
            SPLINT(day, std::span<const double>(&columns.values[column], Months),
                   std::span<const double>(&columns.y2[column], Months));
      }
      wavelengths[w] = INTER(latitudePoint_, latitudes);
    }
    // These values change with the day, so unlike the month splines this one is fitted anew for
    // each layer.
    WavelengthSpline.Fit(wavelengths, y2w);
    out[z] = SPLINT(wavelengthPoint_, wavelengths, y2w);
  }
}

void StationChain::Interpolate(TablePair pair, double albedo, double dayNumber,
                               KernelAndProfile& out) const {
  const bool sunrise = pair == TablePair::Sunrise;
  const MonthColumns* kernel = Find(sunrise ? tables_.kernelSunrise : tables_.kernelSunset, albedo);
  const MonthColumns* profile =
      Find(sunrise ? tables_.profileSunrise : tables_.profileSunset, albedo);
  // The albedo must have the very bits given to Prepare; a value recomputed with a different
  // rounding is not found.
  if (kernel == nullptr || profile == nullptr)
    throw std::logic_error("station chain used before its columns were prepared");
  Reduce(*kernel, dayNumber, out.kernel);
  Reduce(*profile, dayNumber, out.profile);
  if (profileUnit_ == 0)
    for (std::size_t z = 0; z < out.profile.size(); ++z)
      out.profile[z] = out.profile[z] / airDensity_[z];
}

}  // namespace no2avk
