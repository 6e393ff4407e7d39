/*
 * Counts the CPUs in the affinity mask, falling back to the hardware count, and caps that for a
 * run's threads.
 */
#include "base/usable_cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace no2avk {

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned RunThreads() { return std::min(MaxRunThreads, UsableCores()); }

}  // namespace no2avk
