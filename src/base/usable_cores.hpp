#pragma once
// How many threads the jobs of a run can usefully have.
namespace no2avk {

// The cores this process may run on (its CPU affinity, as taskset, cpusets
// or a container's cpuset limit them), not the cores of the machine: more
// busy threads than that only take turns. A CPU-time quota (a container's
// cpu.max, `docker --cpus`) is not seen. At least 1.
unsigned UsableCores();

// Beyond about eight threads the jobs of a run (parsing whole files into
// fresh memory, formatting records) slow each other down more than they gain.
inline constexpr unsigned MaxRunThreads = 8;

// Threads for the jobs of a run, the caller's included: the usable cores,
// at most MaxRunThreads.
unsigned RunThreads();

}  // namespace no2avk
