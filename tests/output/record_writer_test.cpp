#include "output/record_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "main/run_error.hpp"
#include "support/temp_dir.hpp"

namespace no2avk {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Record line i of a file: its number and the file's letter, then dots.
void PatternLine(char* out, char letter, std::size_t i) {
  std::memset(out, '.', RecordLength);
  std::snprintf(out, RecordLength, "%c%zu", letter, i);
  out[std::strlen(out)] = '.';
  out[RecordLength] = '\r';
  out[RecordLength + 1] = '\n';
}

char LetterOf(ResultFiles::Which which) { return which == ResultFiles::Which::Kernel ? 'K' : 'P'; }

void FormatPattern(ResultFiles::Which which, std::size_t first, std::size_t last, char* out) {
  for (std::size_t i = first; i < last; ++i, out += RecordLineLength)
    PatternLine(out, LetterOf(which), i);
}

std::string ExpectedFile(const std::string& header, char letter, std::size_t count) {
  std::string text = header;
  std::vector<char> line(RecordLineLength);
  for (std::size_t i = 0; i < count; ++i) {
    PatternLine(line.data(), letter, i);
    text.append(line.data(), line.size());
  }
  return text;
}

RunParameters SomeStation() {
  RunParameters p;
  p.wavelength = 440.0;
  p.latitudeAsRead = 43.93;
  p.longitudeAsRead = 5.71;
  p.profileUnit = 1;
  return p;
}

TEST(RecordSlices, EveryRecordAtItsPlaceInBothFiles) {
  const std::size_t S = RecordsPerSlice;
  // Counts around slice boundaries, on one thread, two and more threads than slices.
  const struct {
    std::size_t count;
    unsigned threads;
  } cases[] = {{0, 2}, {1, 2}, {S - 1, 1}, {S, 2}, {S + 1, 2}, {3 * S + 7, 1},
               {3 * S + 7, 2}, {3 * S + 7, 8}, {20 * S, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + ", threads " + std::to_string(c.threads));
    TempDir dir;
    const RunParameters station = SomeStation();
    ResultFiles files(station, dir.prefix());
    WriteRecordSlices(files, c.count, FormatPattern, c.threads);
    files.Close();
    EXPECT_EQ(ReadFile(dir / KernelFileName), ExpectedFile(KernelFileHeader(station), 'K', c.count));
    EXPECT_EQ(ReadFile(dir / ProfileFileName),
              ExpectedFile(ProfileFileHeader(station), 'P', c.count));
  }
}

// A slice whose write fails stops the slices after it, and the failure
// reported is always that of the earliest failing slice.
TEST(RecordSlices, EarliestFailureReportedAndLaterSlicesNotBegun) {
  const std::size_t slices = 200;
  const std::size_t count = slices * RecordsPerSlice;
  const struct {
    std::vector<std::size_t> failingJobs;  // 2 x slice, + 1 for the profile file
    std::size_t earliest;
  } cases[] = {
      {{0}, 0},
      {{7}, 7},
      {{9, 8}, 8},
      {{150, 41, 399}, 41},
  };
  for (const auto& c : cases) {
    for (const unsigned threads : {1u, 2u, 8u}) {
      const std::string reported = "job " + std::to_string(c.earliest);
      SCOPED_TRACE(reported + ", threads " + std::to_string(threads));
      TempDir dir;
      ResultFiles files(SomeStation(), dir.prefix());
      std::atomic<std::size_t> begunAfterFailure{0};
      const auto format = [&](ResultFiles::Which which, std::size_t first, std::size_t,
                              char* out) {
        const std::size_t job = first / RecordsPerSlice * 2 + (which == ResultFiles::Which::Profile);
        if (job > c.earliest) {
          ++begunAfterFailure;
          // Slow later slices leave the failing one time to stop them.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        for (const std::size_t failing : c.failingJobs)
          if (job == failing) throw OutputError("job " + std::to_string(job));
        std::memset(out, 'x', RecordsPerSlice * RecordLineLength);
      };
      try {
        WriteRecordSlices(files, count, format, threads);
        ADD_FAILURE() << "no failure reported";
      } catch (const RunError& error) {
        EXPECT_EQ(error.what(), reported);
        EXPECT_EQ(error.status(), ExitOutputError);
      }
      // Alone, the writer begins nothing after the failing slice; with
      // others, only the slices they had taken before it failed.
      const std::size_t later = 2 * slices - 1 - c.earliest;
      if (threads == 1)
        EXPECT_EQ(begunAfterFailure.load(), 0u);
      else
        EXPECT_LT(begunAfterFailure.load(), later / 4);
    }
  }
}

}  // namespace
}  // namespace no2avk
