/*
 * Pairs a message with its exit status, 2 for input and 3 for output, and returns the error
 * unthrown.
 */
#include "base/run_error.hpp"

namespace no2avk {

RunError InputError(const std::string& message) { return RunError(ExitInputError, message); }

RunError CannotOpen(const std::string& file, const std::string& reason) {
  return RunError(ExitInputError, "cannot open " + file + ": " + reason);
}

RunError OutputError(const std::string& message) { return RunError(ExitOutputError, message); }

}  // namespace no2avk
