#include "tables/albedo_climatology.hpp"

#include "base/free_format_reader.hpp"
#include "numeric/inter.hpp"

namespace no2avk {

AlbedoMapGrid BuildAlbedoMapGrid() {
  AlbedoMapGrid grid{};
  for (int i = 0; i < 180; ++i) grid.latitudes[i] = static_cast<double>(i) - 89.5;
  for (int j = 0; j < 360; ++j) grid.longitudes[j] = static_cast<double>(j) - 179.5;
  return grid;
}

int AlbedoBand(double wavelength) { return wavelength < 450.0 ? 380 : 494; }

std::string AlbedoMapFileName(int month, int band) {
  std::string name = "albedo_00_";
  name[7] = static_cast<char>('0' + month / 10);
  name[8] = static_cast<char>('0' + month % 10);
  return name + std::to_string(band) + "nm.dat";
}

double LoadStationAlbedo(int month, int band, Station station, const std::string& directory) {
  static const AlbedoMapGrid grid = BuildAlbedoMapGrid();
  const LinearPoint atLatitude = LinearPointAt(grid.latitudes, station.latitude);
  // One group of 180 latitudes a longitude, west to east. A column is
  // reduced to the station latitude as soon as it is read: the whole map is
  // never needed at once.
  return ReadInputFile(directory + AlbedoMapFileName(month, band), [&](FreeFormatReader& reader) {
    std::array<double, 180> group{};
    std::array<double, 360> column{};
    for (std::size_t j = 0; j < 360; ++j) {
      reader.Numbers(group, "albedo");
      reader.EndRead();
      column[j] = INTER(atLatitude, group);
    }
    return INTER(station.longitude, grid.longitudes, column);
  });
}

}  // namespace no2avk
