// The time-series loader on fuzzed file contents. A second read with a
// capacity of two must give the first two measurements of the full read,
// and a read in parts of a few bytes the same measurements or the same
// error as a read in one piece.
#include <cmath>
#include <cstdio>
#include <string>

#include "base/run_error.hpp"
#include "fuzz_support.hpp"
#include "main/measurement_series.hpp"

using fuzzsupport::Require;

// The warnings of inputs that end inside a measurement go nowhere.
std::FILE* g_warnings = nullptr;

namespace {

void CheckSeries(const no2avk::MeasurementSeries& s) {
  Require(s.year.size() == s.count && s.fractionalDay.size() == s.count &&
              s.dayNumber.size() == s.count && s.utHour.size() == s.count,
          "series arrays of another length than the count");
  for (std::size_t i = 0; i < s.count; ++i) {
    const double d = s.fractionalDay[i];
    Require(std::isfinite(s.year[i]) && std::fabs(d) < 2147483648.0,
            "a measurement outside the numbers the run can take");
    Require(s.dayNumber[i] == std::trunc(d), "a day number that is not the whole day");
    Require(std::fabs(s.utHour[i]) < 24.0, "a universal time beyond one day");
  }
}

// The measurements of a read, or its error message.
struct Outcome {
  no2avk::MeasurementSeries series;
  std::string error;
};

Outcome ReadOutcome(const std::string& path, std::size_t capacity, std::size_t partBytes) {
  Outcome outcome;
  try {
    outcome.series = no2avk::ReadMeasurementSeries(path, g_warnings, capacity, partBytes);
  } catch (const no2avk::RunError& e) {
    outcome.error = e.what();
  }
  return outcome;
}

void CheckReadInParts(const std::string& path, std::string_view contents) {
  if (contents.empty()) return;
  const std::size_t partBytes = static_cast<unsigned char>(contents[0]) % 16 + 1;
  const std::size_t capacity = contents.size() % 5 == 0 ? 3 : no2avk::SeriesCapacity;
  const Outcome whole = ReadOutcome(path, capacity, contents.size());
  const Outcome parts = ReadOutcome(path, capacity, partBytes);
  Require(parts.error == whole.error, "a read in parts with another error");
  Require(parts.series.count == whole.series.count, "a read in parts with another count");
  for (std::size_t i = 0; i < whole.series.count; ++i)
    Require(parts.series.year[i] == whole.series.year[i] &&
                parts.series.fractionalDay[i] == whole.series.fractionalDay[i] &&
                parts.series.dayNumber[i] == whole.series.dayNumber[i] &&
                parts.series.utHour[i] == whole.series.utHour[i],
            "a read in parts with other measurements");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SaveReportFd();
  g_warnings = std::fopen("/dev/null", "w");
  fuzzsupport::Require(g_warnings != nullptr, "cannot open /dev/null for the warnings");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzsupport::ProcessDir() + "/no2_series.dat";
  fuzzsupport::WriteInput(path, data, size);
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  fuzzsupport::ExpectLoadOrInputError(path, contents, [&] {
    const no2avk::MeasurementSeries full = no2avk::ReadMeasurementSeries(path, g_warnings);
    CheckSeries(full);
    const no2avk::MeasurementSeries head = no2avk::ReadMeasurementSeries(path, g_warnings, 2);
    CheckSeries(head);
    Require(head.count == std::min<std::size_t>(full.count, 2),
            "a capacity-limited read with another count");
    for (std::size_t i = 0; i < head.count; ++i)
      Require(head.year[i] == full.year[i] && head.fractionalDay[i] == full.fractionalDay[i],
              "a capacity-limited read with other measurements");
  });
  CheckReadInParts(path, contents);
  return 0;
}
