#include "base/parallel_for.hpp"

#include "base/cleanup_signals.hpp"
#include "base/usable_cores.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace no2avk {

void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& job) {
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        job(i);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  // Beyond about eight threads the jobs of a run (parsing whole files into
  // fresh memory) slow each other down more than they gain.
  constexpr std::size_t MaxThreads = 8;
  const std::size_t hardware = std::min<std::size_t>(MaxThreads, UsableCores());
  std::vector<std::thread> helpers;
  {
    // The helpers start with the cleanup signals blocked, so those reach the
    // main thread only and find the pending files as it left them.
    const CleanupSignalsBlocked forHelpers;
    for (std::size_t t = 1; t < std::min(count, hardware); ++t) {
      try {
        helpers.emplace_back(worker);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the others share the jobs
      }
    }
  }
  worker();
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace no2avk
