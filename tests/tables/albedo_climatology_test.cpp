#include "tables/albedo_climatology.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_error.hpp"
#include "main/location_checks.hpp"
#include "support/input_files.hpp"
#include "support/temp_dir.hpp"
#include "tables/reference_data.hpp"

namespace no2avk {
namespace {

using testsupport::TempDir;

// Map value at longitude column j and latitude row i (from 0), month m:
// a plane in both coordinates plus a month offset, so bilinear
// interpolation reproduces it and a swapped axis shows.
double MapValue(int m, int j, int i) { return 0.001 * j + 0.0001 * i + m; }

std::string MapText(int month, int numbersPerLine = 180) {
  std::string text;
  for (int j = 0; j < 360; ++j) {
    for (int i = 0; i < 180; ++i) {
      text += std::to_string(MapValue(month, j, i));
      text += (i + 1) % numbersPerLine == 0 ? "\n" : " ";
    }
    if (180 % numbersPerLine != 0) text += "\n";
  }
  return text;
}

// The maps of a band, and the four tables that every load reads with them.
void WriteMaps(const TempDir& dir, int band, int numbersPerLine = 180) {
  for (int m = 1; m <= 12; ++m)
    testsupport::WriteFile(dir / AlbedoMapFileName(m, band), MapText(m, numbersPerLine));
  const auto zero = [](auto...) { return 0.0; };
  testsupport::WriteTables(dir.path(), zero, zero, zero, zero);
}

// The climatology of a run, through the loader the run uses.
AlbedoClimatology LoadClimatology(double wavelength, double latitude, double longitude,
                                  const TempDir& dir) {
  return LoadReferenceData(wavelength, {latitude, longitude}, dir.prefix())->climatology;
}

TEST(AlbedoClimatology, BandFollowsTheWavelength) {
  EXPECT_EQ(AlbedoBand(449.99), 380);
  EXPECT_EQ(AlbedoBand(450.0), 494);
  EXPECT_EQ(AlbedoMapFileName(1, 380), "albedo_01_380nm.dat");
  EXPECT_EQ(AlbedoMapFileName(12, 494), "albedo_12_494nm.dat");
}

TEST(AlbedoClimatology, StationValuesFromTheFourSurroundingNodes) {
  TempDir dir;
  WriteMaps(dir, 494);
  struct Case {
    double latitude, longitude;  // as read
    double j, i;                 // expected fractional column and row
  } cases[] = {
      {0.5, 10.5, 190, 90},          // exactly on a node
      {0.0, 10.0, 189.5, 89.5},      // centre of four nodes
      {90.0, 180.0, 359, 174.49},    // clamped to 84.99 and the last column
      {-90.0, -180.0, 0, 4.51},      // clamped to -84.99 and the first column
      {46.55, 7.98, 187.48, 136.05},
  };
  for (const auto& c : cases) {
    RunParameters p;
    p.latitude = c.latitude;
    p.longitude = c.longitude;
    const Station station = ClampLocation(p);
    const AlbedoClimatology values =
        LoadClimatology(450.0, station.latitude, station.longitude, dir);
    for (int m = 1; m <= 12; ++m)
      EXPECT_NEAR(values[static_cast<std::size_t>(m - 1)], 0.001 * c.j + 0.0001 * c.i + m, 1e-9)
          << c.latitude << " " << c.longitude << " month " << m;
  }
}

TEST(AlbedoClimatology, NodeStationGetsTheStoredValueExactly) {
  TempDir dir;
  WriteMaps(dir, 380, 37);  // groups split over several lines
  const AlbedoClimatology values = LoadClimatology(430.0, 0.5, 10.5, dir);
  for (int m = 1; m <= 12; ++m)
    EXPECT_EQ(values[static_cast<std::size_t>(m - 1)], std::stod(std::to_string(MapValue(m, 190, 90))));
}

TEST(AlbedoClimatology, DamagedOrMissingMapsNameTheFile) {
  TempDir dir;
  WriteMaps(dir, 380);
  // One line of 179 numbers and nothing after it: the group looks for its
  // 180th number on line 2 and meets the end of the file.
  const std::string full = MapText(3);
  const std::string shortGroup = full.substr(0, full.rfind(' ', full.find('\n'))) + "\n";
  testsupport::WriteFile(dir / "albedo_03_380nm.dat", shortGroup);
  testsupport::WriteFile(dir / "albedo_05_380nm.dat", "0.1 0.2 x\n");
  const std::pair<int, std::string> cases[] = {
      {3, "albedo_03_380nm.dat:2: expected a number (albedo), found end of file"},
      {5, "albedo_05_380nm.dat:1: expected a number (albedo), found \"x\""},
  };
  for (const auto& [month, message] : cases) {
    for (int m = 1; m < month; ++m) testsupport::WriteFile(dir / AlbedoMapFileName(m, 380), MapText(m));
    if (month == 5) testsupport::WriteFile(dir / "albedo_03_380nm.dat", MapText(3));
    try {
      LoadClimatology(430.0, 0.0, 0.0, dir);
      ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
      EXPECT_EQ(std::string(e.what()), dir.prefix() + message);
    }
  }
  // The maps of the other band are never opened.
  std::filesystem::remove(dir / "albedo_05_380nm.dat");
  testsupport::WriteFile(dir / "albedo_05_380nm.dat", MapText(5));
  EXPECT_NO_THROW(LoadClimatology(430.0, 0.0, 0.0, dir));
  EXPECT_THROW(LoadClimatology(450.0, 0.0, 0.0, dir), RunError);
}

}  // namespace
}  // namespace no2avk
