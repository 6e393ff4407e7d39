// The real executable on time series whose numbers can hardly be times of
// a year: a one-column series of day counts read in pairs, swapped columns,
// days beyond the year or before it, years outside 1900..2100 or not whole.
// The run warns once, naming the line where the first such measurement's
// year starts and how many there are, and otherwise runs as on any series:
// status 0, the result files and the progress lines those values give.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "reference/reference_run.hpp"
#include "support/failure_cases.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string Layout =
    "; the series holds the year, then the fractional day of the year from 1.0 = 1 January "
    "00:00 UT\n";
const std::string Condition =
    "year that is not a whole number from 1900 to 2100 or a fractional day outside 1 to 367";

std::string WarningOfOne(int line) {
  return "no2avk: warning: no2_series.dat:" + std::to_string(line) +
         ": the measurement on this line has a " + Condition + Layout;
}

std::string WarningOfMany(int line, int count) {
  return "no2avk: warning: no2_series.dat:" + std::to_string(line) + ": " +
         std::to_string(count) + " measurements, the first on this line, have a " + Condition +
         Layout;
}

TEST(ImplausibleTimes, OneWarningAndTheResultsOfTheValuesAsRead) {
  TempDir example;
  testsupport::MakeExample380(example.path(), "--measurements 1");
  const std::string parameters = testsupport::ReplaceLine(
      ReadFile(example / "input_file_no2_avk.dat"), 16, "1    show progress");
  struct Case {
    const char* what;
    std::string series, err;
  };
  const Case cases[] = {
      {"a one-column MJD2000 series, read in pairs across lines",
       "5479.30415\n5479.65635\n5480.29871\n5480.66012\n", WarningOfMany(1, 2)},
      {"columns swapped", "2015 100.5\n0.30415 2015\n2015 101.5\n", WarningOfOne(2)},
      {"a day beyond the year", "2015 400.5\n", WarningOfOne(1)},
      {"a negative day", "2015 100.5\n2015 200.25\n2015 -3.2\n", WarningOfOne(3)},
      {"a day just below 1 January 00:00", "2015 0.99\n", WarningOfOne(1)},
      {"a year before 1900", "1850 10.5\n", WarningOfOne(1)},
      {"a year after 2100", "2015 10.5\n2101 10.5\n", WarningOfOne(2)},
      {"a year that is not whole", "2015.5 10.5\n", WarningOfOne(1)},
      {"the year's line, where its day is on a later one", "2015 100.5\n\n1850\n\n10.5\n",
       WarningOfOne(3)},
      {"a lone year after them: both warnings, in the order of their lines",
       "1850 10.5\n2015 400\n2015 20\n2016\n",
       WarningOfMany(1, 2) +
           "no2avk: warning: no2_series.dat:4: the last measurement has a year but no "
           "fractional day; it is dropped\n"},
      {"the bounds themselves: no warning", "1900 1.0\n2100 367\n2013 100.75\n2016 366.99\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, asRead;
    for (const fs::path& at : {dir.path(), asRead.path()}) {
      testsupport::CopyFiles(example.path(), at);
      WriteFile(at / "input_file_no2_avk.dat", parameters);
      WriteFile(at / "no2_series.dat", c.series);
    }
    const auto result = testsupport::RunTool(dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.err);

    // The literal chain on the same values, in this process: the same
    // records, the same progress lines, the same warning.
    std::FILE* console = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    ASSERT_EQ(no2avk::RunWithReferenceChain(asRead.prefix(), {console, errors}), 0);
    EXPECT_EQ(result.out, testsupport::ReadStream(console));
    // There the file is named by its path.
    std::string errInDirectory = c.err;
    for (std::size_t at = 0; (at = errInDirectory.find("no2_series.dat", at)) != std::string::npos;
         at += asRead.prefix().size() + 1)
      errInDirectory.insert(at, asRead.prefix());
    EXPECT_EQ(testsupport::ReadStream(errors), errInDirectory);
    std::fclose(console);
    std::fclose(errors);
    EXPECT_NE(result.out, "");
    for (const char* name : {testsupport::KernelResult, testsupport::ProfileResult})
      EXPECT_EQ(ReadFile(dir / name), ReadFile(asRead / name)) << name;
  }
}

}  // namespace
