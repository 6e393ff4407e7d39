#include "numeric/inter.hpp"

#include <algorithm>

namespace no2avk {

LinearPoint LinearPointAt(std::span<const double> xa, double x) {
  // 0-based interval k joins nodes k and k+1. The first node above x among
  // the interior nodes 1..n-2 closes the interval; none above x means the
  // last interval, which also serves x == xa[n-1] and extrapolation to the
  // right, while x below xa[1] (including below xa[0]) gives the first.
  const auto interiorBegin = xa.begin() + 1;
  const auto interiorEnd = xa.end() - 1;
  const std::size_t k =
      static_cast<std::size_t>(std::upper_bound(interiorBegin, interiorEnd, x) - xa.begin()) - 1;
  return {k, xa[k + 1] - xa[k], x - xa[k]};
}

double INTER(double x, std::span<const double> xa, std::span<const double> ya) {
  return INTER(LinearPointAt(xa, x), ya);
}

}  // namespace no2avk
