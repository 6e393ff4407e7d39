#pragma once
// Where the station is: one value, so that a latitude cannot be passed where
// a longitude belongs.
namespace no2avk {

// A constructor, not an aggregate: braces around a query that holds a
// station then cannot spread two loose doubles over it.
struct Station {
  constexpr Station(double latitudeNorth, double longitudeEast)
      : latitude(latitudeNorth), longitude(longitudeEast) {}
  double latitude;   // degrees north
  double longitude;  // degrees east
};

}  // namespace no2avk
