#pragma once
// The powers of ten that a double holds exactly, 10^0 to 10^22. The reader
// scales a short decimal by one of them in one correctly rounded operation;
// the number fields test a fixed-point value's integer digits against one.
#include <iterator>

namespace no2avk {

inline constexpr double ExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// The exponent of the last entry: 10^23 is no longer exact in a double.
inline constexpr int LargestExactPowerOfTen = static_cast<int>(std::size(ExactPowersOfTen)) - 1;

// Each entry ten times the one before, from 1: a mistyped literal would
// break the chain.
static_assert(LargestExactPowerOfTen == 22);
static_assert([] {
  double power = 1.0;
  for (const double entry : ExactPowersOfTen) {
    if (entry != power) return false;
    power *= 10.0;
  }
  return true;
}());

}  // namespace no2avk
