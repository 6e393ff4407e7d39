/*
 * Shares one computation among the measurements that have the same table pair and whole day. Need
 * marks an entry and returns its index; Fill gathers the marked, unfilled entries, lets the chain
 * prepare their albedos and interpolates them in parallel. The entries hold only flags, so the
 * values live on only if the caller's callback stores them.
 */
#include "interp/record_cache.hpp"

#include <stdexcept>

#include "base/parallel_for.hpp"
#include "interp/albedo_selection.hpp"

namespace no2avk {
namespace {

TablePair PairOf(std::size_t index) {
  return index >= static_cast<std::size_t>(RecordCache::DayCount) ? TablePair::Sunset
                                                                  : TablePair::Sunrise;
}

double DayOf(std::size_t index) {
  return static_cast<double>(RecordCache::FirstDay +
                             static_cast<int>(index % RecordCache::DayCount));
}

}  // namespace

RecordCache::RecordCache(StationChain& chain, std::int32_t albedoMode, double albedo,
                         const AlbedoClimatology& climatology)
    : chain_(chain),
      albedoMode_(albedoMode),
      albedo_(albedo),
      climatology_(climatology),
      entries_(EntryCount) {}

double RecordCache::AlbedoOfDay(double dayNumber) const {
  return SelectMonthlyAlbedo(dayNumber, albedoMode_, climatology_, albedo_);
}

RecordCache::EntryIndex RecordCache::Need(TablePair pair, double dayNumber) {
  // The fraction is dropped: 100.7 shares the entry of day 100, which for sunset is 335 + 85 =
  // 420.
  const int day = static_cast<int>(dayNumber);
  if (day < FirstDay || day >= FirstDay + DayCount)
    throw std::out_of_range("day number outside the mid-month days");
  const auto index =
      static_cast<EntryIndex>((pair == TablePair::Sunset ? DayCount : 0) + (day - FirstDay));
  entries_[index].needed = true;
  return index;
}

void RecordCache::Fill(const Keep& keep) {
  std::vector<std::size_t> missing;
  std::vector<StationChain::PairAtAlbedo> needed;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].needed && !entries_[i].filled) {
      missing.push_back(i);
      needed.push_back({PairOf(i), AlbedoOfDay(DayOf(i))});
    }
  // Prepare changes the chain's column list, so it has to finish before the threads below search
  // that list.
  chain_.Prepare(needed);
  ParallelFor(missing.size(), [&](std::size_t k) {
    const std::size_t i = missing[k];
    KernelAndProfile values;
    chain_.Interpolate(needed[k].pair, needed[k].albedo, DayOf(i), values);
    keep(static_cast<EntryIndex>(i), values);
  });
  // Flagged only after the parallel loop, so an entry still being computed does not count as
  // filled.
  for (std::size_t i : missing) entries_[i].filled = true;
}

}  // namespace no2avk
