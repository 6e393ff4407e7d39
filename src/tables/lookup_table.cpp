#include "tables/lookup_table.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include "base/free_format_reader.hpp"
#include "base/parallel_for.hpp"
#include "base/run_error.hpp"
#include "base/usable_cores.hpp"

namespace no2avk {
namespace {

constexpr std::size_t BlockCount = AlbedoIndex::count * WavelengthIndex::count * LatitudeIndex::count;

// Blocks first..last-1 (albedo outermost, then wavelength, then latitude)
// from the reader's position.
void ReadBlocks(FreeFormatReader& reader, std::size_t first, std::size_t last,
                LookupTable& table) {
  for (std::size_t b = first; b < last; ++b) {
    const AlbedoIndex a(b / (WavelengthIndex::count * LatitudeIndex::count));
    const WavelengthIndex w(b / LatitudeIndex::count % WavelengthIndex::count);
    const LatitudeIndex l(b % LatitudeIndex::count);
    reader.SkipLine("block header");
    for (std::size_t m = 0; m < MonthIndex::count; ++m) {
      // The label and the integer name the month for a human reader;
      // only the position of a record tells its grid node.
      reader.Text("month label");
      reader.Integer("month number");
      std::array<double, LayerIndex::count> layers;
      reader.Numbers(layers, "layer value");
      for (std::size_t z = 0; z < LayerIndex::count; ++z)
        table(a, w, l, MonthIndex(m), LayerIndex(z)) = layers[z];
      reader.EndRead();
    }
  }
}

// A table whose records are one line each has block b on lines 13 b + 1 to
// 13 b + 13. Read in `parts` stretches of blocks side by side from there;
// true when each stretch ends where the next begins. Anything else (a record
// over two lines, a damaged file) is read again one block after the other,
// which reports the first fault as it is.
bool ReadBlocksInParts(const FreeFormatReader& reader, std::size_t parts, LookupTable& table) {
  constexpr std::size_t LinesPerBlock = 1 + MonthIndex::count;
  const std::string_view text = reader.text();
  std::vector<FreeFormatReader::Position> starts(parts + 1);
  std::vector<std::size_t> firstBlocks(parts + 1);
  std::size_t offset = 0, line = 1;
  for (std::size_t k = 0; k <= parts; ++k) {
    firstBlocks[k] = BlockCount * k / parts;
    const std::size_t wanted = firstBlocks[k] * LinesPerBlock + 1;
    for (; line < wanted; ++line) {
      const std::size_t lineEnd = text.find('\n', offset);
      if (lineEnd == std::string_view::npos) return false;
      offset = lineEnd + 1;
    }
    starts[k] = {offset, static_cast<int>(line), 0};
  }
  std::atomic<bool> aligned{true};
  ParallelFor(parts, [&](std::size_t k) {
    FreeFormatReader own = reader.Share();
    own.MoveTo(starts[k]);
    try {
      ReadBlocks(own, firstBlocks[k], firstBlocks[k + 1], table);
    } catch (const RunError&) {
      aligned = false;
      return;
    }
    if (k + 1 < parts && own.position().offset != starts[k + 1].offset) aligned = false;
  });
  return aligned;
}

}  // namespace

LookupTable LoadLookupTable(const std::string& path, std::size_t parts) {
  // The four tables load side by side already: a few parts each is enough.
  if (parts == 0) parts = std::clamp<std::size_t>(UsableCores() / 4, 1, 4);
  parts = std::min(parts, BlockCount);
  return ReadInputFile(path, [parts](FreeFormatReader& reader) {
    LookupTable table;
    if (parts > 1 && ReadBlocksInParts(reader, parts, table)) return table;
    ReadBlocks(reader, 0, BlockCount, table);
    return table;
  });
}

}  // namespace no2avk
