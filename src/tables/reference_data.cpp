/*
 * Loads the four tables and twelve monthly maps as sixteen parallel jobs, each storing its result
 * in its own slot of one heap object, so the stores need no lock.
 */
#include "tables/reference_data.hpp"

#include "base/parallel_for.hpp"

namespace no2avk {

std::unique_ptr<ReferenceData> LoadReferenceData(double wavelength, Station station,
                                                 const std::string& directory) {
  auto data = std::make_unique<ReferenceData>();
  const std::pair<const char*, LookupTable*> tables[] = {
      {TableFileNames[0], &data->tables.kernelSunrise},
      {TableFileNames[1], &data->tables.kernelSunset},
      {TableFileNames[2], &data->tables.profileSunrise},
      {TableFileNames[3], &data->tables.profileSunset},
  };
  constexpr std::size_t TableCount = 4;
  // One band serves all twelve maps: 449.9 nm selects 380, 450 nm selects 494.
  const int band = AlbedoBand(wavelength);
  // The tables are the longest files: they go first.
  ParallelFor(TableCount + 12, [&](std::size_t job) {
    if (job < TableCount) {
      *tables[job].second = LoadLookupTable(directory + tables[job].first);
    } else {
      // Jobs 4 to 15 become months 1 to 12: job 4 gives m = 0, January.
      const std::size_t m = job - TableCount;
      data->climatology[m] =
          LoadStationAlbedo(static_cast<int>(m) + 1, band, station, directory);
    }
  });
  return data;
}

}  // namespace no2avk
