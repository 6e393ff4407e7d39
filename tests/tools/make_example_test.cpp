#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Wraps a text as one shell word. Inside single quotes only the quote itself is special, so it
// closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs the generator and returns its exit status; its output lands in LOG.
int runGenerator(const std::string& arguments, const fs::path& log) {
  // The arguments go into the command as they are, so callers must quote paths themselves. The
  // order of the redirections matters: 2>&1 has to follow the log file, or error messages would
  // miss it. Each run starts the log afresh, and its directory must exist already because the
  // shell opens it before the generator starts.
  std::string command = quoted(NO2AVK_EXAMPLE_EXE) + " " + arguments + " >" + quoted(log.string()) + " 2>&1";
  int status = std::system(command.c_str());
  // The -1 for a command that did not exit normally differs from both statuses the tests expect, 0
  // and 2.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty text, so a missing file shows up in the callers
// as a wrong count of lines.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines without their LF; a last line without LF counts as a line too.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Empty lines in the middle are kept, since the parameter file is checked by position: "a\n\nb"
  // gives three entries. A final LF adds none, so "a\n" gives one.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Splits at white space alone and gives quotes no meaning. A carriage return counts as white space
// and vanishes here, which is why the tables are searched for it separately.
std::vector<std::string> tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string token; in >> token;) out.push_back(token);
  return out;
}

// True only if the whole token is one finite number, so "5x", "nan" and an empty token are
// refused. The value is to be used only after a true result, as "5x" stores 5 before it is
// refused.
bool asNumber(const std::string& token, double& value) {
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  return ec == std::errc{} && end == token.data() + token.size() && std::isfinite(value);
}

// Reading stops at a decimal point, so "1.0" is not an integer here.
bool asInteger(const std::string& token, long& value) {
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  return ec == std::errc{} && end == token.data() + token.size();
}

// On an empty line the result stays NAN, which equals nothing, so the caller's comparison fails
// along with the failure reported here.
double firstNumber(const std::string& line) {
  double value = NAN;
  auto items = tokens(line);
  if (items.empty() || !asNumber(items[0], value)) ADD_FAILURE() << "no number at the start of: " << line;
  return value;
}

// A table as the tool stores it: [a][w][l][m][layer], or empty when the file
// breaks the layout (the failure is already reported).
using Table = std::vector<double>;
// Layers vary fastest, so the 60 values of a curve lie side by side. A step in month moves 60
// places, in latitude 720, in wavelength 12960 and in albedo 77760. Ranges are not checked: layer
// 60 would be the first layer of the next month.
std::size_t at(int a, int w, int l, int m, int z) { return ((((a * 6 + w) * 18 + l) * 12 + m) * 60) + z; }

Table loadTable(const fs::path& path) {
  auto rows = lines(readFile(path));
  // 2808 lines are 2 * 6 * 18 = 216 blocks of one header and 12 records. The count is tested again
  // below with a plain return because the ASSERT macros work only in functions that return void.
  EXPECT_EQ(rows.size(), 2808u) << path;
  if (rows.size() != 2808u) return {};
  Table table(2 * 6 * 18 * 12 * 60);
  std::size_t row = 0;
  for (int a = 0; a < 2; ++a) {
    for (int w = 0; w < 6; ++w) {
      for (int l = 0; l < 18; ++l) {
        // A header that started with a number would still be skipped by the
        // tool, but a record slipping onto a header line would not.
        EXPECT_FALSE(tokens(rows[row]).size() == 62) << path << " line " << row + 1 << " looks like a record";
        ++row;
        for (int m = 0; m < 12; ++m, ++row) {
          auto items = tokens(rows[row]);
          // A record is a label, a month number and 60 values, 62 tokens in all. The early return
          // keeps the indexing below within the line.
          EXPECT_EQ(items.size(), 62u) << path << " line " << row + 1;
          if (items.size() != 62u) return {};
          double unused = 0.0;
          EXPECT_FALSE(asNumber(items[0], unused)) << path << " line " << row + 1 << ": label must not be a number";
          long month = 0;
          EXPECT_TRUE(asInteger(items[1], month) && month == m + 1) << path << " line " << row + 1;
          for (int z = 0; z < 60; ++z) {
            double value = NAN;
            // A value that is not a number is reported, but the table is still returned; only a
            // wrong count of lines or tokens gives an empty one.
            EXPECT_TRUE(asNumber(items[2 + z], value)) << path << " line " << row + 1 << " item " << z + 3;
            table[at(a, w, l, m, z)] = value;
          }
        }
      }
    }
  }
  return table;
}

