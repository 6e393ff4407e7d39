#include "output/record_writer.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/helper_threads.hpp"
#include "base/usable_cores.hpp"

namespace no2avk {

void WriteRecordSlices(ResultFiles& files, std::size_t count, const RecordSource& source,
                       unsigned threads) {
  files.WriteHeaders();
  if (count == 0) return;
  const std::uint64_t fileBytes = std::uint64_t{count} * RecordLineLength;
  // Room for every record at once: on ext4 this measurably shortens the
  // writes, and a full disk is reported before the first record.
  files.Reserve(ResultFiles::Which::Kernel, fileBytes);
  files.Reserve(ResultFiles::Which::Profile, fileBytes);

  const std::size_t slices = (count + RecordsPerSlice - 1) / RecordsPerSlice;
  if (threads == 0) threads = RunThreads();
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, slices));

  // Slices are handed out in order. A failure is ranked 2 s for the kernel
  // lines of slice s and 2 s + 1 for its profile lines; no slice after the
  // earliest failure so far is begun.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> firstFailed{2 * slices};
  std::mutex failureLock;
  std::exception_ptr failure;

  // Every block is taken before the first thread starts, so that running
  // out of memory is the run's error, never a thread that quietly stops.
  std::vector<std::unique_ptr<char[]>> blocks;
  for (unsigned t = 0; t < threads; ++t)
    blocks.emplace_back(new char[RecordsPerSlice * RecordLineLength]);

  const auto worker = [&](char* block) {
    for (std::size_t slice; (slice = next.fetch_add(1)) < slices;) {
      if (2 * slice > firstFailed.load()) break;
      const std::size_t first = slice * RecordsPerSlice;
      const std::size_t last = std::min(count, first + RecordsPerSlice);
      const std::uint64_t offset = std::uint64_t{first} * RecordLineLength;
      const std::string_view lines(block, (last - first) * RecordLineLength);
      std::size_t rank = 2 * slice;
      try {
        char* out = block;
        for (std::size_t i = first; i < last; ++i) {
          source.lead(i, out);
          const std::string_view layers = source.layers(ResultFiles::Which::Kernel, i);
          out = std::copy(layers.begin(), layers.end(), out + RecordLeadLength);
          *out++ = '\r';
          *out++ = '\n';
        }
        files.WriteAt(ResultFiles::Which::Kernel, offset, lines);
        rank = 2 * slice + 1;
        for (std::size_t i = first; i < last; ++i) {
          const std::string_view layers = source.layers(ResultFiles::Which::Profile, i);
          std::copy(layers.begin(), layers.end(),
                    block + (i - first) * RecordLineLength + RecordLeadLength);
        }
        files.WriteAt(ResultFiles::Which::Profile, offset, lines);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failureLock);
        if (rank < firstFailed.load()) {
          firstFailed.store(rank);
          failure = std::current_exception();
        }
      }
    }
  };

  HelperThreads helpers(threads - 1, [&](unsigned t) { worker(blocks[t].get()); });
  worker(blocks[0].get());
  helpers.Join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace no2avk
