/*
 * Shares job indices between the calling thread and its helpers through one counter, and holds
 * failures back until all jobs have been tried.
 */
#include "base/parallel_for.hpp"

#include "base/helper_threads.hpp"
#include "base/usable_cores.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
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
  // Three jobs with RunThreads() at 8 give two helpers; zero jobs give none.
  const std::size_t threads = std::min<std::size_t>(count, RunThreads());
  HelperThreads helpers(threads > 0 ? static_cast<unsigned>(threads - 1) : 0,
                        [&](unsigned) { worker(); });
  worker();
  // The failures may be read only after every helper has ended.
  helpers.Join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace no2avk
