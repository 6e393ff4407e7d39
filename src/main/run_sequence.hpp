#pragma once
// One run of the tool in the working directory: read the parameters and the
// time series, check and clamp the location, load the tables and the albedo
// climatology, then write one kernel and one profile line a measurement.
#include <cstdio>
#include <string>

namespace no2avk {

struct RunStreams {
  std::FILE* console = stdout;  // range-check message and progress lines
  std::FILE* errors = stderr;   // error reports and warnings
};

enum class ChainChoice {
  Memoised,   // each (table pair, day) computed once: the tool's own path
  Reference,  // every measurement through the literal chain: for checks
};

// Runs in `directory` ("" for the current one; files named in messages are
// then the plain names) and returns the exit status.
int RunNo2Avk(const std::string& directory = "", RunStreams streams = {},
              ChainChoice chain = ChainChoice::Memoised);

}  // namespace no2avk
