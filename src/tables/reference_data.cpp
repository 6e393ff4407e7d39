#include "tables/reference_data.hpp"

#include <optional>

#include "base/parallel_for.hpp"

namespace no2avk {

std::unique_ptr<ReferenceData> LoadReferenceData(double wavelength, Station station,
                                                 const std::string& directory) {
  constexpr std::size_t TableCount = TableFileNames.size();
  // Each table is made on the thread that reads it, so that its memory is
  // first touched there and not all on one thread before the reads start.
  std::array<std::optional<LookupTable>, TableCount> tables;
  AlbedoClimatology climatology{};
  const int band = AlbedoBand(wavelength);
  // The tables are the longest files: they go first.
  ParallelFor(TableCount + 12, [&](std::size_t job) {
    if (job < TableCount) {
      tables[job].emplace(LoadLookupTable(directory + TableFileNames[job]));
    } else {
      const std::size_t m = job - TableCount;
      climatology[m] = LoadStationAlbedo(static_cast<int>(m) + 1, band, station, directory);
    }
  });
  return std::make_unique<ReferenceData>(ReferenceData{
      LookupTables{std::move(*tables[0]), std::move(*tables[1]), std::move(*tables[2]),
                   std::move(*tables[3])},
      climatology});
}

}  // namespace no2avk
