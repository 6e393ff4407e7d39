// Runs one command and reports its wall time and the peak resident memory of
// the child, so that the benchmark script needs neither /usr/bin/time nor a
// shell builtin whose output format differs between systems.
//
//   no2avk_run_timed [-C DIR] [--show-output] -- COMMAND [ARGS...]
//
// Prints one line on stdout:
//   wall_seconds=0.123456 maxrss_kib=27216 status=0
// and exits with the child's exit status (128 + N when signal N ended it).
// The child's stdout and stderr go to /dev/null unless --show-output is given.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr int ExitUsage = 2;
// The shell's convention for a command that could not be started.
constexpr int ExitCannotRun = 127;

constexpr const char* Usage = "usage: no2avk_run_timed [-C DIR] [--show-output] -- COMMAND [ARGS...]\n";

double Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* directory, bool showOutput, char** argv, int reportFd) {
  if (directory != nullptr && ::chdir(directory) != 0) {
    const int err = errno;
    (void)!::write(reportFd, &err, sizeof err);
    ::_exit(ExitCannotRun);
  }
  if (!showOutput) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      if (null > STDERR_FILENO) ::close(null);
    }
  }
  ::execvp(argv[0], argv);
  const int err = errno;
  (void)!::write(reportFd, &err, sizeof err);
  ::_exit(ExitCannotRun);
}

}  // namespace

int main(int argc, char** argv) {
  const char* directory = nullptr;
  bool showOutput = false;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string_view arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if (arg == "-C" && first + 1 < argc) {
      directory = argv[++first];
    } else if (arg == "--show-output") {
      showOutput = true;
    } else {
      std::fprintf(stderr, "no2avk_run_timed: unknown argument \"%s\"\n%s", argv[first], Usage);
      return ExitUsage;
    }
  }
  if (first >= argc) {
    std::fputs(Usage, stderr);
    return ExitUsage;
  }

  // A close-on-exec pipe tells a failed chdir or exec apart from a command
  // that ran and returned 127 itself.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    std::perror("no2avk_run_timed: pipe");
    return ExitCannotRun;
  }
  std::fflush(nullptr);
  // The fork is taken after the clock: the child's start-up is part of what
  // a user waits for. This process is small, so the high-water mark of its
  // copy before exec does not lift the child's ru_maxrss.
  const double start = Now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("no2avk_run_timed: fork");
    return ExitCannotRun;
  }
  if (child == 0) ExecChild(directory, showOutput, argv + first, report[1]);
  ::close(report[1]);

  int status = 0;
  rusage usage{};
  pid_t waited;
  do {
    waited = ::wait4(child, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  const double wall = Now() - start;
  if (waited < 0) {
    std::perror("no2avk_run_timed: wait4");
    return ExitCannotRun;
  }

  int childErrno = 0;
  if (::read(report[0], &childErrno, sizeof childErrno) == static_cast<ssize_t>(sizeof childErrno)) {
    std::fprintf(stderr, "no2avk_run_timed: cannot run %s%s%s: %s\n", argv[first],
                 directory != nullptr ? " in " : "", directory != nullptr ? directory : "",
                 std::strerror(childErrno));
    return ExitCannotRun;
  }
  ::close(report[0]);

  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status)
                         : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                               : ExitCannotRun;
  // ru_maxrss is in KiB on Linux.
  std::printf("wall_seconds=%.6f maxrss_kib=%ld status=%d\n", wall, usage.ru_maxrss, exitStatus);
  return exitStatus;
}
