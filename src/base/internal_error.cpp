/*
 * Turns std::terminate into one line on stderr and a chosen exit status. The handler removes the
 * pending files, builds the line from the current exception, if there is one, and leaves by _exit,
 * so no destructors or exit handlers run.
 */
#include "base/internal_error.hpp"

#include <unistd.h>

#include <atomic>

#include "base/pending_files.hpp"

namespace no2avk {
namespace {

std::atomic<int> g_exitStatus{1};

[[noreturn]] void OnTerminate() {
  const std::exception_ptr error = std::current_exception();
  CleanUpPendingFiles();
  const std::string line =
      InternalErrorLine(error ? DescribeException(error) : "std::terminate called");
  // Buffered console output is dropped: the line must reach stderr alone.
  for (std::size_t done = 0; done < line.size();) {
    // A write may take only part of the line; the loop resumes after it and gives up on an error.
    const ssize_t wrote = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  ::_exit(g_exitStatus.load());
}

}  // namespace

std::string InternalErrorLine(std::string_view what) {
  std::string line = "no2avk: internal error: ";
  // Where char is signed, a UTF-8 byte would be negative and count as a control character without
  // the cast.
  for (const char c : what) line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  line += '\n';
  return line;
}

std::string DescribeException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

void InstallInternalErrorHandler(int exitStatus) {
  // Stored before the handler is set, so the handler finds this status.
  g_exitStatus.store(exitStatus);
  std::set_terminate(OnTerminate);
}

}  // namespace no2avk
