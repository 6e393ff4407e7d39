#pragma once
// The fixed node grids of the look-up tables and the index types that name a
// table element. Each index type holds a zero-based node number that is
// checked once, on construction, so a table access can neither go out of
// range nor take one dimension's index for another's.
#include <array>
#include <cstddef>
#include <stdexcept>

namespace no2avk {

inline constexpr std::array<double, 2> AlbedoNodes = {0.0, 1.0};
inline constexpr std::array<double, 6> WavelengthNodes = {350, 390, 430, 470, 510, 550};
inline constexpr std::array<double, 18> LatitudeNodes = {-85, -75, -65, -55, -45, -35,
                                                         -25, -15, -5,  5,   15,  25,
                                                         35,  45,  55,  65,  75,  85};
// The 60 one-kilometre layers of every table, kernel and profile, lowest
// first: the layers of the run's altitude grid.
inline constexpr int LayerCount = 60;
// Day of year of the 15th of each month in a 365-day year.
inline constexpr std::array<double, 12> MidMonthDays = {15,  46,  74,  105, 135, 166,
                                                        196, 227, 258, 288, 319, 349};

template <class Dimension, std::size_t N>
class NodeIndex {
 public:
  static constexpr std::size_t count = N;
  // Zero-based: node 0 is the first node of the grid.
  constexpr explicit NodeIndex(std::size_t zeroBased) : value_(zeroBased) {
    if (zeroBased >= N) throw std::out_of_range("table node index out of range");
  }
  constexpr std::size_t value() const { return value_; }

 private:
  std::size_t value_;
};

using AlbedoIndex = NodeIndex<struct AlbedoDimension, AlbedoNodes.size()>;
using WavelengthIndex = NodeIndex<struct WavelengthDimension, WavelengthNodes.size()>;
using LatitudeIndex = NodeIndex<struct LatitudeDimension, LatitudeNodes.size()>;
using MonthIndex = NodeIndex<struct MonthDimension, MidMonthDays.size()>;
using LayerIndex = NodeIndex<struct LayerDimension, LayerCount>;

// Albedo varies fastest, so the two albedo values of one (wavelength,
// latitude, month, layer) are adjacent and a profile's layers lie 2592 apart.
inline constexpr std::size_t AlbedoStride = 1;
inline constexpr std::size_t WavelengthStride = AlbedoStride * AlbedoIndex::count;
inline constexpr std::size_t LatitudeStride = WavelengthStride * WavelengthIndex::count;
inline constexpr std::size_t MonthStride = LatitudeStride * LatitudeIndex::count;
inline constexpr std::size_t LayerStride = MonthStride * MonthIndex::count;
inline constexpr std::size_t TableSize = LayerStride * LayerIndex::count;

constexpr std::size_t TableOffset(AlbedoIndex a, WavelengthIndex w, LatitudeIndex l, MonthIndex m,
                                  LayerIndex z) {
  return a.value() * AlbedoStride + w.value() * WavelengthStride + l.value() * LatitudeStride +
         m.value() * MonthStride + z.value() * LayerStride;
}

}  // namespace no2avk
