#pragma once
// The conversion of a double to an integer that the calendar counts and the
// year fields of the records use.
namespace no2avk {

// Truncation toward zero to a 32-bit integer. Values outside the 32-bit range
// (and NaN) give INT32_MIN, the value the x86 conversion instruction yields.
int TruncateToInt32(double value);

}  // namespace no2avk
