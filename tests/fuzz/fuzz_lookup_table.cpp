// One look-up table file of fuzzed contents.
#include <cmath>
#include <string>

#include "fuzz_support.hpp"
#include "tables/lookup_table.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SaveReportFd();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzsupport::ProcessDir() + "/no2_avk_sr.dat";
  // The same path is truncated and rewritten for each input, so nothing of an earlier, longer
  // table remains.
  fuzzsupport::WriteInput(path, data, size);
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  fuzzsupport::ExpectLoadOrInputError(path, contents, [&] {
    const no2avk::LookupTable table = no2avk::LoadLookupTable(path);
    // Reached only when the load succeeds; a RunError leaves the lambda before this and has its
    // message checked instead.
    for (double v : table.values())
      fuzzsupport::Require(std::isfinite(v), "a table value that is not a finite number");
  });
  return 0;
}
