/*
 * Tests the steps between reading the run parameters and computing: range checks, clamping of the
 * station's coordinates and the altitude grid. The first two tests walk a table of cases and set
 * just the fields their function is tested on. Limits and results are compared as exact doubles.
 */
#include "main/location_checks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "main/altitude_grid.hpp"

namespace no2avk {
namespace {

constexpr const char* Wavelength = " !! PLEASE CHOOSE WAVELENGTH IN THE 350-550 NM RANGE !!";
constexpr const char* Latitude = " !! PLEASE CHOOSE LATITUDE IN THE -90deg - +90deg RANGE !!";
constexpr const char* Longitude = " !! PLEASE CHOOSE LONGITUDE IN THE -180deg - +180deg RANGE !!";
constexpr const char* Unit = " !! PLEASE CHOOSE PROFILE UNIT 0 (VMR) OR 1 (MOLEC/CM3) !!";

// The limits themselves pass: 350.0 is accepted, 349.99 is not. The order is wavelength, latitude,
// longitude, unit: {430, 100, 200, 7} breaks the last three and must report the latitude.
TEST(CheckRunParameters, FirstFailingCheckWins) {
  struct Case {
    double wavelength, latitude, longitude;
    int unit;
    const char* message;  // nullptr: passes
  } cases[] = {
      {350.0, 0, 0, 1, nullptr},     {550.0, 0, 0, 0, nullptr},
      {349.99, 0, 0, 1, Wavelength}, {550.01, 0, 0, 1, Wavelength},
      {430, 90.0, 180.0, 1, nullptr}, {430, -90.0, -180.0, 1, nullptr},
      {430, 90.01, 0, 1, Latitude},  {430, -90.01, 0, 1, Latitude},
      {430, 0, 180.01, 1, Longitude}, {430, 0, -180.01, 1, Longitude},
      {430, 0, 0, 2, Unit},          {430, 0, 0, -1, Unit},
      {1000, 100, 200, 7, Wavelength}, {430, 100, 200, 7, Latitude},
      {430, 0, 200, 7, Longitude},
  };
  for (const auto& c : cases) {
    RunParameters p;
    p.wavelength = c.wavelength;
    p.latitude = c.latitude;
    p.longitude = c.longitude;
    p.profileUnit = c.unit;
    const auto message = CheckRunParameters(p);
    if (c.message == nullptr) {
      EXPECT_FALSE(message.has_value()) << c.wavelength << " " << c.latitude << " " << c.longitude;
    } else {
      // This must stop the test on an empty result, because the next line dereferences it.
      ASSERT_TRUE(message.has_value());
      EXPECT_EQ(*message, c.message);
    }
  }
}

// Latitude is not a plain minimum: 85.0 stays, but 85.01 drops to 84.99, below the limit.
// Longitude 179.51 goes to the limit 179.5 itself.
TEST(ClampLocation, KeepsTheValuesAsReadAndClampsForLookUp) {
  struct Case {
    double latitude, longitude, clampedLatitude, clampedLongitude;
  } cases[] = {
      {90.0, -180.0, 84.99, -179.5}, {-90.0, 180.0, -84.99, 179.5}, {85.0, 179.5, 85.0, 179.5},
      {-85.0, -179.5, -85.0, -179.5}, {85.01, 179.51, 84.99, 179.5}, {88.0, 10.5, 84.99, 10.5},
      {45.5, -105.3, 45.5, -105.3},
  };
  for (const auto& c : cases) {
    RunParameters p;
    p.latitude = c.latitude;
    p.longitude = c.longitude;
    const Station station = ClampLocation(p);
    EXPECT_EQ(p.latitude, c.latitude);
    EXPECT_EQ(p.longitude, c.longitude);
    EXPECT_EQ(station.latitude, c.clampedLatitude) << c.latitude;
    EXPECT_EQ(station.longitude, c.clampedLongitude) << c.longitude;
  }
}

TEST(AltitudeGrid, OneKilometreLayersFromTheGround) {
  const AltitudeGrid grid = BuildAltitudeGrid();
  EXPECT_EQ(grid.boundaries.front(), 0.0);
  EXPECT_EQ(grid.boundaries.back(), 60.0);
  // Halves are exact in binary, so equality is a fair demand here.
  for (int i = 0; i < LayerCount; ++i) EXPECT_EQ(grid.midpoints[i], i + 0.5);
}

}  // namespace
}  // namespace no2avk
