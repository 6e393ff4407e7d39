#pragma once
// Number density of air, molec/cm3, at the 61 layer boundaries 0..60 km:
// the divisor that turns an NO2 number density into a volume mixing ratio.
#include <array>

namespace no2avk {

inline constexpr std::array<double, 61> AirDensity = {
    2.548e19,   2.313e19,  2.094e19,   1.891e19,  1.704e19,  1.532e19,  1.373e19,  1.228e19,
    1.094e19,   9.719e18,  8.602e18,   7.589e18,  6.489e18,  5.546e18,  4.739e18,  4.05e18,
    3.462e18,   2.96e18,   2.53e18,    2.163e18,  1.849e18,  1.575e18,  1.342e18,  1.144e18,
    9.765e17,   8.337e17,  7.2582e17,  6.1794e17, 5.278e17,  4.554e17,  3.83e17,   3.3076e17,
    2.7852e17,  2.3714e17, 2.0662e17,  1.761e17,  1.5518e17, 1.3426e17, 1.1566e17, 9.938e16,
    8.31e16,    7.3072e16, 6.3044e16,  5.4604e16, 4.7752e16, 4.09e16,   3.622e16,  3.154e16,
    2.7632e16,  2.4496e16, 2.136e16,   1.945e16,  1.754e16,  1.563e16,  1.372e16,  1.181e16,
    1.07332e16, 9.6564e15, 8.5796e15,  7.5028e15, 6.426e15};

}  // namespace no2avk
