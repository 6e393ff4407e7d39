#include "main/location_checks.hpp"

namespace no2avk {

std::optional<std::string_view> CheckRunParameters(const RunParameters& p) {
  // Comparisons are strict, so each bound itself is accepted; a NaN cannot
  // reach here because the reader refuses it.
  if (p.wavelength < 350.0 || p.wavelength > 550.0)
    return " !! PLEASE CHOOSE WAVELENGTH IN THE 350-550 NM RANGE !!";
  if (p.latitude < -90.0 || p.latitude > 90.0)
    return " !! PLEASE CHOOSE LATITUDE IN THE -90deg - +90deg RANGE !!";
  if (p.longitude < -180.0 || p.longitude > 180.0)
    return " !! PLEASE CHOOSE LONGITUDE IN THE -180deg - +180deg RANGE !!";
  // Any other unit would put a "vmr" header over number densities.
  if (p.profileUnit != 0 && p.profileUnit != 1)
    return " !! PLEASE CHOOSE PROFILE UNIT 0 (VMR) OR 1 (MOLEC/CM3) !!";
  return std::nullopt;
}

Station ClampLocation(const RunParameters& p) {
  Station station{p.latitude, p.longitude};
  // 84.99 rather than 85: a pole station then lies inside the last latitude
  // segment of the tables and the last row of the maps, just short of its
  // end node, instead of on the node itself.
  if (p.latitude < -85.0)
    station.latitude = -84.99;
  else if (p.latitude > 85.0)
    station.latitude = 84.99;
  // The outermost map columns are centred on +-179.5.
  if (p.longitude < -179.5)
    station.longitude = -179.5;
  else if (p.longitude > 179.5)
    station.longitude = 179.5;
  return station;
}

}  // namespace no2avk
