/*
 * Checks that hours are first reduced to one day and then count as sunrise up to and including
 * 12.0: 36.3 becomes 12.3 and gives sunset, while -12.3 becomes 11.7 and gives sunrise.
 */
#include "interp/table_pair.hpp"

#include <gtest/gtest.h>

namespace no2avk {
namespace {

TEST(SelectTablePair, SunriseUpToLocalNoonAfterReducingToOneDay) {
  const std::pair<double, TablePair> cases[] = {
      {12.0, TablePair::Sunrise}, {12.0001, TablePair::Sunset}, {0.0, TablePair::Sunrise},
      {23.99, TablePair::Sunset}, {32.0, TablePair::Sunrise},   {36.3, TablePair::Sunset},
      {-0.5, TablePair::Sunset},  {-12.3, TablePair::Sunrise},  {24.0, TablePair::Sunrise},
  };
  for (auto [t, pair] : cases) EXPECT_EQ(SelectTablePair(ReduceToDayHours(t)), pair) << t;
  EXPECT_EQ(ReduceToDayHours(32.0), 8.0);
  EXPECT_EQ(ReduceToDayHours(-0.5), 23.5);
  EXPECT_EQ(ReduceToDayHours(11.25), 11.25);
}

}  // namespace
}  // namespace no2avk
