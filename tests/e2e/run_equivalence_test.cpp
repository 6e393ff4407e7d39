// Whole runs on random tables and parameters: the tool's memoised path must
// write exactly the bytes of the literal chain run for every measurement.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>
#include <string>

#include "main/run_sequence.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string Shortest(double v) {
  char buffer[32];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

// Everything written to a temporary stream so far.
std::string ReadAll(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) text.append(buffer, n);
  return text;
}

struct Case {
  double wavelength, latitude, longitude;
  int albedoMode;
  double albedo;
  int profileUnit;
};

void WriteRandomDirectory(const std::string& dir, std::mt19937_64& random, const Case& c) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const char* name : {"no2_avk_sr.dat", "no2_avk_ss.dat", "no2_prof_sr.dat", "no2_prof_ss.dat"}) {
    const bool profile = name[4] == 'p';
    std::string text;
    for (int block = 0; block < 216; ++block) {
      text += "header\n";
      for (int m = 1; m <= 12; ++m) {
        text += "Month " + std::to_string(m);
        for (int z = 0; z < 60; ++z) {
          const double v = profile ? 1e8 + 5e9 * unit(random) : 2.0 * unit(random) - 0.1;
          text += ' ' + Shortest(v);
        }
        text += '\n';
      }
    }
    WriteFile(dir + name, text);
  }
  for (const char* band : {"380", "494"})
    for (int m = 1; m <= 12; ++m) {
      std::string text;
      for (int j = 0; j < 360; ++j) {
        for (int i = 0; i < 180; ++i) text += Shortest(0.02 + 0.9 * unit(random)) + ' ';
        text += '\n';
      }
      char name[32];
      std::snprintf(name, sizeof name, "albedo_%02d_%snm.dat", m, band);
      WriteFile(dir + name, text);
    }
  WriteFile(dir + "input_file_no2_avk.dat",
            "t\nt\nwavelength\n" + Shortest(c.wavelength) + "\nlatitude\n" + Shortest(c.latitude) +
                "\nlongitude\n" + Shortest(c.longitude) + "\nmode\n" + std::to_string(c.albedoMode) +
                "\nalbedo\n" + Shortest(c.albedo) + "\nseries\nseries.dat\nprogress\n1\nunit\n" +
                std::to_string(c.profileUnit) + "\n");
  // Days from before the first to after the last mid-month day, repeated
  // days with other hours, over leap and common years.
  std::string series;
  std::uniform_int_distribution<int> year(1899, 2101), day(-5, 370);
  for (int i = 0; i < 40; ++i) {
    const int d = i % 5 == 4 ? 100 : day(random);
    series += std::to_string(year(random)) + ' ' + Shortest(d + unit(random)) + '\n';
  }
  WriteFile(dir + "series.dat", series);
}

TEST(RunEquivalence, MemoisedRunWritesTheBytesOfTheLiteralChain) {
  const Case cases[] = {
      {440.0, 45.5, 6.0, 1, 0.05, 1},     {350.0, -85.0, -180.0, 0, 0.3, 0},
      {550.0, 85.0, 180.0, 1, 0.0, 0},    {450.0, 90.0, 105.3, 2, 1.7, 1},
      {449.99, -90.0, -105.3, -1, -0.2, 1}, {512.5, 0.0, 0.0, 1, 0.5, 0},
  };
  std::mt19937_64 random(4711);
  for (const Case& c : cases) {
    SCOPED_TRACE("wavelength " + Shortest(c.wavelength) + " latitude " + Shortest(c.latitude));
    TempDir fast, literal;
    WriteRandomDirectory(fast.prefix(), random, c);
    for (const auto& entry : std::filesystem::directory_iterator(fast.path()))
      std::filesystem::copy_file(entry.path(), literal / entry.path().filename().string());

    std::FILE* fastConsole = std::tmpfile();
    std::FILE* literalConsole = std::tmpfile();
    ASSERT_EQ(no2avk::RunNo2Avk(fast.prefix(), {fastConsole, stderr}, no2avk::ChainChoice::Memoised), 0);
    ASSERT_EQ(no2avk::RunNo2Avk(literal.prefix(), {literalConsole, stderr}, no2avk::ChainChoice::Reference), 0);
    for (const char* name : {"no2_avk_output.dat", "no2_prof_output.dat"}) {
      const std::string expected = ReadFile(literal / name);
      EXPECT_EQ(ReadFile(fast / name), expected) << name;
      EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 45) << name;
    }
    // Both runs show the same progress lines, two a measurement.
    const std::string fastLines = ReadAll(fastConsole), literalLines = ReadAll(literalConsole);
    EXPECT_EQ(fastLines, literalLines);
    EXPECT_EQ(std::count(literalLines.begin(), literalLines.end(), '\n'), 80);
    std::fclose(fastConsole);
    std::fclose(literalConsole);
  }
}

}  // namespace
