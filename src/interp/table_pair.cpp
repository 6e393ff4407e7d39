/*
 * Folds a local solar time into one day and chooses the table pair.
 */
#include "interp/table_pair.hpp"

#include <cmath>

namespace no2avk {

double ReduceToDayHours(double localSolarTime) {
  double t = std::fmod(localSolarTime, 24.0);
  // fmod keeps the sign: -3 stays -3 and becomes 21 here.
  if (t < 0.0) t += 24.0;
  return t;
}

TablePair SelectTablePair(double localSolarTime) {
  return localSolarTime <= 12.0 ? TablePair::Sunrise : TablePair::Sunset;
}

}  // namespace no2avk
