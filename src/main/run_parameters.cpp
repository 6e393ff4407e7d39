#include "main/run_parameters.hpp"

#include <algorithm>

#include "base/free_format_reader.hpp"

namespace no2avk {

namespace {

// A label line, then the value on the line after it; whatever follows the
// value on its line is a comment.
double LabelledNumber(FreeFormatReader& reader, std::string_view what) {
  reader.SkipLine("label");
  const double value = reader.Number(what);
  reader.EndRead();
  return value;
}

std::int32_t LabelledInteger(FreeFormatReader& reader, std::string_view what) {
  reader.SkipLine("label");
  const std::int32_t value = reader.Integer(what);
  reader.EndRead();
  return value;
}

RunParameters ReadParameters(FreeFormatReader& reader) {
  RunParameters p;
  reader.SkipLine("title");  // lines 1 and 2 are a free title
  reader.SkipLine("title");
  p.wavelength = LabelledNumber(reader, "wavelength");
  p.latitude = LabelledNumber(reader, "latitude");
  p.longitude = LabelledNumber(reader, "longitude");
  p.albedoMode = LabelledInteger(reader, "albedo mode");
  p.albedo = LabelledNumber(reader, "albedo");
  reader.SkipLine("label");
  p.seriesFileName = reader.FixedWidthLine(SeriesFileNameWidth, "the time-series file name");
  // A control character cannot be meant: a NUL would open a shorter name
  // than the one given, and others would garble the error report.
  const std::string name = TrimmedSeriesFileName(p);
  if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      }))
    reader.FailAtLastItem("the time-series file name");
  p.showProgress = LabelledInteger(reader, "show progress");
  p.profileUnit = LabelledInteger(reader, "profile unit");
  return p;
}

}  // namespace

RunParameters ReadRunParameters(const std::string& path) {
  return ReadInputFile(path, ReadParameters);
}

std::string TrimmedSeriesFileName(const RunParameters& parameters) {
  const std::string& name = parameters.seriesFileName;
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = name.find_last_not_of(' ');
  return name.substr(first, last - first + 1);
}

}  // namespace no2avk
