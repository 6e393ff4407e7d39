// The real executable on a small working directory whose results are known
// by hand: every table is the same at all nodes, so each measurement's
// kernel and profile only show which table pair it was given.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/input_files.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::ReadFile;
using testsupport::RunIn;
using testsupport::TempDir;
using testsupport::WriteFile;

// Layer z (from 1) holds z * scale at every node.
testsupport::TableValue ScaledLayers(double scale) {
  return [scale](auto, auto, auto, auto, std::size_t z) { return static_cast<double>(z + 1) * scale; };
}

// The 60 exponent fields of z * scale, for values that have at most four
// significant digits.
std::string Fields(double scale) {
  std::string text;
  for (int z = 1; z <= 60; ++z) text += testsupport::ExponentField(z * scale);
  return text;
}

void WriteStation(const TempDir& dir, const std::string& series) {
  testsupport::WriteTables(dir.path(), ScaledLayers(0.125), ScaledLayers(0.25), ScaledLayers(1e8),
                          ScaledLayers(3e8));
  testsupport::WriteMaps(dir.path(), "494", [](int, int, int) { return 0.25; });
  // A station far west of the zero meridian: its evening measurements come
  // out of the solar-time formula below zero hours.
  WriteFile(dir / "input_file_no2_avk.dat",
            "golden run\r\n\r\nwavelength\r\n450.0\r\nlatitude\r\n88.0\r\nlongitude\r\n-105.3\r\n"
            "albedo mode\r\n1\r\nalbedo\r\n0.5\r\nseries\r\nseries.dat\r\nprogress\r\n1\r\n"
            "unit\r\n1\r\n");
  WriteFile(dir / "series.dat", series);
}

const char* Header(bool kernel) {
  return kernel ? "% NO2 column averaging kernels\r\n"
                  "% Latitude (\xB0)                    :  88.00\r\n"
                  "% Longitude (\xB0)                   : -105.30\r\n"
                  "% Wavelength (nm)                 : 450.00\r\n"
                  "% Year  Fractional day    NO2 column AVK (altitude range: 0.5-59.5km/step 1km)\r\n"
                : "% NO2 profiles corresponding to averaging kernels\r\n"
                  "% Latitude (\xB0)                    :  88.00\r\n"
                  "% Longitude (\xB0)                   : -105.30\r\n"
                  "% Wavelength (nm)                 : 450.00\r\n"
                  "% Year  Fractional day    NO2 vertical profiles (altitude range: 0.5-59.5km/step "
                  "1km; unit: molec/cm3)\r\n";
}

TEST(GoldenRun, BothResultFilesAndTheConsoleByteForByte) {
  TempDir dir;
  // UT 14:00 at 105.3 W is about 7 h local time (sunrise tables); UT 02:00
  // is about -5 h, that is 19 h of the evening before (sunset tables).
  WriteStation(dir,
               "2013 100.58333333\n"
               "2013 100.08333333\n"
               "2012, 3.5\n"
               "2014\n365.9 a comment\n"
               "2013 -0.5\n");
  WriteFile(dir / "no2_avk_output.dat", std::string(100000, 'x'));  // longer than the new one
  const auto result = RunIn(dir.path(), NO2AVK_EXE);
  ASSERT_EQ(result.status, 0) << result.err;
  // A day before 1 January is processed as read (its day number clamped),
  // with a warning.
  EXPECT_EQ(result.err,
            "no2avk: warning: series.dat:6: the measurement on this line has a year that is not "
            "a whole number from 1900 to 2100 or a fractional day outside 1 to 367; the series "
            "holds the year, then the fractional day of the year from 1.0 = 1 January 00:00 UT\n");

  const std::string sunriseKernel = Fields(0.125), sunsetKernel = Fields(0.25);
  const std::string sunriseProfile = Fields(1e8), sunsetProfile = Fields(3e8);
  const char* leads[] = {"  2013    100.58333        ", "  2013    100.08333        ",
                         "  2012      3.50000        ", "  2014    365.90000        ",
                         "  2013     -0.50000        "};
  const bool sunrise[] = {true, false, true, false, true};
  std::string kernel = Header(true), profile = Header(false);
  for (int i = 0; i < 5; ++i) {
    kernel += leads[i] + (sunrise[i] ? sunriseKernel : sunsetKernel) + "\r\n";
    profile += leads[i] + (sunrise[i] ? sunriseProfile : sunsetProfile) + "\r\n";
  }
  EXPECT_EQ(ReadFile(dir / "no2_avk_output.dat"), kernel);
  EXPECT_EQ(ReadFile(dir / "no2_prof_output.dat"), profile);
  EXPECT_EQ(result.out,
            "        2013   100.583333330000     \n \n"
            "        2013   100.083333330000     \n \n"
            "        2012   3.50000000000000     \n \n"
            "        2014   365.900000000000     \n \n"
            "        2013 -0.500000000000000     \n \n");
  // Every record line of both files as written is 687 characters and CR LF.
  for (const char* name : {"no2_avk_output.dat", "no2_prof_output.dat"}) {
    const std::string written = ReadFile(dir / name);
    std::size_t start = 0, records = 0;
    for (std::size_t end; (end = written.find("\r\n", start)) != std::string::npos; start = end + 2)
      if (written[start] != '%') {
        EXPECT_EQ(end - start, 687u) << name << " record " << records;
        ++records;
      }
    EXPECT_EQ(records, 5u) << name;
    EXPECT_EQ(start, written.size()) << name << ": text after the last CR LF";
  }
}