// The order carries meaning for the loops below: 0 and 1 are kernels, 2 and 3 profiles, and in
// each pair sunrise comes before sunset.
const std::array<const char*, 4> TableNames{"no2_avk_sr.dat", "no2_avk_ss.dat", "no2_prof_sr.dat", "no2_prof_ss.dat"};

// Spells out the 24 names here instead of asking the tool for them, so a change of naming on
// either side shows. The month has two digits: albedo_01_380nm.dat.
std::vector<std::string> albedoMapNames() {
  std::vector<std::string> names;
  for (const char* band : {"380", "494"}) {
    for (int m = 1; m <= 12; ++m) {
      char name[32];
      std::snprintf(name, sizeof name, "albedo_%02d_%snm.dat", m, band);
      names.push_back(name);
    }
  }
  return names;
}

// The Sun seen from the station at one time of a series line, from Meeus's
// low-accuracy solar coordinates and the sidereal time (not the generator's
// equation of time): the zenith angle and the hour angle (negative before
// local noon), in degrees, and the declination.
struct SunSeen {
  double zenith;
  double hourAngle;
  double declination;
};

constexpr double Degree = 3.14159265358979323846 / 180.0;

bool leapYear(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

SunSeen sunSeen(long year, double dayOfYear, double latitude, double longitude) {
  double d = dayOfYear - 1.0 - 0.5;  // days from 2000-01-01 12:00 UT
  for (long y = 2000; y < year; ++y) d += leapYear(y) ? 366 : 365;
  for (long y = year; y < 2000; ++y) d -= leapYear(y) ? 366 : 365;
  double t = d / 36525.0;
  double meanLongitude = 280.46646 + 36000.76983 * t;
  double anomaly = (357.52911 + 35999.05029 * t) * Degree;
  double centre = (1.914602 - 0.004817 * t) * std::sin(anomaly) + 0.019993 * std::sin(2 * anomaly) +
                  0.000289 * std::sin(3 * anomaly);
  double node = (125.04 - 1934.136 * t) * Degree;
  double lambda = (meanLongitude + centre - 0.00569 - 0.00478 * std::sin(node)) * Degree;
  double epsilon = (23.439291 - 0.0130042 * t + 0.00256 * std::cos(node)) * Degree;
  double alpha = std::atan2(std::cos(epsilon) * std::sin(lambda), std::cos(lambda)) / Degree;
  double delta = std::asin(std::sin(epsilon) * std::sin(lambda));
  double sidereal = 280.46061837 + 360.98564736629 * d;
  double hourAngle = std::remainder(sidereal + longitude - alpha, 360.0);
  double phi = latitude * Degree;
  double cosZenith = std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(hourAngle * Degree);
  return {std::acos(std::clamp(cosZenith, -1.0, 1.0)) / Degree, hourAngle, delta / Degree};
}

struct SeriesTime {
  long year;
  double day;
};

// The times of a series file, line by line; every line must be "year day.ddddd", later
// than the one before.
std::vector<SeriesTime> readSeries(const fs::path& file) {
  std::vector<SeriesTime> times;
  for (const std::string& line : lines(readFile(file))) {
    auto items = tokens(line);
    SeriesTime time{};
    EXPECT_TRUE(items.size() == 2 && asInteger(items[0], time.year) && asNumber(items[1], time.day)) << line;
    EXPECT_EQ(items.size() == 2 ? items[1].size() - items[1].find('.') : 0u, 6u) << "five decimals: " << line;
    if (!times.empty()) {
      const SeriesTime& last = times.back();
      EXPECT_TRUE(time.year > last.year || (time.year == last.year && time.day > last.day)) << "not after the line before: " << line;
    }
    times.push_back(time);
  }
  return times;
}

TEST(MakeExample, DefaultDirectoryHoldsEveryInputInTheLayoutTheToolReads) {
  testsupport::TempDir scratch;
  fs::path dir = scratch.path() / "nested" / "work";  // parents do not exist yet
  // The log lies outside the target directory, which does not exist until the generator creates
  // it.
  ASSERT_EQ(runGenerator(quoted(dir.string()), scratch.path() / "log"), 0) << readFile(scratch.path() / "log");
  EXPECT_NE(readFile(scratch.path() / "log").find(dir.string()), std::string::npos);

  std::array<Table, 4> tables;
  for (int t = 0; t < 4; ++t) {
    std::string text = readFile(dir / TableNames[t]);
    EXPECT_EQ(text.find('\r'), std::string::npos) << TableNames[t];
    tables[t] = loadTable(dir / TableNames[t]);
    // Stops the test on a table of the wrong shape, since the range checks below would pass over
    // an empty one without a word.
    ASSERT_FALSE(tables[t].empty()) << TableNames[t];
  }
  for (int t = 0; t < 2; ++t) {
    for (double k : tables[t]) {
      ASSERT_TRUE(k >= 0.0 && k <= 2.5) << TableNames[t] << " kernel value " << k;
    }
  }
  for (int t = 2; t < 4; ++t) {
    for (double n : tables[t]) {
      ASSERT_TRUE(n > 0.0 && n <= 1.0e10) << TableNames[t] << " number density " << n;
    }
  }

  for (const std::string& name : albedoMapNames()) {
    auto rows = lines(readFile(dir / name));
    // A map has one line per degree of longitude and 180 latitude values on each.
    ASSERT_EQ(rows.size(), 360u) << name;
    for (std::size_t j = 0; j < rows.size(); ++j) {
      auto items = tokens(rows[j]);
      ASSERT_EQ(items.size(), 180u) << name << " line " << j + 1;
      for (const std::string& item : items) {
        double value = NAN;
        ASSERT_TRUE(asNumber(item, value) && value > 0.0 && value < 1.0) << name << " line " << j + 1 << ": " << item;
      }
    }
  }

  auto parameters = lines(readFile(dir / "input_file_no2_avk.dat"));
  ASSERT_EQ(parameters.size(), 18u);
  EXPECT_EQ(firstNumber(parameters[3]), 440.0);
  EXPECT_EQ(firstNumber(parameters[5]), 45.5);
  EXPECT_EQ(firstNumber(parameters[7]), 6.0);
  // The switches are compared as text, so "1.0" would not pass for "1", and at() throws on an
  // empty line instead of reading past the end.
  EXPECT_EQ(tokens(parameters[9]).at(0), "1");
  EXPECT_EQ(firstNumber(parameters[11]), 0.05);
  EXPECT_EQ(parameters[13], "no2_series.dat");  // read with a fixed width: nothing may follow the name
  EXPECT_EQ(tokens(parameters[15]).at(0), "0");
  EXPECT_EQ(tokens(parameters[17]).at(0), "1");
  // These ten lines and the eight value lines above make up the 18. None may start with a number,
  // so that a reader one line off meets text and cannot take a wrong value.
  for (int skipped : {0, 1, 2, 4, 6, 8, 10, 12, 14, 16}) {
    double unused = 0.0;
    auto items = tokens(parameters[skipped]);
    EXPECT_TRUE(items.empty() || !asNumber(items[0], unused)) << "free-text line " << skipped + 1;
  }

  // One year of 2013, a sunrise and a sunset measurement per day in time order.
  auto series = lines(readFile(dir / "no2_series.dat"));
  ASSERT_EQ(series.size(), 730u);
  std::map<long, int> perDay;
  double previous = 0.0;
  for (const std::string& line : series) {
    auto items = tokens(line);
    ASSERT_EQ(items.size(), 2u) << line;
    EXPECT_EQ(items[0], "2013");
    double day = NAN;
    ASSERT_TRUE(asNumber(items[1], day)) << line;
    // Counts the point and the digits after it: "12.34567" has 8 characters with the point at
    // position 2, which leaves 6.
    EXPECT_EQ(items[1].size() - items[1].find('.'), 6u) << "five decimals: " << line;
    EXPECT_GT(day, previous) << line;
    previous = day;
    // The whole part is the day of the year, counted from 1, so both measurements of a day fall
    // under one key.
    ++perDay[static_cast<long>(day)];
  }
  ASSERT_EQ(perDay.size(), 365u);
  EXPECT_EQ(perDay.begin()->first, 1);
  EXPECT_EQ(perDay.rbegin()->first, 365);
  for (auto [day, count] : perDay) EXPECT_EQ(count, 2) << "day " << day;
}

TEST(MakeExample, TablesVaryAlongEveryIndexAndSunsetHoldsMoreNo2) {
  testsupport::TempDir scratch;
  ASSERT_EQ(runGenerator(quoted(scratch.path().string()) + " --tables-only", scratch.path() / "log"), 0)
      << readFile(scratch.path() / "log");
  // With --tables-only neither the parameter file nor the series may appear.
  EXPECT_FALSE(fs::exists(scratch.path() / "input_file_no2_avk.dat"));
  EXPECT_FALSE(fs::exists(scratch.path() / "no2_series.dat"));

  std::array<Table, 4> tables;
  for (int t = 0; t < 4; ++t) {
    tables[t] = loadTable(scratch.path() / TableNames[t]);
    ASSERT_FALSE(tables[t].empty());
  }
  // Moving one node along any index must change the 60-layer curve, or an
  // interpolation that confuses two indices would go unnoticed.
  const std::array<int, 4> sizes{2, 6, 18, 12};
  for (int t = 0; t < 4; ++t) {
    for (int dim = 0; dim < 4; ++dim) {
      for (int a = 0; a < 2; ++a)
        for (int w = 0; w < 6; ++w)
          for (int l = 0; l < 18; ++l)
            for (int m = 0; m < 12; ++m) {
              std::array<int, 4> next{a, w, l, m};
              // The last node along an index has no neighbour above it and is skipped, so each
              // pair of neighbours is compared once.
              if (++next[dim] >= sizes[dim]) continue;
              double largest = 0.0, change = 0.0;
              for (int z = 0; z < 60; ++z) {
                double here = tables[t][at(a, w, l, m, z)];
                double there = tables[t][at(next[0], next[1], next[2], next[3], z)];
                largest = std::max(largest, std::fabs(here));
                change = std::max(change, std::fabs(there - here));
              }
              // The limit is relative because kernels are of the order of 1 while number densities
              // may reach 1e10. A kernel curve that peaks at 1.2 must change by more than 0.00012
              // in at least one layer. The strict comparison also fails a curve that is zero
              // throughout.
              ASSERT_GT(change, 1e-4 * largest)
                  << TableNames[t] << " index " << dim << " at a" << a << " w" << w << " l" << l << " m" << m;
            }
    }
  }
  // Sunrise and sunset differ everywhere, with more NO2 in every sunset column.
  for (int a = 0; a < 2; ++a)
    for (int w = 0; w < 6; ++w)
      for (int l = 0; l < 18; ++l)
        for (int m = 0; m < 12; ++m) {
          double sunrise = 0.0, sunset = 0.0, kernelChange = 0.0;
          for (int z = 0; z < 60; ++z) {
            sunrise += tables[2][at(a, w, l, m, z)];
            sunset += tables[3][at(a, w, l, m, z)];
            kernelChange = std::max(kernelChange, std::fabs(tables[1][at(a, w, l, m, z)] - tables[0][at(a, w, l, m, z)]));
          }
          // The plain sum over the layers stands for the column here, which is enough for telling
          // which of the two is larger.
          ASSERT_GT(sunset, sunrise) << "a" << a << " w" << w << " l" << l << " m" << m;
          ASSERT_GT(kernelChange, 1e-3) << "a" << a << " w" << w << " l" << l << " m" << m;
        }

  // The stratospheric kernel peak and the profile maximum lie where the
  // physics puts them.
  for (int a = 0; a < 2; ++a)
    for (int w = 0; w < 6; ++w)
      for (int l = 0; l < 18; ++l)
        for (int m = 0; m < 12; ++m) {
          for (int t = 0; t < 4; ++t) {
            int peak = 0;
            for (int z = 1; z < 60; ++z) {
              // The strict comparison keeps the lowest layer when several share the maximum.
              if (tables[t][at(a, w, l, m, z)] > tables[t][at(a, w, l, m, peak)]) peak = z;
            }
            // Index 19 to 35 means layer centres from 19.5 to 35.5 km, and the range holds for
            // kernels and profiles alike.
            ASSERT_TRUE(peak >= 19 && peak <= 35) << TableNames[t] << " peaks at " << peak + 0.5 << " km";
          }
          ASSERT_LT(tables[0][at(a, w, l, m, 0)], 1.0) << "kernel in the lowest layer";
        }
  // Light reflected by a bright surface passes the lowest layers once more.
  for (int t = 0; t < 2; ++t)
    for (int w = 0; w < 6; ++w)
      for (int l = 0; l < 18; ++l)
        for (int m = 0; m < 12; ++m)
          for (int z = 0; z < 3; ++z) {
            // Albedo node 1 is the bright surface and node 0 the dark one: where the dark kernel
            // is 0.2, the bright one must be above 0.3. Only the three lowest layers are held to
            // this.
            ASSERT_GT(tables[t][at(1, w, l, m, z)], 1.5 * tables[t][at(0, w, l, m, z)])
                << TableNames[t] << " w" << w << " l" << l << " m" << m << " layer " << z + 1;
          }
}

TEST(MakeExample, OptionsReachTheFilesAndTheSeriesRunsOverLeapYears) {
  testsupport::TempDir scratch;
  fs::path dir = scratch.path() / "opt";
  std::string arguments = quoted(dir.string()) +
                          " --measurements 1500 --per-day 2 --start-year 2015 --latitude -33.9 --longitude -150"
                          " --wavelength 494.5 --albedo-mode 0 --albedo 0.3 --profile-unit 0 --show-progress 1"
                          " --series-name abcdefghijklmnopqrstuvwxyz.dat";
  ASSERT_EQ(runGenerator(arguments, scratch.path() / "log"), 0) << readFile(scratch.path() / "log");

  auto parameters = lines(readFile(dir / "input_file_no2_avk.dat"));
  ASSERT_EQ(parameters.size(), 18u);
  EXPECT_EQ(firstNumber(parameters[3]), 494.5);
  EXPECT_EQ(firstNumber(parameters[5]), -33.9);
  EXPECT_EQ(firstNumber(parameters[7]), -150.0);
  EXPECT_EQ(tokens(parameters[9]).at(0), "0");
  EXPECT_EQ(firstNumber(parameters[11]), 0.3);
  EXPECT_EQ(parameters[13], "abcdefghijklmnopqrstuvwxyz.dat");  // exactly 30 characters
  EXPECT_EQ(tokens(parameters[15]).at(0), "1");
  EXPECT_EQ(tokens(parameters[17]).at(0), "0");

  // 2015 has 365 days, 2016 is a leap year, the rest falls in 2017.
  auto series = lines(readFile(dir / "abcdefghijklmnopqrstuvwxyz.dat"));
  ASSERT_EQ(series.size(), 1500u);
  std::map<std::string, int> perYear;
  std::map<std::string, double> lastDay;
  // The station's latitude and longitude reach the series: its twilights
  // at 33.9 S, 150 W, as universal time.
  for (const std::string& line : series) {
    auto items = tokens(line);
    ASSERT_EQ(items.size(), 2u) << line;
    double day = NAN;
    long year = 0;
    ASSERT_TRUE(asNumber(items[1], day) && asInteger(items[0], year)) << line;
    ++perYear[items[0]];
    lastDay[items[0]] = std::max(lastDay[items[0]], day);
    EXPECT_NEAR(sunSeen(year, day, -33.9, -150.0).zenith, 90.0, 0.1) << line;
  }
  EXPECT_EQ(perYear, (std::map<std::string, int>{{"2015", 730}, {"2016", 732}, {"2017", 38}}));
  EXPECT_EQ(static_cast<long>(lastDay["2015"]), 365);
  EXPECT_EQ(static_cast<long>(lastDay["2016"]), 366);
  EXPECT_EQ(static_cast<long>(lastDay["2017"]), 19);
}

// Two a day are the station's sunrise and sunset: the Sun's centre 90
// degrees from the zenith, rising at the one (before local noon, so the tool
// takes the sunrise tables) and setting at the other; the days are long in
// the local summer and short in the winter. Stations on both hemispheres and
// on both sides of the zero meridian, where universal time folds a local
// evening into the next day or a morning into the day before.
TEST(MakeExample, TwoADayAreTheStationsSunriseAndSunset) {
  const struct {
    double latitude, longitude;
    int startYear;
    // The hours from sunrise to sunset (the Sun's centre, no refraction)
    // around the June and the December solstice.
    double juneDayHours[2], decemberDayHours[2];
  } stations[] = {
      {45.5, 6.0, 2013, {15.3, 15.65}, {8.35, 8.7}},
      {-33.9, -150.0, 2015, {9.6, 9.9}, {14.1, 14.4}},
      {60.0, 25.0, 2016, {18.3, 18.65}, {5.35, 5.7}},
      {-20.25, 57.5, 2020, {10.6, 10.95}, {13.05, 13.4}},
      {0.0, 179.9, 2013, {11.85, 12.15}, {11.85, 12.15}},
  };
  for (const auto& station : stations) {
    SCOPED_TRACE("station " + std::to_string(station.latitude) + " " + std::to_string(station.longitude));
    testsupport::TempDir scratch;
    char arguments[160];
    std::snprintf(arguments, sizeof arguments, " --measurements 1462 --latitude %g --longitude %g --start-year %d",
                  station.latitude, station.longitude, station.startYear);
    ASSERT_EQ(runGenerator(quoted(scratch.path().string()) + arguments, scratch.path() / "log"), 0)
        << readFile(scratch.path() / "log");
    auto times = readSeries(scratch.path() / "no2_series.dat");
    ASSERT_EQ(times.size(), 1462u);
    for (std::size_t i = 0; i + 1 < times.size(); i += 2) {
      ASSERT_EQ(std::floor(times[i].day), std::floor(times[i + 1].day)) << "two a day, line " << i + 1;
      int rising = 0;
      for (std::size_t k = i; k < i + 2; ++k) {
        SunSeen sun = sunSeen(times[k].year, times[k].day, station.latitude, station.longitude);
        EXPECT_NEAR(sun.zenith, 90.0, 0.1) << times[k].year << " " << times[k].day;
        rising += sun.hourAngle < 0.0;
        // The hour angle of a sunrise is half the day's light.
        double dayHours = 2.0 * std::fabs(sun.hourAngle) / 15.0;
        double day = times[k].day;
        if (day >= 167 && day < 177) {
          EXPECT_TRUE(dayHours > station.juneDayHours[0] && dayHours < station.juneDayHours[1]) << day << ": " << dayHours << " h";
        }
        if (day >= 350 && day < 360) {
          EXPECT_TRUE(dayHours > station.decemberDayHours[0] && dayHours < station.decemberDayHours[1]) << day << ": " << dayHours << " h";
        }
      }
      EXPECT_EQ(rising, 1) << "one sunrise and one sunset on " << times[i].year << " " << times[i].day;
    }
  }
}

// Where the Sun stays below or above the horizon all day, the two
// measurements keep to the moment it comes nearest to it, local noon in the
// polar night and midnight in the polar day, one just before and one just
// after; on other days they are the sunrise and sunset.
TEST(MakeExample, InPolarNightAndDayTheTwoStayWhereTheSunIsNearestTheHorizon) {
  for (const auto& [latitude, longitude] : {std::pair{78.9, 11.9}, std::pair{-77.85, 166.67}, std::pair{89.5, -100.0}}) {
    SCOPED_TRACE("station " + std::to_string(latitude) + " " + std::to_string(longitude));
    testsupport::TempDir scratch;
    char arguments[160];
    std::snprintf(arguments, sizeof arguments, " --measurements 730 --latitude %g --longitude %g", latitude, longitude);
    ASSERT_EQ(runGenerator(quoted(scratch.path().string()) + arguments, scratch.path() / "log"), 0)
        << readFile(scratch.path() / "log");
    auto times = readSeries(scratch.path() / "no2_series.dat");
    ASSERT_EQ(times.size(), 730u);
    int polarNight = 0, polarDay = 0, twilights = 0;
    for (std::size_t i = 0; i + 1 < times.size(); i += 2) {
      ASSERT_EQ(std::floor(times[i].day), std::floor(times[i + 1].day)) << "two a day, line " << i + 1;
      int rising = 0;
      for (std::size_t k = i; k < i + 2; ++k) {
        SunSeen sun = sunSeen(times[k].year, times[k].day, latitude, longitude);
        rising += sun.hourAngle < 0.0;
        double noonZenith = std::fabs(latitude - sun.declination);
        double midnightZenith = 180.0 - std::fabs(latitude + sun.declination);
        std::string where = std::to_string(times[k].day) + ", Sun at " + std::to_string(sun.zenith) +
                            " degrees, hour angle " + std::to_string(sun.hourAngle);
        // Half an hour from noon or midnight costs at most 0.49 cos(latitude)
        // degrees of the Sun's height.
        if (noonZenith > 90.0) {
          ++polarNight;
          EXPECT_LT(std::fabs(sun.hourAngle), 8.0) << "near noon: " << where;
          EXPECT_LT(sun.zenith - noonZenith, 0.25) << where;
        } else if (midnightZenith < 90.0) {
          ++polarDay;
          EXPECT_GT(std::fabs(sun.hourAngle), 172.0) << "near midnight: " << where;
          EXPECT_LT(midnightZenith - sun.zenith, 0.25) << where;
        } else if (noonZenith < 89.0 && midnightZenith > 91.0) {
          ++twilights;
          EXPECT_NEAR(sun.zenith, 90.0, 0.1) << where;
        } else {
          EXPECT_NEAR(sun.zenith, 90.0, 0.5) << "the Sun grazes the horizon: " << where;
        }
      }
      EXPECT_EQ(rising, 1) << "one before and one after local noon on day " << times[i].day;
    }
    EXPECT_GT(polarNight, 100);
    EXPECT_GT(polarDay, 100);
    if (std::fabs(latitude) < 85.0) {
      EXPECT_GT(twilights, 100);
    }
  }
}

// Other counts a day stay spread evenly over the local solar day, the same
// universal times every day.
TEST(MakeExample, OtherCountsADaySpreadOverTheLocalSolarDay) {
  for (int perDay : {1, 3, 4}) {
    SCOPED_TRACE("per day " + std::to_string(perDay));
    testsupport::TempDir scratch;
    std::string arguments = " --measurements " + std::to_string(perDay * 40) + " --per-day " + std::to_string(perDay) +
                            " --longitude -150";
    ASSERT_EQ(runGenerator(quoted(scratch.path().string()) + arguments, scratch.path() / "log"), 0)
        << readFile(scratch.path() / "log");
    // Local (k + 0.5) / perDay of the day at 150 W, as universal time folded into the day.
    std::set<long> expected;
    for (int k = 0; k < perDay; ++k) {
      double f = (k + 0.5) / perDay + 150.0 / 360.0;
      expected.insert(std::lround((f - std::floor(f)) * 1e5));
    }
    auto times = readSeries(scratch.path() / "no2_series.dat");
    ASSERT_EQ(times.size(), static_cast<std::size_t>(perDay * 40));
    std::map<long, std::set<long>> fractionsOfDay;
    for (const SeriesTime& time : times) {
      fractionsOfDay[static_cast<long>(time.day)].insert(std::lround((time.day - std::floor(time.day)) * 1e5));
    }
    ASSERT_EQ(fractionsOfDay.size(), 40u);
    for (const auto& [day, fractions] : fractionsOfDay) EXPECT_EQ(fractions, expected) << "day " << day;
  }
}

TEST(MakeExample, SameArgumentsGiveTheSameBytes) {
  testsupport::TempDir scratch;
  fs::path first = scratch.path() / "first";
  fs::path second = scratch.path() / "second";
  // An odd count leaves the last day with a single measurement, so the series has to stop in the
  // middle of a day.
  ASSERT_EQ(runGenerator(quoted(first.string()) + " --measurements 3001", scratch.path() / "log1"), 0);
  ASSERT_EQ(runGenerator(quoted(second.string()) + " --measurements 3001", scratch.path() / "log2"), 0);

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(first)) names.insert(entry.path().filename().string());
  std::set<std::string> secondNames;
  for (const auto& entry : fs::directory_iterator(second)) secondNames.insert(entry.path().filename().string());
  EXPECT_EQ(names, secondNames);
  // Four tables, 24 albedo maps, the parameter file and the series. The logs lie beside the two
  // directories and do not count.
  EXPECT_EQ(names.size(), 4u + 24u + 2u);
  for (const std::string& name : names) {
    EXPECT_EQ(readFile(first / name), readFile(second / name)) << name;
  }
  EXPECT_EQ(lines(readFile(first / "no2_series.dat")).size(), 3001u);
}

