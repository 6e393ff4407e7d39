#pragma once
// A run stopped from outside (Ctrl-C, kill, a closed terminal, the reader of
// the progress lines gone, Ctrl-\) first removes its pending files, then
// ends by the same signal, so its parent sees 128 + the signal number.
#include <csignal>

namespace no2avk {

// Installs the cleanup for SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGQUIT,
// except for those that were ignored when the process started (nohup, a
// background job of a script): they stay ignored. SIGXFSZ is ignored, so
// that a result file reaching the file-size limit fails its write with
// EFBIG instead of killing the run.
void InstallCleanupOnSignals();

// Holds the cleanup signals back from the calling thread for its life.
// Threads inherit the mask of the thread that starts them, so helper threads
// started inside it never receive those signals and the cleanup always runs
// on the main thread; it also keeps a signal out of the rename pair.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked();
  ~CleanupSignalsBlocked();
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace no2avk
