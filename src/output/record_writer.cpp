#include "output/record_writer.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "main/usable_cores.hpp"

namespace no2avk {

void WriteRecordSlices(ResultFiles& files, std::size_t count, const RecordSliceFormatter& format,
                       unsigned threads) {
  files.WriteAppended();
  if (count == 0) return;
  const std::uint64_t fileBytes = std::uint64_t{count} * RecordLineLength;
  // Room for every record at once: on ext4 this measurably shortens the
  // writes, and a full disk is reported before the first record.
  files.Reserve(ResultFiles::Which::Kernel, fileBytes);
  files.Reserve(ResultFiles::Which::Profile, fileBytes);

  // Job 2s is slice s of the kernel file, job 2s + 1 the same slice of the
  // profile file: jobs are handed out in this order.
  const std::size_t slices = (count + RecordsPerSlice - 1) / RecordsPerSlice;
  const std::size_t jobs = 2 * slices;
  constexpr unsigned MaxThreads = 8;
  if (threads == 0) threads = std::min(MaxThreads, UsableCores());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, jobs));

  std::atomic<std::size_t> next{0};
  // The earliest failing job so far; jobs after it are not started.
  std::atomic<std::size_t> firstFailed{jobs};
  std::mutex failureLock;
  std::exception_ptr failure;

  // Every block is taken before the first thread starts, so that running
  // out of memory is the run's error, never a thread that quietly stops.
  std::vector<std::unique_ptr<char[]>> blocks;
  for (unsigned t = 0; t < threads; ++t)
    blocks.emplace_back(new char[RecordsPerSlice * RecordLineLength]);

  const auto worker = [&](char* block) {
    for (std::size_t job; (job = next.fetch_add(1)) < jobs;) {
      if (job > firstFailed.load()) break;
      const auto which = job % 2 == 0 ? ResultFiles::Which::Kernel : ResultFiles::Which::Profile;
      const std::size_t first = job / 2 * RecordsPerSlice;
      const std::size_t last = std::min(count, first + RecordsPerSlice);
      try {
        format(which, first, last, block);
        files.WriteAt(which, std::uint64_t{first} * RecordLineLength,
                      std::string_view(block, (last - first) * RecordLineLength));
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failureLock);
        if (job < firstFailed.load()) {
          firstFailed.store(job);
          failure = std::current_exception();
        }
      }
    }
  };

  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(worker, blocks[t].get());
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the others share the slices
    }
  }
  worker(blocks[0].get());
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace no2avk
