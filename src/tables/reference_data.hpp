#pragma once
// Everything a run reads once before its first measurement: the four look-up
// tables and the twelve albedo maps of the band, read side by side. A
// failure is reported as if the files were read one after the other: the
// tables in their order, then the maps month by month.
#include <memory>
#include <string>

#include "tables/albedo_climatology.hpp"
#include "tables/lookup_table.hpp"

namespace no2avk {

struct ReferenceData {
  LookupTables tables;
  AlbedoClimatology climatology{};
};

// station: clamped to the area the maps cover.
std::unique_ptr<ReferenceData> LoadReferenceData(double wavelength, Station station,
                                                 const std::string& directory = "");

}  // namespace no2avk
