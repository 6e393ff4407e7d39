// One run in the current directory with every measurement through the
// literal reference chain, nothing memoised: the cost the memoised run is
// compared with. Writes the same result files as no2avk.
#include <cstdio>

#include "base/cleanup_signals.hpp"
#include "reference/reference_run.hpp"

int main(int argc, char**) {
  if (argc > 1) {
    std::fputs("usage: no2avk_reference_run (in the working directory)\n", stderr);
    return 2;
  }
  no2avk::InstallCleanupOnSignals();
  return no2avk::RunWithReferenceChain();
}
