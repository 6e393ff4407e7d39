/*
 * Builds the header text of both result files as strings, and formats records and progress lines
 * straight into a caller's buffer. The buffer writers return the position after their last
 * character, so calls chain: the record lead first, then the layer fields. They are given no
 * buffer size, so the caller must provide the lengths the header declares.
 */
#include "output/result_records.hpp"

#include <cstring>

#include "numeric/truncation.hpp"
#include "output/number_format.hpp"

namespace no2avk {
namespace {

constexpr const char* Crlf = "\r\n";

// A header value: two decimals in six characters. A longitude of -99.995 or
// below needs a seventh, and gets it rather than a row of asterisks.
std::string HeaderValue(double value) {
  char field[8];
  FormatFixed(field, 6, 2, value);
  // A leading asterisk marks a value too wide for its field: -99.99 fits in six characters,
  // -100.00 takes seven.
  if (field[0] != '*') return std::string(field, 6);
  FormatFixed(field, 7, 2, value);
  return std::string(field, 7);
}

std::string LocationLines(const ResultHeader& p) {
  std::string text;
  // The parenthesis ends the hex escape; a hex digit right after B0 would be read as part of it.
  text += "% Latitude (\xB0)                    : " + HeaderValue(p.latitude) + Crlf;
  text += "% Longitude (\xB0)                   : " + HeaderValue(p.longitude) + Crlf;
  text += "% Wavelength (nm)                 : " + HeaderValue(p.wavelength) + Crlf;
  return text;
}

}  // namespace

std::string KernelFileHeader(const ResultHeader& p) {
  return std::string("% NO2 column averaging kernels") + Crlf + LocationLines(p) +
         "% Year  Fractional day    NO2 column AVK (altitude range: 0.5-59.5km/step 1km)" + Crlf;
}

std::string ProfileFileHeader(const ResultHeader& p) {
  const char* unit = p.profileUnit == 1 ? "molec/cm3" : "vmr";
  return std::string("% NO2 profiles corresponding to averaging kernels") + Crlf +
         LocationLines(p) +
         "% Year  Fractional day    NO2 vertical profiles (altitude range: 0.5-59.5km/step 1km; "
         "unit: " +
         unit + ")" + Crlf;
}

char* FormatRecordLead(char* out, double year, double fractionalDay) {
  out = FormatInteger(out, 6, TruncateToInt32(year));
  *out++ = ' ';
  out = FormatFixed(out, 12, 5, fractionalDay);
  std::memset(out, ' ', 8);
  return out + 8;
}

char* FormatLayerFields(char* out, const LayerValues& values) {
  for (double v : values) {
    *out++ = ' ';
    out = FormatExponent(out, v);
  }
  return out;
}

char* FormatProgressLines(char* out, double year, double fractionalDay) {
  out = FormatInteger(out, 12, TruncateToInt32(year));
  out = FormatGeneral(out, fractionalDay);
  // Copies three bytes, so the literal's terminating null stays out of the buffer.
  std::memcpy(out, "\n \n", 3);
  return out + 3;
}

}  // namespace no2avk
