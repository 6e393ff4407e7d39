/*
 * Starts helpers one by one until the count is reached or the system refuses, and keeps them for a
 * Join that may be repeated.
 */
#include "base/helper_threads.hpp"

#include <system_error>

#include "base/cleanup_signals.hpp"

namespace no2avk {

HelperThreads::HelperThreads(unsigned count, const std::function<void(unsigned helper)>& job) {
  threads_.reserve(count);
  const CleanupSignalsBlocked forHelpers;
  for (unsigned t = 1; t <= count; ++t) {
    try {
      threads_.emplace_back(job, t);
    } catch (const std::system_error&) {
      return;  // no more threads to be had
    }
  }
}

void HelperThreads::Join() {
  // A joined thread is no longer joinable, so the destructor's Join passes over it.
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

}  // namespace no2avk
