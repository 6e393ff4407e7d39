#include "numeric/truncation.hpp"

#include <limits>

namespace no2avk {

int TruncateToInt32(double value) {
  // Every double strictly between these bounds truncates into the 32-bit
  // range; NaN fails both comparisons.
  constexpr double AboveMax = 2147483648.0;
  constexpr double BelowMin = -2147483649.0;
  if (value > BelowMin && value < AboveMax) {
    return static_cast<int>(value);
  }
  return std::numeric_limits<int>::min();
}

}  // namespace no2avk
