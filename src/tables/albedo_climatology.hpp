#pragma once
// The monthly surface albedo at the station, from twelve global 1-degree
// maps of the band (380 nm or 494 nm) nearest the measurement wavelength.
#include <array>
#include <string>

#include "base/station.hpp"

namespace no2avk {

using AlbedoClimatology = std::array<double, 12>;  // January first

// Map axes: latitudes -89.5..89.5 (south to north), longitudes -179.5..179.5
// (west to east), both in steps of 1 degree.
struct AlbedoMapGrid {
  std::array<double, 180> latitudes;
  std::array<double, 360> longitudes;
};
AlbedoMapGrid BuildAlbedoMapGrid();

// 380 nm below 450 nm, 494 nm from 450 nm on.
int AlbedoBand(double wavelength);
std::string AlbedoMapFileName(int month, int band);

// Reads the map of one month (1..12) of the band from `directory` ("" for
// the current one) and reduces it to the clamped station position:
// bilinear, latitude first (every column to the station latitude, then along
// longitude).
double LoadStationAlbedo(int month, int band, Station station, const std::string& directory);

}  // namespace no2avk
