#pragma once
// The interpolation chain at a fixed station: within a run the latitude,
// the wavelength and the profile unit never change, so the latitude segment
// is known before the first measurement and only its two latitude nodes are
// reduced over albedo and day. The albedo takes at most twelve values in a
// run (one a month in climatology mode), so each table's month columns at an
// albedo and their spline second derivatives are set up once and only
// evaluated at each new day. Every value is formed by the same routines from
// the same arguments in the same order as in the reference chain, so the
// results are the same to the bit.
#include <array>
#include <span>
#include <vector>

#include "base/zeroed_pages.hpp"
#include "interp/chain_types.hpp"
#include "numeric/inter.hpp"
#include "numeric/spline.hpp"
#include "tables/lookup_table.hpp"

namespace no2avk {

class StationChain {
 public:
  StationChain(const LookupTables& tables, LayerHeights heights, Station station,
               double wavelength, std::int32_t profileUnit);
  ~StationChain();

  // Sets up the month columns of each pair's two tables at its albedo, once;
  // the set-ups run side by side.
  struct PairAtAlbedo {
    TablePair pair;
    double albedo;
  };
  void Prepare(std::span<const PairAtAlbedo> needed);
  void Prepare(TablePair pair, double albedo) { Prepare({{PairAtAlbedo{pair, albedo}}}); }
  // Needs Prepare(pair, albedo) first; may run on several threads at once.
  void Interpolate(TablePair pair, double albedo, double dayNumber, KernelAndProfile& out) const;

 private:
  struct MonthColumns;
  const MonthColumns* Find(const LookupTable& table, double albedo) const;
  void SetUp(MonthColumns& columns, double albedo) const;
  void Reduce(const MonthColumns& columns, double dayNumber, LayerValues& out) const;

  const LookupTables& tables_;
  std::int32_t profileUnit_;
  // The station's latitude segment (nodes k and k + 1), the only two
  // latitude nodes reduced over albedo and day.
  LinearPoint latitudePoint_;
  SplinePoint wavelengthPoint_;
  LayerValues airDensity_{};  // at the layer midpoints
  std::vector<ZeroedPages> storage_;  // of the month columns
  std::vector<const MonthColumns*> prepared_;
};

}  // namespace no2avk
