/*
 * Runs TruncateToInt32 over a table: fractions are cut toward zero, and NaN, infinities and values
 * too large for an int give IntMin.
 */
#include "numeric/truncation.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace no2avk {
namespace {

constexpr int IntMin = std::numeric_limits<int>::min();
constexpr int IntMax = std::numeric_limits<int>::max();

TEST(TruncateToInt32, TowardZeroAndInt32MinOutsideTheRangeAndForNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int expected;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {0.5, 0},
      {-0.5, 0},
      {-0.0, 0},
      {503.75, 503},
      {2147483647.0, IntMax},
      {2147483647.9, IntMax},
      {2147483648.0, IntMin},
      {-2147483648.0, IntMin},
      {-2147483648.9, IntMin},
      {-2147483649.0, IntMin},
      {1e300, IntMin},
      {-1e300, IntMin},
      {inf, IntMin},
      {-inf, IntMin},
      {nan, IntMin},
  };
  // The limits apply after truncation: 2147483647.9 still gives IntMax, 2147483648.0 is one too
  // large and gives IntMin, and -2147483648.9 truncates to IntMin itself.
  for (const auto& c : cases) {
    EXPECT_EQ(TruncateToInt32(c.value), c.expected) << "value " << c.value;
  }
}

}  // namespace
}  // namespace no2avk
