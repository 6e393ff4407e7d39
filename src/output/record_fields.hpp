#pragma once
// The layer fields of every entry of a run's memo, formatted once, so
// that a record line of a long series is a copy of text already made.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "base/zeroed_pages.hpp"
#include "interp/chain_types.hpp"
#include "output/result_records.hpp"

namespace no2avk {

class RecordFields {
 public:
  // Room for the entries 0 .. entryCount - 1, none formatted yet.
  explicit RecordFields(std::size_t entryCount)
      : count_(entryCount), storage_(entryCount * sizeof(Entry)) {}

  // Formats the values of an entry. Different entries may be formatted on
  // different threads at once.
  void Format(std::size_t entry, const KernelAndProfile& values);

  struct Fields {
    std::string_view kernel;  // LayerFieldsLength characters
    std::string_view profile;
  };
  // A formatted entry.
  Fields At(std::size_t entry) const;

 private:
  // Valid when all zero: the entries start out unformatted without a pass
  // over them, and each is first touched by the thread that formats it.
  struct Entry {
    bool formatted;
    std::array<char, LayerFieldsLength> kernel;
    std::array<char, LayerFieldsLength> profile;
  };
  std::span<Entry> entries() const { return storage_.As<Entry>(count_); }
  std::size_t count_;
  ZeroedPages storage_;
};

}  // namespace no2avk
