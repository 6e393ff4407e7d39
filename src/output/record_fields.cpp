/*
 * Stores each entry's text through Format and hands out views of it through At; both throw on an
 * index past the end.
 */
#include "output/record_fields.hpp"

#include <stdexcept>

namespace no2avk {
namespace {

template <class Entry>
Entry& EntryAt(std::span<Entry> entries, std::size_t entry) {
  if (entry >= entries.size()) throw std::out_of_range("record fields entry out of range");
  return entries[entry];
}

}  // namespace

void RecordFields::Format(std::size_t entry, const KernelAndProfile& values) {
  Entry& e = EntryAt(entries(), entry);
  FormatLayerFields(e.kernel.data(), values.kernel);
  FormatLayerFields(e.profile.data(), values.profile);
  // Set last: if formatting throws, At still refuses the entry.
  e.formatted = true;
}

RecordFields::Fields RecordFields::At(std::size_t entry) const {
  const Entry& e = EntryAt(entries(), entry);
  if (!e.formatted) throw std::logic_error("record fields read before they were formatted");
  // Views into the storage itself, so they must not outlive this object.
  return {std::string_view(e.kernel.data(), e.kernel.size()),
          std::string_view(e.profile.data(), e.profile.size())};
}

}  // namespace no2avk
