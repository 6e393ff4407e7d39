#pragma once
// The parameter file "input_file_no2_avk.dat": where the station is, the
// wavelength, how the surface albedo is obtained, the time-series file and
// the two output options.
#include <cstdint>
#include <string>

namespace no2avk {

inline constexpr const char* ParameterFileName = "input_file_no2_avk.dat";
inline constexpr std::size_t SeriesFileNameWidth = 30;

struct RunParameters {
  double wavelength = 0.0;  // nm
  double latitude = 0.0;    // degrees, as read (the headers show it)
  double longitude = 0.0;   // degrees east, as read
  std::int32_t albedoMode = 0;  // 1: monthly climatology; otherwise `albedo`
  double albedo = 0.0;
  std::string seriesFileName;  // the 30 characters of its line, blanks kept
  std::int32_t showProgress = 0;  // 1: two console lines per measurement
  std::int32_t profileUnit = 0;   // 1: molec/cm3; 0: volume mixing ratio
};

// Reads the 18-line parameter file. Throws RunError on a missing file, an
// early end or a value that is not of its kind.
RunParameters ReadRunParameters(const std::string& path = ParameterFileName);

// The series file name with the blanks around it removed.
std::string TrimmedSeriesFileName(const RunParameters& parameters);

}  // namespace no2avk
