#pragma once
// Fixed-width numeric fields of the result files and the console lines.
// Every function writes exactly its field width at `out` (no terminator) and
// returns out + width. A value that does not fit fills the field with '*'.
#include <cstdint>

namespace no2avk {

// Integer, right-aligned in `width` characters.
char* FormatInteger(char* out, int width, std::int64_t value);

// Fixed point with `decimals` decimals, right-aligned in `width` characters;
// a leading "0" before the point when there is room for it.
char* FormatFixed(char* out, int width, int decimals, double value);

// Exponent field of 10 characters with 4 digits: 0.1234E+01, -.1234E-01,
// 0.1234+100.
inline constexpr int ExponentFieldWidth = 10;
char* FormatExponent(char* out, double value);

// General field of 24 characters of the console progress line.
inline constexpr int GeneralFieldWidth = 24;
char* FormatGeneral(char* out, double value);

}  // namespace no2avk
