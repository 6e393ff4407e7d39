#pragma once
// The layer fields of every entry of the record cache, formatted once, so
// that a record line of a long series is a copy of text already made.
#include <array>
#include <string_view>
#include <vector>

#include "interp/record_cache.hpp"
#include "output/result_records.hpp"

namespace no2avk {

class RecordFields {
 public:
  RecordFields() : entries_(RecordCache::EntryCount) {}

  // Formats the values of an entry. Different entries may be formatted on
  // different threads at once.
  void Format(RecordCache::EntryIndex entry, const KernelAndProfile& values);

  struct Fields {
    std::string_view kernel;  // LayerFieldsLength characters
    std::string_view profile;
  };
  // A formatted entry.
  Fields At(RecordCache::EntryIndex entry) const;

 private:
  struct Entry {
    bool formatted = false;
    std::array<char, LayerFieldsLength> kernel;
    std::array<char, LayerFieldsLength> profile;
  };
  std::vector<Entry> entries_;
};

}  // namespace no2avk
