#include "output/record_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/run_error.hpp"
#include "support/temp_dir.hpp"

namespace no2avk {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Record i: a lead naming it, then fields naming it and the file. The
// fields come from a small pool, as the memoised entries of a run do.
std::string LeadOf(std::size_t i) {
  char lead[RecordLeadLength + 1];
  std::snprintf(lead, sizeof lead, "%-*zu", static_cast<int>(RecordLeadLength), i);
  return lead;
}

std::string FieldsOf(ResultFiles::Which which, std::size_t i) {
  std::string fields = (which == ResultFiles::Which::Kernel ? "K" : "P") + std::to_string(i % 97);
  fields.resize(LayerFieldsLength, '.');
  return fields;
}

struct PatternSource {
  std::vector<std::string> kernel, profile;
  PatternSource() {
    for (std::size_t k = 0; k < 97; ++k) {
      kernel.push_back(FieldsOf(ResultFiles::Which::Kernel, k));
      profile.push_back(FieldsOf(ResultFiles::Which::Profile, k));
    }
  }
  RecordSource Source() const {
    return {[](std::size_t i, char* out) { LeadOf(i).copy(out, RecordLeadLength); },
            [this](ResultFiles::Which which, std::size_t i) -> std::string_view {
              return which == ResultFiles::Which::Kernel ? kernel[i % 97] : profile[i % 97];
            }};
  }
};

std::string ExpectedFile(const std::string& header, ResultFiles::Which which, std::size_t count) {
  std::string text = header;
  for (std::size_t i = 0; i < count; ++i) text += LeadOf(i) + FieldsOf(which, i) + "\r\n";
  return text;
}

ResultHeader SomeStation() { return {43.93, 5.71, 440.0, 1}; }

TEST(RecordSlices, EveryRecordAtItsPlaceInBothFiles) {
  const std::size_t S = RecordsPerSlice;
  // Counts around slice boundaries, on one thread, two and more threads than slices.
  const struct {
    std::size_t count;
    unsigned threads;
  } cases[] = {{0, 2}, {1, 2}, {S - 1, 1}, {S, 2}, {S + 1, 2}, {3 * S + 7, 1},
               {3 * S + 7, 2}, {3 * S + 7, 8}, {20 * S, 3}};
  const PatternSource pattern;
  for (const auto& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + ", threads " + std::to_string(c.threads));
    TempDir dir;
    const ResultHeader station = SomeStation();
    ResultFiles files(station, dir.prefix());
    WriteRecordSlices(files, c.count, pattern.Source(), c.threads);
    files.Close();
    EXPECT_EQ(ReadFile(dir / KernelFileName),
              ExpectedFile(KernelFileHeader(station), ResultFiles::Which::Kernel, c.count));
    EXPECT_EQ(ReadFile(dir / ProfileFileName),
              ExpectedFile(ProfileFileHeader(station), ResultFiles::Which::Profile, c.count));
  }
}

// A slice whose lines fail stops the slices after it, and the failure
// reported is always that of the earliest failing slice, kernel lines
// before profile lines.
TEST(RecordSlices, EarliestFailureReportedAndLaterSlicesNotBegun) {
  const std::size_t slices = 200;
  const std::size_t count = slices * RecordsPerSlice;
  const PatternSource pattern;
  const auto K = ResultFiles::Which::Kernel;
  const auto P = ResultFiles::Which::Profile;
  const struct {
    std::vector<std::pair<std::size_t, ResultFiles::Which>> failing;  // slice and file
    std::string reported;
  } cases[] = {
      {{{0, K}}, "slice 0 K"},
      {{{0, P}}, "slice 0 P"},
      {{{3, P}, {3, K}}, "slice 3 K"},
      {{{9, P}, {40, K}, {8, P}}, "slice 8 P"},
      {{{150, K}, {41, P}, {199, P}}, "slice 41 P"},
  };
  for (const auto& c : cases) {
    const std::size_t earliest = std::stoul(c.reported.substr(6));
    for (const unsigned threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(c.reported + ", threads " + std::to_string(threads));
      TempDir dir;
      ResultFiles files(SomeStation(), dir.prefix());
      std::atomic<std::size_t> begunAfterFailure{0};
      RecordSource source = pattern.Source();
      const RecordSource plain = source;
      source.lead = [&](std::size_t i, char* out) {
        if (i % RecordsPerSlice == 0 && i / RecordsPerSlice > earliest) {
          ++begunAfterFailure;
          // Slow later slices leave the failing one time to stop them.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        plain.lead(i, out);
      };
      source.layers = [&](ResultFiles::Which which, std::size_t i) {
        for (const auto& [slice, file] : c.failing)
          if (i == slice * RecordsPerSlice && which == file)
            throw OutputError("slice " + std::to_string(slice) + (file == K ? " K" : " P"));
        return plain.layers(which, i);
      };
      try {
        WriteRecordSlices(files, count, source, threads);
        ADD_FAILURE() << "no failure reported";
      } catch (const RunError& error) {
        EXPECT_EQ(error.what(), c.reported);
        EXPECT_EQ(error.status(), ExitOutputError);
      }
      // Alone, the writer begins nothing after the failing slice; with
      // others, only the slices they had taken before it failed.
      const std::size_t later = slices - 1 - earliest;
      if (threads == 1)
        EXPECT_EQ(begunAfterFailure.load(), 0u);
      else
        EXPECT_LT(begunAfterFailure.load(), later / 4);
    }
  }
}

}  // namespace
}  // namespace no2avk
