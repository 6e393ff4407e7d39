/*
 * Checks that an error for an unopenable file carries status and exact message.
 */
#include <gtest/gtest.h>

#include "base/run_error.hpp"

TEST(RunError, CarriesItsExitStatus) {
  EXPECT_EQ(no2avk::CannotOpen("a.dat", "No such file").status(), no2avk::ExitInputError);
  EXPECT_STREQ(no2avk::CannotOpen("a.dat", "No such file").what(), "cannot open a.dat: No such file");
}
