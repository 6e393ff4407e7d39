#pragma once
// How many threads the jobs of a run can usefully have.
namespace no2avk {

// The cores this process may run on (as taskset or a container limits
// them), not the cores of the machine: more busy threads than that only
// take turns. At least 1.
unsigned UsableCores();

}  // namespace no2avk