TEST(GoldenRun, EmptySeriesGivesHeadersOnly) {
  TempDir dir;
  WriteStation(dir, "\n   \n");
  const auto result = RunIn(dir.path(), NO2AVK_EXE);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFile(dir / "no2_avk_output.dat"), Header(true));
  EXPECT_EQ(ReadFile(dir / "no2_prof_output.dat"), Header(false));
}

TEST(GoldenRun, RangeChecksStopBeforeAnyResultFileIsTouched) {
  const struct {
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"450.0\r\n", "349.99\r\n", "  !! PLEASE CHOOSE WAVELENGTH IN THE 350-550 NM RANGE !!\n"},
      {"88.0\r\n", "90.01\r\n", "  !! PLEASE CHOOSE LATITUDE IN THE -90deg - +90deg RANGE !!\n"},
      {"-105.3\r\n", "-180.01\r\n", "  !! PLEASE CHOOSE LONGITUDE IN THE -180deg - +180deg RANGE !!\n"},
      {"unit\r\n1\r\n", "unit\r\n2\r\n", "  !! PLEASE CHOOSE PROFILE UNIT 0 (VMR) OR 1 (MOLEC/CM3) !!\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteStation(dir, "2013 100.5\n");
    std::string parameters = ReadFile(dir / "input_file_no2_avk.dat");
    parameters.replace(parameters.find(c.from), std::string(c.from).size(), c.to);
    WriteFile(dir / "input_file_no2_avk.dat", parameters);
    WriteFile(dir / "no2_avk_output.dat", "earlier\r\n");
    const auto before = testsupport::Snapshot(dir.path());
    const auto result = RunIn(dir.path(), NO2AVK_EXE);
    EXPECT_EQ(result.status, 1) << c.to;
    EXPECT_EQ(result.out, c.message);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testsupport::Snapshot(dir.path()), before) << c.to;
  }
}

TEST(CommandLine, HelpVersionAndUnknownArguments) {
  TempDir dir;
  const auto help = RunIn(dir.path(), NO2AVK_EXE, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("no2_avk_output.dat"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  const auto version = RunIn(dir.path(), NO2AVK_EXE, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("no2avk ", 0), 0u);
  for (const char* args : {"-x", "input_file_no2_avk.dat", "--help --version"}) {
    const auto bad = RunIn(dir.path(), NO2AVK_EXE, args);
    EXPECT_EQ(bad.status, 2) << args;
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("usage: no2avk"), std::string::npos) << args;
  }
  EXPECT_TRUE(testsupport::Snapshot(dir.path()).empty());
}

}  // namespace
