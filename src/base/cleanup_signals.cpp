#include "base/cleanup_signals.hpp"

#include <pthread.h>

#include "base/pending_files.hpp"

namespace no2avk {
namespace {

constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

extern "C" void CleanUpAndDie(int signalNumber) {
  CleanUpPendingFiles();
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signalNumber, &byDefault, nullptr);
  // Still blocked inside the handler: delivered, with its default action,
  // as soon as the handler returns.
  ::raise(signalNumber);
}

sigset_t CleanupSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : CleanupSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

void InstallCleanupOnSignals() {
  struct sigaction action {};
  action.sa_handler = CleanUpAndDie;
  action.sa_mask = CleanupSignalSet();
  for (int s : CleanupSignals) {
    struct sigaction inherited {};
    if (::sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

CleanupSignalsBlocked::CleanupSignalsBlocked() {
  const sigset_t block = CleanupSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &block, &previous_);
}

CleanupSignalsBlocked::~CleanupSignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace no2avk
