#include "main/measurement_series.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "base/run_error.hpp"
#include "support/temp_dir.hpp"

namespace no2avk {
namespace {

using testsupport::TempDir;

// The series of `text`, with the warnings it gave.
struct Outcome {
  MeasurementSeries series;
  std::string warnings;
};

Outcome ReadWithWarnings(const TempDir& dir, const std::string& text) {
  testsupport::WriteFile(dir / "s.dat", text);
  std::FILE* warnings = std::tmpfile();
  Outcome outcome{ReadMeasurementSeries((dir / "s.dat").string(), warnings), ""};
  // A tmpfile stream is deleted when it is closed, so its text has to be taken out first.
  outcome.warnings = testsupport::ReadStream(warnings);
  std::fclose(warnings);
  return outcome;
}

MeasurementSeries Read(const TempDir& dir, const std::string& text) {
  return ReadWithWarnings(dir, text).series;
}

// A record takes its first two numbers and then drops the rest of the line on which the second one
// stood. In "2013 1 2015 7" the pair 2015 and 7 is therefore lost, and the next record starts with
// 2016.
TEST(MeasurementSeries, RecordLayouts) {
  TempDir dir;
  struct Case {
    const char* text;
    std::size_t count;
    double lastYear, lastDay;
  } cases[] = {
      {"", 0, 0, 0},
      {"\n  \n\t\r\n", 0, 0, 0},
      {"2013 100.75\n", 1, 2013, 100.75},
      {"2013 100.75", 1, 2013, 100.75},
      {"2013\n100.75\n2014 5\n", 2, 2014, 5},           // year and day on two lines
      {"2013\n\n  \n100.75\n", 1, 2013, 100.75},         // blank lines in between
      {"2013 1 2015 7\n2016 9\n", 2, 2016, 9},          // a third number is ignored
      {"2013,1.5\r\n2014,2.5\r\n", 2, 2014, 2.5},
      {"2013 1.5\n2014\n", 1, 2013, 1.5},               // a lone last year is dropped
      {"2.013D3 3.2E1\n", 1, 2013, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const MeasurementSeries s = Read(dir, c.text);
    ASSERT_EQ(s.count, c.count);
    // An empty series has no last element, and count - 1 would wrap around to a huge index.
    if (c.count == 0) continue;
    EXPECT_EQ(s.year[c.count - 1], c.lastYear);
    EXPECT_EQ(s.fractionalDay[c.count - 1], c.lastDay);
  }
}

// The day number is the fractional day cut towards zero, and the hour is the remainder times 24.
// So 100.75 gives day 100 and 0.75 * 24 = 18 h, while -0.5 gives day 0 and -12 h, not day -1 and
// 12 h. The fractions used are exact in binary, which permits EXPECT_EQ.
TEST(MeasurementSeries, DayNumberAndUniversalTime) {
  TempDir dir;
  const MeasurementSeries s = Read(dir, "2013 100.75\n2013 45\n2013 15.5\n2013 32.25\n2013 -0.5\n");
  const double dayNumber[] = {100, 45, 15, 32, 0};
  const double utHour[] = {18, 0, 12, 6, -12};
  ASSERT_EQ(s.count, 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.dayNumber[i], dayNumber[i]) << i;
    EXPECT_EQ(s.utHour[i], utHour[i]) << i;
  }
}

TEST(MeasurementSeries, FullCapacityStopsReadingWithAWarning) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 500000; ++i) text += "2013 100.5\n";
  text += "2014 7.25\n";
  const auto [s, warning] = ReadWithWarnings(dir, text);
  EXPECT_EQ(s.count, 500000u);
  EXPECT_EQ(s.year.back(), 2013.0);
  EXPECT_EQ(warning, "no2avk: warning: " + (dir / "s.dat").string() +
                         ":500000: more than 500000 measurements; nothing after this line was "
                         "read\n");
}

TEST(MeasurementSeries, LoneLastYearIsDroppedWithAWarning) {
  TempDir dir;
  const auto [s, warning] = ReadWithWarnings(dir, "2013 1.5\n\n2014\n");
  EXPECT_EQ(s.count, 1u);
  EXPECT_EQ(warning,
            "no2avk: warning: " + (dir / "s.dat").string() +
                ":3: the last measurement has a year but no fractional day; it is dropped\n");
}

// The limit on the day holds for its magnitude, so -2147483648 is refused although a 32-bit
// integer could hold it. An infinity is already refused as not being a number.
TEST(MeasurementSeries, UnreadableRecordsAreErrors) {
  TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"2013 1.5\n2013 x\n", ":2: expected a number (fractional day), found \"x\""},
      {"year day\n", ":1: expected a number (year), found \"year\""},
      {"2013 1e12\n", ":1: expected a fractional day below 2147483648 in magnitude, found \"1e12\""},
      {"2013 -2147483648\n",
       ":1: expected a fractional day below 2147483648 in magnitude, found \"-2147483648\""},
      {"2013 inf\n", ":1: expected a number (fractional day), found \"inf\""},
  };
  for (const auto& [text, message] : cases) {
    try {
      Read(dir, text);
      ADD_FAILURE() << "no error for " << text;
    } catch (const RunError& e) {
      EXPECT_EQ(e.what(), (dir / "s.dat").string() + message);
    }
  }
  // The largest day number that passes: the fraction is cut off before the value reaches
  // 2147483648.
  EXPECT_EQ(Read(dir, "2013 2147483647.5\n").dayNumber[0], 2147483647.0);
}

