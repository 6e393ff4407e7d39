// The parameter file loader on fuzzed file contents, then the range checks
// and the clamping of the location on whatever it accepted.
#include <cmath>
#include <string>

#include "fuzz_support.hpp"
#include "main/location_checks.hpp"
#include "main/run_parameters.hpp"

using fuzzsupport::Require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SaveReportFd();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzsupport::ProcessDir() + "/" + no2avk::ParameterFileName;
  fuzzsupport::WriteInput(path, data, size);
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  // The checks sit inside the lambda, so they run only on parameters the loader accepted.
  fuzzsupport::ExpectLoadOrInputError(path, contents, [&] {
    no2avk::RunParameters p = no2avk::ReadRunParameters(path);
    Require(std::isfinite(p.wavelength) && std::isfinite(p.latitude) &&
                std::isfinite(p.longitude) && std::isfinite(p.albedo),
            "a parameter that is not a finite number");
    Require(p.seriesFileName.size() == no2avk::SeriesFileNameWidth,
            "a series file name of another width");
    const std::string name = no2avk::TrimmedSeriesFileName(p);
    // The empty test must come first, because front and back of an empty string are undefined.
    Require(!name.empty() && name.front() != ' ' && name.back() != ' ',
            "a blank or untrimmed series file name accepted");
    // The cast keeps bytes from 0x80 up from turning negative where char is signed; they count as
    // allowed here, unlike 0x1F or 0x7F.
    for (char c : name)
      Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
              "a series file name with a control character accepted");
    // A true result ends the input here, so ClampLocation sees only parameters that passed.
    if (no2avk::CheckRunParameters(p)) return;
    const no2avk::Station station = no2avk::ClampLocation(p);
    // A latitude of 90 that gets this far must come back as at most 85.
    Require(station.latitude >= -85.0 && station.latitude <= 85.0 &&
                station.longitude >= -179.5 && station.longitude <= 179.5,
            "a clamped location outside the tables");
  });
  return 0;
}
