#include "main/run_parameters.hpp"

#include <algorithm>

#include "main/free_format_reader.hpp"

namespace no2avk {

RunParameters ReadRunParameters(const std::string& path) {
  FreeFormatReader reader = FreeFormatReader::Open(path);
  RunParameters p;
  // Odd lines are labels for the value on the line after them; lines 1 to 3
  // are a free title.
  reader.SkipLine("title");
  reader.SkipLine("title");
  reader.SkipLine("label");
  p.wavelength = reader.Number("wavelength");
  reader.EndRead();
  reader.SkipLine("label");
  p.latitude = reader.Number("latitude");
  reader.EndRead();
  reader.SkipLine("label");
  p.longitude = reader.Number("longitude");
  reader.EndRead();
  reader.SkipLine("label");
  p.albedoMode = reader.Integer("albedo mode");
  reader.EndRead();
  reader.SkipLine("label");
  p.albedo = reader.Number("albedo");
  reader.EndRead();
  reader.SkipLine("label");
  p.seriesFileName = reader.FixedWidthLine(SeriesFileNameWidth, "the time-series file name");
  // A control character cannot be meant: a NUL would open a shorter name
  // than the one given, and others would garble the error report.
  const std::string name = TrimmedSeriesFileName(p);
  if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      }))
    reader.FailAtLastItem("the time-series file name");
  reader.SkipLine("label");
  p.showProgress = reader.Integer("show progress");
  reader.EndRead();
  reader.SkipLine("label");
  p.profileUnit = reader.Integer("profile unit");
  return p;
}

std::string TrimmedSeriesFileName(const RunParameters& parameters) {
  const std::string& name = parameters.seriesFileName;
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = name.find_last_not_of(' ');
  return name.substr(first, last - first + 1);
}

}  // namespace no2avk
