#pragma once
// The measurement records of a run, written into both result files at once.
// Every record line has the same length, so the place of record i in either
// file is known before anything is written: a few threads each format a
// slice of records into a block of their own and write it at its place,
// without a copy through a shared buffer and without waiting for each other.
#include <cstddef>
#include <functional>
#include <string_view>

#include "output/result_files.hpp"
#include "output/result_records.hpp"

namespace no2avk {

// A record line of a result file: the record and its CR LF.
inline constexpr std::size_t RecordLineLength = RecordLength + 2;

// What the records are made of. Record i of both files begins with the same
// lead (year and fractional day), formatted once for the two; its 60 layer
// fields differ. Both are called from several threads at once.
struct RecordSource {
  // Writes the RecordLeadLength characters of record i's lead.
  std::function<void(std::size_t i, char* out)> lead;
  // The LayerFieldsLength characters of record i's fields in one file.
  std::function<std::string_view(ResultFiles::Which file, std::size_t i)> layers;
};

// Writes `count` record lines into each file after its header. The lines
// of a slice of records are formatted for the kernel file, written, turned
// into the profile file's lines by replacing the layer fields, and written
// again. When a write fails, the slices not yet begun are left alone, and
// the failure reported is that of the earliest failing slice (kernel before
// profile for the same records), so a run reports the same error whatever
// the timing. `threads` 0: RunThreads(), as many as the run may use.
void WriteRecordSlices(ResultFiles& files, std::size_t count, const RecordSource& source,
                       unsigned threads = 0);

// Records per slice: about half a megabyte of text.
inline constexpr std::size_t RecordsPerSlice = 768;

}  // namespace no2avk
