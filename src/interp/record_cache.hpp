#pragma once
// Within a run a measurement's kernel and profile depend only on its table
// pair and its clamped day number (the albedo is the parameter value or the
// climatology value of the day's month), so there are at most 2 x 335
// different ones, whatever the length of the series. The run first marks
// the entries its measurements need, then has them computed (on several
// threads) and formatted once, then copies their text into every record.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "interp/station_chain.hpp"
#include "output/result_records.hpp"
#include "tables/albedo_climatology.hpp"

namespace no2avk {

class RecordCache {
 public:
  using EntryIndex = std::uint16_t;
  static constexpr int FirstDay = 15;
  static constexpr int DayCount = 349 - 15 + 1;

  RecordCache(StationChain& chain, std::int32_t albedoMode, double albedo,
              const AlbedoClimatology& climatology);

  // The entry of a pair and a clamped day number (15..349), marked needed.
  EntryIndex Need(TablePair pair, double dayNumber);
  // Computes and formats every needed entry that is not yet filled.
  void Fill();

  struct Fields {
    std::string_view kernel;  // LayerFieldsLength characters
    std::string_view profile;
  };
  // A filled entry.
  Fields At(EntryIndex index) const;

 private:
  struct Entry {
    bool needed = false;
    bool filled = false;
    std::array<char, LayerFieldsLength> kernel;
    std::array<char, LayerFieldsLength> profile;
  };
  double AlbedoOfDay(double dayNumber) const;

  StationChain& chain_;
  std::int32_t albedoMode_;
  double albedo_;
  AlbedoClimatology climatology_;
  std::vector<Entry> entries_;  // [pair][day - 15]
};

}  // namespace no2avk
