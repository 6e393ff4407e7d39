#pragma once
// Warning and error lines for standard error. Its reader may have gone away
// (a pipe into a program that has ended): a line that cannot be written is
// lost, never a reason for SIGPIPE to end the run, so that the results and
// the exit status of the run stay what they would have been.
#include <cstdio>

namespace no2avk {

// Writes one message with printf's `format`, in one write where the stream
// is unbuffered (as stderr is). False when it could not be written whole;
// the stream's error flag (std::ferror) then says so for the whole run.
// A SIGPIPE sent from outside meanwhile still reaches the run.
//
//   PrintMessageLine(stderr, "no2avk: warning: %s:%d: ...\n", name, line);
[[gnu::format(printf, 2, 3)]] bool PrintMessageLine(std::FILE* stream, const char* format, ...);

}  // namespace no2avk
