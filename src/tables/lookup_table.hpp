#pragma once
// The four kernel and profile look-up tables: 60-layer values on the grid of
// surface albedo, wavelength, latitude and month.
#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "base/zeroed_pages.hpp"
#include "tables/table_grid.hpp"

namespace no2avk {

class LookupTable {
 public:
  // All zero until loaded.
  LookupTable() : storage_(TableSize * sizeof(double)) {}

  double& operator()(AlbedoIndex a, WavelengthIndex w, LatitudeIndex l, MonthIndex m,
                     LayerIndex z) {
    return values()[TableOffset(a, w, l, m, z)];
  }
  double operator()(AlbedoIndex a, WavelengthIndex w, LatitudeIndex l, MonthIndex m,
                    LayerIndex z) const {
    return values()[TableOffset(a, w, l, m, z)];
  }
  // All values in storage order (albedo fastest).
  std::span<const double> values() const { return storage_.As<const double>(TableSize); }
  std::span<double> values() { return storage_.As<double>(TableSize); }

 private:
  ZeroedPages storage_;
};

struct LookupTables {
  LookupTable kernelSunrise;
  LookupTable kernelSunset;
  LookupTable profileSunrise;  // molec/cm3
  LookupTable profileSunset;   // molec/cm3
};

// The files of the four tables, in the order of the members above.
inline constexpr std::array<const char*, 4> TableFileNames = {
    "no2_avk_sr.dat", "no2_avk_ss.dat", "no2_prof_sr.dat", "no2_prof_ss.dat"};

// One table file: 216 blocks (albedo outermost, then wavelength, then
// latitude), each a header line and 12 month records of a label, an integer
// and 60 layer values. The blocks are read in `parts` stretches side by side
// (0: as many as the cores of the run allow), with the same values and the
// same first fault as a read from the first line to the last.
LookupTable LoadLookupTable(const std::string& path, std::size_t parts = 0);

}  // namespace no2avk
