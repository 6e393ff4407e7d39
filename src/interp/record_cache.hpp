#pragma once
// Within a run a measurement's kernel and profile depend only on its table
// pair and its clamped day number (the albedo is the parameter value or the
// climatology value of the day's month), so there are at most 2 x 335
// different ones, whatever the length of the series. The run first marks
// the entries its measurements need, then has each of them computed once
// (on several threads) and keeps what it needs of them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "interp/station_chain.hpp"
#include "tables/albedo_climatology.hpp"

namespace no2avk {

class RecordCache {
 public:
  using EntryIndex = std::uint16_t;
  static constexpr int FirstDay = 15;
  static constexpr int DayCount = 349 - 15 + 1;
  static constexpr std::size_t EntryCount = 2 * DayCount;  // [pair][day - 15]

  RecordCache(StationChain& chain, std::int32_t albedoMode, double albedo,
              const AlbedoClimatology& climatology);

  // The entry of a pair and a clamped day number (15..349), marked needed.
  EntryIndex Need(TablePair pair, double dayNumber);

  // Computes every needed entry that is not yet filled and hands its values
  // to `keep`, once for each entry; `keep` runs on several threads at once.
  using Keep = std::function<void(EntryIndex entry, const KernelAndProfile& values)>;
  void Fill(const Keep& keep);

 private:
  struct Entry {
    bool needed = false;
    bool filled = false;
  };
  double AlbedoOfDay(double dayNumber) const;

  StationChain& chain_;
  std::int32_t albedoMode_;
  double albedo_;
  AlbedoClimatology climatology_;
  std::vector<Entry> entries_;
};

}  // namespace no2avk
