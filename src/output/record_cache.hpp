#pragma once
// Within a run a measurement's kernel and profile depend only on its table
// pair and its clamped day number (the albedo is the parameter value or the
// climatology value of the day's month), so there are at most 2 x 335
// different ones, whatever the length of the series. Each is computed when
// first needed and kept with its formatted layer fields.
#include <array>
#include <string_view>
#include <vector>

#include "interp/station_chain.hpp"
#include "output/result_records.hpp"
#include "tables/albedo_climatology.hpp"

namespace no2avk {

class RecordCache {
 public:
  RecordCache(StationChain& chain, std::int32_t albedoMode, double albedo,
              const AlbedoClimatology& climatology);

  struct Fields {
    std::string_view kernel;   // LayerFieldsLength characters
    std::string_view profile;
  };
  // dayNumber: clamped to 15..349.
  Fields Get(TablePair pair, double dayNumber);

 private:
  static constexpr int FirstDay = 15;
  static constexpr int DayCount = 349 - 15 + 1;
  struct Entry {
    bool filled = false;
    std::array<char, LayerFieldsLength> kernel;
    std::array<char, LayerFieldsLength> profile;
  };

  StationChain& chain_;
  std::int32_t albedoMode_;
  double albedo_;
  AlbedoClimatology climatology_;
  std::vector<Entry> entries_;  // [pair][day - 15]
};

}  // namespace no2avk
