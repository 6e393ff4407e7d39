#pragma once
// Runs independent jobs 0..count-1 on a few threads. Each job of a run (a
// table or map read, a table's month columns set up, a cache entry
// computed) writes only its own results, so they never depend on the
// threads; when jobs fail, the failure of the lowest job is rethrown, so a
// run reports the same error whatever the timing.
#include <cstddef>
#include <functional>

namespace no2avk {

void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& job);

}  // namespace no2avk