TEST(MakeExample, RefusesBadArgumentsAndUnwritableTargetsWithStatus2) {
  testsupport::TempDir scratch;
  fs::path dir = scratch.path() / "w";
  fs::path log = scratch.path() / "log";
  // The refusals in turn: an unknown option, a word for a number, an option without its value, a
  // real number for a switch, a series name of 31 characters where 30 is the most, and no
  // directory at all.
  EXPECT_EQ(runGenerator(quoted(dir.string()) + " --frobnicate 1", log), 2);
  EXPECT_EQ(runGenerator(quoted(dir.string()) + " --measurements ten", log), 2);
  EXPECT_EQ(runGenerator(quoted(dir.string()) + " --measurements", log), 2);
  EXPECT_EQ(runGenerator(quoted(dir.string()) + " --albedo-mode 1.0", log), 2);
  EXPECT_EQ(runGenerator(quoted(dir.string()) + " --series-name abcdefghijklmnopqrstuvwxyz0.dat", log), 2);
  EXPECT_EQ(runGenerator("", log), 2);
  EXPECT_FALSE(fs::exists(dir)) << "nothing is written after a refused command line";
  // The log holds the output of the last run only, the one without arguments.
  EXPECT_FALSE(readFile(log).empty()) << "the refusal is explained";

  // A plain file where the directory should go.
  std::ofstream(scratch.path() / "plain") << "x\n";
  EXPECT_EQ(runGenerator(quoted((scratch.path() / "plain").string()), log), 2);
  // Here the parent of the target is a plain file, so the directory cannot be created below it.
  EXPECT_EQ(runGenerator(quoted((scratch.path() / "plain" / "below").string()), log), 2);
}

}  // namespace
