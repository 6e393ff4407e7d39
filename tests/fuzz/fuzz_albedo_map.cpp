// The albedo map reading: the fuzzed contents stand in every month's map of
// the 380 nm set (twelve hard links to one file), so a bad map fails at
// January and a good one is read twelve times.
#include <unistd.h>

#include <string>

#include "fuzz_support.hpp"
#include "tables/albedo_climatology.hpp"

namespace {

const std::string& MapDir() {
  static const std::string* dir = [] {
    auto* made = new std::string(fuzzsupport::ProcessDir() + "/");
    const std::string first = *made + no2avk::AlbedoMapFileName(1, 380);
    fuzzsupport::WriteInput(first, nullptr, 0);
    for (int month = 2; month <= 12; ++month)
      if (::link(first.c_str(), (*made + no2avk::AlbedoMapFileName(month, 380)).c_str()) != 0)
        fuzzsupport::Finding("cannot link the month maps");
    return made;
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SaveReportFd();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = MapDir() + no2avk::AlbedoMapFileName(1, 380);
  fuzzsupport::WriteInput(path, data, size);
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  fuzzsupport::ExpectLoadOrInputError(path, contents, [&] {
    // Month by month, as the run reads its maps.
    for (int month = 1; month <= 12; ++month)
      no2avk::LoadStationAlbedo(month, 380, {45.5, 6.0}, MapDir());
  });
  return 0;
}
