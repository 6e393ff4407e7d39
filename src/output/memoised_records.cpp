#include "output/memoised_records.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/parallel_for.hpp"
#include "interp/albedo_selection.hpp"
#include "interp/record_cache.hpp"
#include "interp/station_chain.hpp"
#include "interp/table_pair.hpp"
#include "numeric/calendar.hpp"
#include "output/record_fields.hpp"
#include "output/record_writer.hpp"

namespace no2avk {
namespace {

// The table pair of a measurement on its clamped day. The equation of time
// depends on the date alone, and consecutive measurements usually share it.
class SolarTimes {
 public:
  explicit SolarTimes(double longitude) : lonw_(-longitude) {}

  TablePair PairOf(double year, double clampedDay, double utHour) {
    if (!(year == year_ && clampedDay == day_)) {
      year_ = year;
      day_ = clampedDay;
      equationOfTime_ = EquationOfTime(JJDAT(clampedDay, year));
    }
    return SelectTablePair(ReduceToDayHours(LocalSolarTime(equationOfTime_, lonw_, utHour)));
  }

 private:
  double lonw_;
  double year_ = std::numeric_limits<double>::quiet_NaN();
  double day_ = std::numeric_limits<double>::quiet_NaN();
  double equationOfTime_ = 0.0;
};

}  // namespace

void WriteMemoisedRecords(const MemoisedRun& run, ResultFiles& files) {
  const MeasurementColumns& m = run.measurements;
  const std::size_t count = m.year.size();
  StationChain chain(run.tables, run.heights, run.station, run.wavelength, run.profileUnit);
  RecordCache cache(chain, run.albedoMode, run.albedo, run.climatology);
  // The table pair of every measurement, in slices side by side: each
  // slice keeps its own equation of time while the date repeats.
  std::vector<TablePair> pairs(count);
  constexpr std::size_t PairSlice = 1 << 14;
  ParallelFor((count + PairSlice - 1) / PairSlice, [&](std::size_t s) {
    SolarTimes solarTimes(run.station.longitude);
    const std::size_t last = std::min(count, (s + 1) * PairSlice);
    for (std::size_t i = s * PairSlice; i < last; ++i)
      pairs[i] = solarTimes.PairOf(m.year[i], ClampDayNumber(m.dayNumber[i]), m.utHour[i]);
  });
  std::vector<RecordCache::EntryIndex> entries(count);
  for (std::size_t i = 0; i < count; ++i)
    entries[i] = cache.Need(pairs[i], ClampDayNumber(m.dayNumber[i]));
  std::vector<TablePair>().swap(pairs);
  RecordFields formatted(RecordCache::EntryCount);
  cache.Fill([&](RecordCache::EntryIndex entry, const KernelAndProfile& values) {
    formatted.Format(entry, values);
  });
  const RecordSource source{
      [&](std::size_t i, char* out) { FormatRecordLead(out, m.year[i], m.fractionalDay[i]); },
      [&](ResultFiles::Which which, std::size_t i) {
        const RecordFields::Fields fields = formatted.At(entries[i]);
        return which == ResultFiles::Which::Kernel ? fields.kernel : fields.profile;
      }};
  WriteRecordSlices(files, count, source);
}

}  // namespace no2avk
