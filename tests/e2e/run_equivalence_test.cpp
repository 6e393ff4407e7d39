// Whole runs on random tables and parameters: the tool's memoised path must
// write exactly the bytes of the literal chain run for every measurement.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>
#include <string>

#include "main/run_sequence.hpp"
#include "reference/reference_run.hpp"
#include "support/input_files.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::Shortest;

struct Case {
  double wavelength, latitude, longitude;
  int albedoMode;
  double albedo;
  int profileUnit;
};

// Draws all tables, maps and times from the caller's generator and so advances it: a second call
// with the same Case writes different files.
void WriteRandomDirectory(const std::filesystem::path& dir, std::mt19937_64& random, const Case& c) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Kernel values run from -0.1 to 1.9, so negative ones occur too.
  const auto kernel = [&](auto...) { return 2.0 * unit(random) - 0.1; };
  const auto profile = [&](auto...) { return 1e8 + 5e9 * unit(random); };
  // Sunrise and sunset share a lambda, but each table draws its own numbers, so taking the wrong
  // one of a pair changes the output.
  testsupport::WriteTables(dir, kernel, kernel, profile, profile);
  // Maps of both bands are written, whichever of them the wavelength of the case calls for.
  for (const char* band : {"380", "494"})
    testsupport::WriteMaps(dir, band, [&](int, int, int) { return 0.02 + 0.9 * unit(random); });
  WriteFile(dir / "input_file_no2_avk.dat",
            "t\nt\nwavelength\n" + Shortest(c.wavelength) + "\nlatitude\n" + Shortest(c.latitude) +
                "\nlongitude\n" + Shortest(c.longitude) + "\nmode\n" + std::to_string(c.albedoMode) +
                "\nalbedo\n" + Shortest(c.albedo) + "\nseries\nseries.dat\nprogress\n1\nunit\n" +
                std::to_string(c.profileUnit) + "\n");
  // Days from before the first to after the last mid-month day, repeated
  // days with other hours, over leap and common years.
  std::string series;
  // Years reach one beyond 1900 and 2100 on either side, so implausible times go through both
  // paths as well.
  std::uniform_int_distribution<int> year(1899, 2101), day(-5, 370);
  for (int i = 0; i < 40; ++i) {
    // Every fifth measurement, 8 of the 40, falls on day 100; the fraction added below gives it
    // another hour, and the year varies too.
    const int d = i % 5 == 4 ? 100 : day(random);
    series += std::to_string(year(random)) + ' ' + Shortest(d + unit(random)) + '\n';
  }
  WriteFile(dir / "series.dat", series);
}

TEST(RunEquivalence, MemoisedRunWritesTheBytesOfTheLiteralChain) {
  // The cases include the ends of the accepted ranges: 350 and 550 nm, latitudes of 90 and
  // longitudes of 180 degrees with both signs. Both profile units occur, as do albedos outside 0
  // to 1.
  const Case cases[] = {
      {440.0, 45.5, 6.0, 1, 0.05, 1},     {350.0, -85.0, -180.0, 0, 0.3, 0},
      {550.0, 85.0, 180.0, 1, 0.0, 0},    {450.0, 90.0, 105.3, 2, 1.7, 1},
      {449.99, -90.0, -105.3, -1, -0.2, 1}, {512.5, 0.0, 0.0, 1, 0.5, 0},
  };
  // A fixed seed, so a failing case comes back with the same data on the next run.
  std::mt19937_64 random(4711);
  for (const Case& c : cases) {
    SCOPED_TRACE("wavelength " + Shortest(c.wavelength) + " latitude " + Shortest(c.latitude));
    TempDir fast, literal;
    WriteRandomDirectory(fast.path(), random, c);
    // Copied, not generated again, since the generator has moved on and would give the second
    // directory other tables.
    for (const auto& entry : std::filesystem::directory_iterator(fast.path()))
      std::filesystem::copy_file(entry.path(), literal / entry.path().filename().string());

    std::FILE* fastConsole = std::tmpfile();
    std::FILE* literalConsole = std::tmpfile();
    ASSERT_EQ(no2avk::RunNo2Avk(fast.prefix(), {fastConsole, stderr}), 0);
    ASSERT_EQ(no2avk::RunWithReferenceChain(literal.prefix(), {literalConsole, stderr}), 0);
    for (const char* name : {"no2_avk_output.dat", "no2_prof_output.dat"}) {
      const std::string expected = ReadFile(literal / name);
      EXPECT_EQ(ReadFile(fast / name), expected) << name;
      // 5 header lines and 40 measurements; this also rules out that two empty or shortened files
      // pass as equal.
      EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 45) << name;
    }
    // Both runs show the same progress lines, two a measurement.
    const std::string fastLines = testsupport::ReadStream(fastConsole), literalLines = testsupport::ReadStream(literalConsole);
    EXPECT_EQ(fastLines, literalLines);
    EXPECT_EQ(std::count(literalLines.begin(), literalLines.end(), '\n'), 80);
    std::fclose(fastConsole);
    std::fclose(literalConsole);
  }
}

}  // namespace
