#pragma once
// The measurement records of a run, written into both result files at once.
// Every record line has the same length, so the place of record i in either
// file is known before anything is written: a few threads each format a
// slice of records into a block of their own and write it at its place,
// without a copy through a shared buffer and without waiting for each other.
#include <cstddef>
#include <functional>

#include "output/result_files.hpp"
#include "output/result_records.hpp"

namespace no2avk {

// A record line of a result file: the record and its CR LF.
inline constexpr std::size_t RecordLineLength = RecordLength + 2;

// Formats the record lines first..last-1 of one file into `out`, one after
// the other, (last - first) x RecordLineLength characters. Called from
// several threads at once, on different slices.
using RecordSliceFormatter =
    std::function<void(ResultFiles::Which file, std::size_t first, std::size_t last, char* out)>;

// Writes `count` record lines into each file after its header. When a write
// fails, the slices not yet begun are left alone, and the failure reported
// is that of the earliest failing slice (kernel before profile for the same
// records), so a run reports the same error whatever the timing.
// `threads` 0: as many as the run may use, at most eight.
void WriteRecordSlices(ResultFiles& files, std::size_t count, const RecordSliceFormatter& format,
                       unsigned threads = 0);

// Records per slice: about half a megabyte of text.
inline constexpr std::size_t RecordsPerSlice = 768;

}  // namespace no2avk
