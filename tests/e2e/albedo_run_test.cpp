// The real executable on albedo maps that differ by month and by position,
// with tables that are straight lines in albedo and the same at every other
// node: each kernel value is then the albedo the measurement was given and
// each profile value 1e9 (1 + albedo), known in closed form. A map of the
// wrong month, a swapped latitude and longitude or the wrong band all show
// in the kernel file (the maps of the other band are not there at all).
#include <gtest/gtest.h>

#include <string>

#include "support/input_files.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::ExponentField;
using testsupport::ReadFile;
using testsupport::RunIn;
using testsupport::TempDir;
using testsupport::WriteFile;

// A plane in longitude column j and latitude row i, a step of 0.04 a month.
// Bilinear interpolation reproduces a plane, so the station value is the
// plane at the station's fractional column and row.
double MapPlane(int month, double j, double i) { return 0.04 * month + 0.0005 * j + 0.0002 * i; }

constexpr double Latitude = 30.25, Longitude = -60.75;

// Day numbers across every month, the clamp at both ends and the leap day:
// the month is that of a 365-day year whatever the year.
const struct {
  const char* record;
  int month;
} Measurements[] = {
    {"2013 5.25", 1},    {"2013 31.9", 1},    {"2013 32.1", 2},   {"2012 60.5", 3},
    {"2013 91.5", 4},    {"2013 120.5", 4},   {"2013 121.5", 5},  {"2013 152.5", 6},
    {"2013 182.5", 7},   {"2013 213.5", 8},   {"2013 244.5", 9},  {"2013 274.5", 10},
    {"2013 305.5", 11},  {"2013 335.5", 12},  {"2013 364.5", 12},
};

void WriteStation(const TempDir& dir, double wavelength, int albedoMode, double albedo) {
  // Kernel: 0 at albedo node 1, 1 at node 2. Profile: 1e9 and 2e9.
  const auto kernel = [](std::size_t a, auto...) { return static_cast<double>(a); };
  const auto profile = [](std::size_t a, auto...) { return 1e9 * (1.0 + static_cast<double>(a)); };
  testsupport::WriteTables(dir.path(), kernel, kernel, profile, profile);
  // Only the maps of the band the wavelength selects are there: the 494 nm
  // set lies 0.5 above the 380 nm set.
  const bool band494 = wavelength >= 450.0;
  testsupport::WriteMaps(dir.path(), band494 ? "494" : "380", [&](int month, int j, int i) {
    return (band494 ? 0.5 : 0.0) + MapPlane(month, j, i);
  });
  WriteFile(dir / "input_file_no2_avk.dat",
            "albedo run\n\nwavelength\n" + testsupport::Shortest(wavelength) + "\nlatitude\n" +
                testsupport::Shortest(Latitude) + "\nlongitude\n" +
                testsupport::Shortest(Longitude) + "\nalbedo mode\n" +
                std::to_string(albedoMode) + "\nalbedo\n" + testsupport::Shortest(albedo) +
                "\nseries\nseries.dat\nprogress\n0\nunit\n1\n");
  std::string series;
  for (const auto& m : Measurements) series += std::string(m.record) + "\n";
  WriteFile(dir / "series.dat", series);
}

// The part of each record line after its lead, for the 60 equal values.
std::string Fields(double value) {
  std::string text;
  for (int z = 0; z < 60; ++z) text += ExponentField(value);
  return text;
}

TEST(AlbedoRun, EachMeasurementGetsTheAlbedoOfItsMonthAtTheStation) {
  // Fractional column and row of the station on the 1-degree map grid.
  const double j = Longitude + 179.5, i = Latitude + 89.5;
  const struct {
    double wavelength;
    int mode;
    double albedo;
    double bandOffset;  // 0.5 for the 494 nm maps, -1 for the parameter albedo
  } cases[] = {
      {440.0, 1, 0.9, 0.0},
      {450.0, 1, 0.9, 0.5},
      {440.0, 2, 0.3, -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("wavelength " + std::to_string(c.wavelength) + " mode " + std::to_string(c.mode));
    TempDir dir;
    WriteStation(dir, c.wavelength, c.mode, c.albedo);
    const auto result = RunIn(dir.path(), NO2AVK_EXE);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string kernel = ReadFile(dir / "no2_avk_output.dat");
    const std::string profile = ReadFile(dir / "no2_prof_output.dat");
    std::size_t kernelAt = 0, profileAt = 0;
    for (int line = 0; line < 5; ++line) {
      kernelAt = kernel.find('\n', kernelAt) + 1;
      profileAt = profile.find('\n', profileAt) + 1;
    }
    for (const auto& m : Measurements) {
      const double albedo = c.bandOffset < 0 ? c.albedo : c.bandOffset + MapPlane(m.month, j, i);
      const std::size_t lead = 27;
      EXPECT_EQ(kernel.substr(kernelAt + lead, 660), Fields(albedo)) << m.record;
      EXPECT_EQ(profile.substr(profileAt + lead, 660), Fields(1e9 * (1.0 + albedo))) << m.record;
      EXPECT_EQ(kernel.substr(kernelAt + 687, 2), "\r\n") << m.record;
      kernelAt += 689;
      profileAt += 689;
    }
    EXPECT_EQ(kernelAt, kernel.size());
    EXPECT_EQ(profileAt, profile.size());
  }
}

}  // namespace
