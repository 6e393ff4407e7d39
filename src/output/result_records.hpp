#pragma once
// The text of the two result files and of the console progress lines.
// Result-file lines end with CR LF; the degree sign is the Latin-1 byte 0xB0.
#include <cstddef>
#include <cstdint>
#include <string>

#include "interp/chain_types.hpp"

namespace no2avk {

inline constexpr const char* KernelFileName = "no2_avk_output.dat";
inline constexpr const char* ProfileFileName = "no2_prof_output.dat";

// A record: year (6), blank, fractional day (12), 8 blanks, then 60 fields
// of a blank and a 10-character exponent field; 687 characters.
inline constexpr std::size_t RecordLeadLength = 6 + 1 + 12 + 8;
inline constexpr std::size_t LayerFieldsLength = LayerCount * 11;
inline constexpr std::size_t RecordLength = RecordLeadLength + LayerFieldsLength;
static_assert(RecordLength == 687, "a record line is 687 characters before its CR LF");

// What the headers show, as read from the parameter file: the location
// before any clamp.
struct ResultHeader {
  double latitude;
  double longitude;
  double wavelength;
  std::int32_t profileUnit;  // 1: molec/cm3; any other value: vmr
};

// The five header lines of each file, CR LF included.
std::string KernelFileHeader(const ResultHeader& header);
std::string ProfileFileHeader(const ResultHeader& header);

// Writes RecordLeadLength characters: the year truncated toward zero and the
// fractional day as read.
char* FormatRecordLead(char* out, double year, double fractionalDay);
// Writes LayerFieldsLength characters: the 60 values, lowest layer first.
char* FormatLayerFields(char* out, const LayerValues& values);

// The two console lines of one measurement, LF ended: the year in 12
// characters and the fractional day in a general field of 24, then a line
// holding one blank.
inline constexpr std::size_t ProgressLinesLength = 12 + 24 + 1 + 2;
char* FormatProgressLines(char* out, double year, double fractionalDay);

}  // namespace no2avk
