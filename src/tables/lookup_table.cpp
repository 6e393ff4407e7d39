#include "tables/lookup_table.hpp"

#include "main/free_format_reader.hpp"

namespace no2avk {

LookupTable LoadLookupTable(const std::string& path) {
  FreeFormatReader reader = FreeFormatReader::Open(path);
  LookupTable table;
  for (std::size_t a = 0; a < AlbedoIndex::count; ++a)
    for (std::size_t w = 0; w < WavelengthIndex::count; ++w)
      for (std::size_t l = 0; l < LatitudeIndex::count; ++l) {
        reader.SkipLine("block header");
        for (std::size_t m = 0; m < MonthIndex::count; ++m) {
          // The label and the integer name the month for a human reader;
          // only the position of a record tells its grid node.
          reader.Text("month label");
          reader.Integer("month number");
          for (std::size_t z = 0; z < LayerIndex::count; ++z)
            table(AlbedoIndex(a), WavelengthIndex(w), LatitudeIndex(l), MonthIndex(m),
                  LayerIndex(z)) = reader.Number("layer value");
          reader.EndRead();
        }
      }
  return table;
}

}  // namespace no2avk
