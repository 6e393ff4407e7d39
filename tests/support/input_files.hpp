#pragma once
// Test support: the text of the input formats, written independently of the
// tool's own readers (table and map names stay literal in the tests), and
// the expected text of a result file's exponent fields.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/temp_dir.hpp"

namespace testsupport {

// Shortest text that reads back as exactly `value`.
inline std::string Shortest(double value) {
  char buffer[32];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Value of a table at albedo node a, wavelength node w, latitude node l,
// month m and layer z, all from 0.
using TableValue =
    std::function<double(std::size_t a, std::size_t w, std::size_t l, std::size_t m, std::size_t z)>;

// A look-up table file: 216 blocks (albedo outermost, then wavelength, then
// latitude), each a header line and twelve month records of a quoted label,
// the month number and the 60 layer values.
inline std::string TableText(const TableValue& value) {
  std::string text;
  for (std::size_t a = 0; a < 2; ++a)
    for (std::size_t w = 0; w < 6; ++w)
      for (std::size_t l = 0; l < 18; ++l) {
        text += "block albedo " + std::to_string(a + 1) + "\n";
        for (std::size_t m = 0; m < 12; ++m) {
          text += "'M" + std::to_string(m + 1) + "' " + std::to_string(m + 1);
          for (std::size_t z = 0; z < 60; ++z) text += ' ' + Shortest(value(a, w, l, m, z));
          text += '\n';
        }
      }
  return text;
}

// Value of an albedo map at longitude column j (0 is -179.5) and latitude
// row i (0 is -89.5).
using MapValue = std::function<double(int j, int i)>;

// An albedo map: one line of 180 latitudes (south to north) a longitude,
// west to east.
inline std::string MapText(const MapValue& value) {
  std::string text;
  for (int j = 0; j < 360; ++j) {
    for (int i = 0; i < 180; ++i) {
      if (i > 0) text += ' ';
      text += Shortest(value(j, i));
    }
    text += '\n';
  }
  return text;
}

// The four tables of a working directory.
inline void WriteTables(const fs::path& dir, const TableValue& kernelSunrise,
                        const TableValue& kernelSunset, const TableValue& profileSunrise,
                        const TableValue& profileSunset) {
  WriteFile(dir / "no2_avk_sr.dat", TableText(kernelSunrise));
  WriteFile(dir / "no2_avk_ss.dat", TableText(kernelSunset));
  WriteFile(dir / "no2_prof_sr.dat", TableText(profileSunrise));
  WriteFile(dir / "no2_prof_ss.dat", TableText(profileSunset));
}

// The twelve maps of a band ("380" or "494"); `value` gets the month from 1.
inline void WriteMaps(const fs::path& dir, const char* band,
                      const std::function<double(int month, int j, int i)>& value) {
  for (int month = 1; month <= 12; ++month) {
    char name[32];
    std::snprintf(name, sizeof name, "albedo_%02d_%snm.dat", month, band);
    WriteFile(dir / name, MapText([&](int j, int i) { return value(month, j, i); }));
  }
}

// " 0.ddddE+XX": the blank and exponent field of a value whose fifth
// significant digit is not near a rounding tie.
inline std::string ExponentField(double value) {
  if (value == 0.0) return " 0.0000E+00";
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.3e", value < 0 ? -value : value);  // d.ddde+XX
  const int exponent = std::atoi(digits + 6) + 1;
  char field[32];
  std::snprintf(field, sizeof field, " %s.%c%c%c%cE%c%02d", value < 0 ? "-" : "0", digits[0],
                digits[2], digits[3], digits[4], exponent < 0 ? '-' : '+',
                exponent < 0 ? -exponent : exponent);
  return field;
}

}  // namespace testsupport
