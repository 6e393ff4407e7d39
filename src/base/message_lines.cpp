#include "base/message_lines.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>

namespace no2avk {

bool PrintMessageLine(std::FILE* stream, const char* format, ...) {
  // A write into a pipe without a reader raises SIGPIPE at the writing
  // thread: held back here, and taken off once the write has failed, unless
  // one was pending already (sent from outside, it is then delivered).
  sigset_t brokenPipe, before, pending;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &brokenPipe, &before);
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

  std::va_list arguments;
  va_start(arguments, format);
  errno = 0;
  bool written = std::vfprintf(stream, format, arguments) >= 0;
  va_end(arguments);
  bool brokenPipeMet = !written && errno == EPIPE;
  errno = 0;
  if (std::fflush(stream) != 0) {
    written = false;
    brokenPipeMet = brokenPipeMet || errno == EPIPE;
  }
  if (brokenPipeMet && !alreadyPending) {
    const timespec now{0, 0};
    while (::sigtimedwait(&brokenPipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

}  // namespace no2avk