// What a read leaves: the values, the warning lines, the error message.
struct ReadOutcome {
  std::vector<double> year, fractionalDay, dayNumber, utHour;
  std::string warnings, error;
};

// When the read throws, the columns stay empty and the error text is set, so failed reads compare
// by message and warnings.
ReadOutcome ReadWith(const std::string& path, std::size_t capacity, std::size_t partBytes) {
  ReadOutcome outcome;
  std::FILE* warnings = std::tmpfile();
  try {
    const MeasurementSeries s = ReadMeasurementSeries(path, warnings, capacity, partBytes);
    EXPECT_EQ(s.count, s.year.size());
    outcome = {s.year, s.fractionalDay, s.dayNumber, s.utHour, "", ""};
  } catch (const RunError& e) {
    outcome.error = e.what();
  }
  // The assignment after a successful read sets the warnings to an empty string, so they must be
  // collected after it. Here they are also kept when the read threw.
  outcome.warnings = testsupport::ReadStream(warnings);
  std::fclose(warnings);
  return outcome;
}

// A long series is read in parts side by side: cut anywhere, the parts give
// the measurements, warnings and first error of a read from the top.
TEST(MeasurementSeries, ReadInPartsAsFromTheTop) {
  TempDir dir;
  std::string many;
  for (int i = 0; i < 40; ++i) many += "2013 " + std::to_string(1 + i * 0.25) + "\n";
  const std::string cases[] = {
      many,
      "2013\n1.5\n2013\n\n2.5 9\n2014 3\n2014\n\n\n4.75\n",  // reads over several lines
      "2013,1.5\r\n\r\n\r\n2013 , 2.5\r\n 2014\t3\r\n2015 4",  // CR LF, no last line end
      many + "2013 x\n" + many + "2013 y\n",                  // the first error counts
      "2013 1.5\n2013 1e999\n2013 1\n2013 3e9\n",
      "2013 1.5\n2013 2.5 / 7\n2013 3/\n2013 4\n",             // slashes end a token
      "2013 1.5\n2013\n3e9\n",
      many + "\n2014\n\n",                                      // a lone last year
      "2013 1.5\n2013 2.000000000000000000000000000001\n2013 3\n",
      many + "\n\n  \n",
      "2013 1.5\r2013 2.5\r2013 x\r",                        // CR-only line ends
  };
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    testsupport::WriteFile(dir / "s.dat", cases[c]);
    const std::string path = (dir / "s.dat").string();
    for (const std::size_t capacity : {std::size_t{500000}, std::size_t{3}, std::size_t{40}}) {
      const ReadOutcome whole = ReadWith(path, capacity, cases[c].size());
      for (const std::size_t partBytes : {1, 2, 3, 5, 8, 13, 21, 100}) {
        SCOPED_TRACE("case " + std::to_string(c) + ", capacity " + std::to_string(capacity) +
                     ", parts of " + std::to_string(partBytes));
        const ReadOutcome parts = ReadWith(path, capacity, partBytes);
        EXPECT_EQ(parts.error, whole.error);
        EXPECT_EQ(parts.warnings, whole.warnings);
        EXPECT_EQ(parts.year, whole.year);
        EXPECT_EQ(parts.fractionalDay, whole.fractionalDay);
        EXPECT_EQ(parts.dayNumber, whole.dayNumber);
        EXPECT_EQ(parts.utHour, whole.utHour);
      }
    }
  }
  // The cases reach every outcome the parts must reproduce.
  testsupport::WriteFile(dir / "s.dat", cases[3]);
  EXPECT_EQ(ReadWith((dir / "s.dat").string(), 500000, 7).error,
            (dir / "s.dat").string() + ":41: expected a number (fractional day), found \"x\"");
  testsupport::WriteFile(dir / "s.dat", cases[7]);
  EXPECT_NE(ReadWith((dir / "s.dat").string(), 500000, 7).warnings, "");
  EXPECT_NE(ReadWith((dir / "s.dat").string(), 3, 7).warnings, "");
}

// A series of CR-only line ends would read as its first measurement alone:
// it is refused with the one line that names the line ends, and none of the
// warnings its one line would give (a lone year, an implausible time).
TEST(MeasurementSeries, CrOnlyLineEndsAreRefusedWithoutWarnings) {
  TempDir dir;
  const std::string path = (dir / "s.dat").string();
  const std::string crOnly =
      path + ":1: expected LF or CR LF line ends, found CR-only line ends (carriage return "
             "without line feed)";
  const char* const texts[] = {"2013 1.5\r2013 2.5\r", "2013\r", "1850 1.5\r2013 2.5\r",
                               "2013 1.5\r2013 x\r"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    testsupport::WriteFile(path, text);
    for (const std::size_t capacity : {std::size_t{500000}, std::size_t{1}}) {
      const ReadOutcome outcome = ReadWith(path, capacity, 0);
      EXPECT_EQ(outcome.error, crOnly);
      EXPECT_EQ(outcome.warnings, "");
    }
  }
  // The same lines with CR LF line ends read as they should, with their warnings.
  testsupport::WriteFile(path, "1850 1.5\r\n2013 2.5\r\n2013\r\n");
  const ReadOutcome crLf = ReadWith(path, 500000, 0);
  EXPECT_EQ(crLf.error, "");
  EXPECT_EQ(crLf.year, (std::vector<double>{1850, 2013}));
  EXPECT_NE(crLf.warnings.find(path + ":1: the measurement on this line"), std::string::npos);
  EXPECT_NE(crLf.warnings.find(path + ":3: the last measurement has a year"), std::string::npos);
}

}  // namespace
}  // namespace no2avk
