/*
 * Checks that a day number is held between 15 and 349, and that mode 1 takes the albedo of the
 * calendar month the day falls in, while the other modes tried return the last argument.
 */
#include "interp/albedo_selection.hpp"

#include <gtest/gtest.h>

namespace no2avk {
namespace {

TEST(ClampDayNumber, KeepsTheDayBetweenTheFirstAndLastMidMonthDays) {
  const std::pair<double, double> cases[] = {{-5, 15},  {0, 15},    {1, 15},    {14, 15},
                                             {15, 15},  {16, 16},   {348, 348}, {349, 349},
                                             {350, 349}, {366, 349}, {2e9, 349}, {-2e9, 15}};
  for (auto [day, clamped] : cases) EXPECT_EQ(ClampDayNumber(day), clamped) << day;
}

TEST(SelectMonthlyAlbedo, MonthBoundariesOfA365DayYear) {
  AlbedoClimatology climatology{};
  // Each month holds a value of its own, 0.01 times its number, so the result shows which month
  // was picked: day 59 must give 0.02 and day 60 must give 0.03.
  for (int m = 0; m < 12; ++m) climatology[static_cast<std::size_t>(m)] = 0.01 * (m + 1);
  const std::pair<double, int> cases[] = {
      {15, 1},  {31, 1},   {32, 2},   {59, 2},   {60, 3},   {90, 3},   {91, 4},
      {120, 4}, {121, 5},  {151, 5},  {152, 6},  {181, 6},  {182, 7},  {212, 7},
      {213, 8}, {243, 8},  {244, 9},  {273, 9},  {274, 10}, {304, 10}, {305, 11},
      {334, 11}, {335, 12}, {349, 12},
  };
  for (auto [day, month] : cases) {
    EXPECT_EQ(SelectMonthlyAlbedo(day, 1, climatology, 0.5), 0.01 * month) << day;
    for (int mode : {0, 2, -1})
      EXPECT_EQ(SelectMonthlyAlbedo(day, mode, climatology, 0.5), 0.5) << "mode " << mode;
  }
}

}  // namespace
}  // namespace no2avk
