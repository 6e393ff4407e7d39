#pragma once
// Which pair of tables serves a measurement: the sunrise tables before local
// solar noon, the sunset tables after it.
#include "interp/chain_types.hpp"

namespace no2avk {

// Brings a local solar time into [0, 24) hours: LOCTIME_FCT can give values
// from about -12 to 36 h for stations far from the zero meridian.
double ReduceToDayHours(double localSolarTime);

// Sunrise tables up to local noon (12.0 included), sunset tables after it.
TablePair SelectTablePair(double localSolarTime);

}  // namespace no2avk
