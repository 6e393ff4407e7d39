#pragma once
// The ways a run can end other than with both result files written. Each
// carries its exit status; main prints the one-line message on stderr.
#include <stdexcept>
#include <string>

namespace no2avk {

enum ExitStatus : int {
  ExitSuccess = 0,
  ExitParameterOutOfRange = 1,
  ExitInputError = 2,   // missing, unreadable or malformed input, bad argument
  ExitOutputError = 3,  // a result file that cannot be written
  ExitInternalError = 4,  // a fault of the tool itself, not of its inputs or disk
  ExitOutOfMemory = 5,    // the machine or a limit (ulimit -v) left the run too little memory
  ExitConsoleFailed = 6,  // both result files in place, but the progress lines were lost
};

class RunError : public std::runtime_error {
 public:
  RunError(ExitStatus status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

// "FILE:LINE: expected WHAT, found FOUND" and friends.
RunError InputError(const std::string& message);
RunError CannotOpen(const std::string& file, const std::string& reason);
RunError OutputError(const std::string& message);

}  // namespace no2avk
