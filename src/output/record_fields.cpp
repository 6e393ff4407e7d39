#include "output/record_fields.hpp"

#include <stdexcept>

namespace no2avk {

void RecordFields::Format(RecordCache::EntryIndex entry, const KernelAndProfile& values) {
  Entry& e = entries_.at(entry);
  FormatLayerFields(e.kernel.data(), values.kernel);
  FormatLayerFields(e.profile.data(), values.profile);
  e.formatted = true;
}

RecordFields::Fields RecordFields::At(RecordCache::EntryIndex entry) const {
  const Entry& e = entries_.at(entry);
  if (!e.formatted) throw std::logic_error("record fields read before they were formatted");
  return {std::string_view(e.kernel.data(), e.kernel.size()),
          std::string_view(e.profile.data(), e.profile.size())};
}

}  // namespace no2avk
