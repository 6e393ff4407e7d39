#pragma once
// A run stopped from outside (Ctrl-C, kill, a closed terminal, a CPU-time
// limit, a timer, a user signal of a batch system) or by a fault first
// removes its pending files, then ends by the same signal, so its parent
// sees 128 + the signal number.
#include <csignal>

namespace no2avk {

// Installs the cleanup for every signal whose default action ends the
// process, except SIGKILL and SIGSTOP, which cannot be caught, and those
// that were ignored when the process started (nohup, a background job of a
// script): they stay ignored. A signal from outside that already has a
// handler of the process's own (a profiler's) keeps it. A fault (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) goes on, after the
// cleanup, to whoever handled it before (the default, a sanitizer), which
// then sees the fault as it was. SIGXFSZ is ignored, so that a result file
// reaching the file-size limit fails its write with EFBIG instead of
// killing the run. A second call changes nothing.
void InstallCleanupOnSignals();

// From now on a reader of the console that went away makes the console's
// writes fail with EPIPE instead of ending the run: once the results are in
// place there is nothing left to clean up, and the failure is reported.
void IgnoreBrokenPipe();

// Holds the signals that come from outside back from the calling thread for
// its life (faults cannot be held: they are taken where they happen).
// Threads inherit the mask of the thread that starts them, so helper threads
// started inside it never receive those signals and the cleanup always runs
// on the main thread; it also keeps a signal out of the rename pair.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked();
  ~CleanupSignalsBlocked();
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

  // A signal that arrived while held is taken now, with the mask the thread
  // had before (its cleanup ends the process); then they are held again.
  void TakePendingSignals();

 private:
  sigset_t previous_;
};

}  // namespace no2avk
