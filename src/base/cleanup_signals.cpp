#include "base/cleanup_signals.hpp"

#include <pthread.h>

#include <atomic>

#include "base/pending_files.hpp"

namespace no2avk {
namespace {

// Default action "terminate" or "core", sent from outside: by a user, a
// terminal, a batch system, a resource limit (SIGXCPU) or a timer. The
// real-time signals from SIGRTMIN up end the process by default too.
constexpr int SentSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM,
                               SIGUSR1, SIGUSR2, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF,
                               SIGIO,   SIGPWR};
// Raised by the instruction that faults (or by abort()): never blocked, since
// a blocked fault kills the process on the spot.
constexpr int FaultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

struct sigaction g_previous[NSIG];

// A fault of a memory access, an arithmetic or an illegal instruction
// repeats when the handler returns: the instruction is tried again. A trap
// or a refused system call does not, nor does any signal sent.
bool RepeatsOnReturn(int signalNumber, const siginfo_t* info) {
  const bool repeating = signalNumber == SIGSEGV || signalNumber == SIGBUS ||
                         signalNumber == SIGFPE || signalNumber == SIGILL;
  return repeating && info != nullptr && info->si_code > 0;
}

extern "C" void CleanUpAndDie(int signalNumber, siginfo_t* info, void*) {
  CleanUpPendingFiles();
  ::sigaction(signalNumber, &g_previous[signalNumber], nullptr);
  // A repeating fault meets the earlier action with its own address. Any
  // other signal is raised again; it is blocked inside the handler, so it
  // arrives as soon as the handler returns.
  if (!RepeatsOnReturn(signalNumber, info)) ::raise(signalNumber);
}

sigset_t SentSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : SentSignals) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

bool HasItsDefault(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

bool IsIgnored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// A signal sent from outside is taken over only from its default: one that
// was ignored stays ignored, and one that already has a handler (a
// profiler's SIGPROF ticks) keeps it. A fault is taken over from a handler
// too (a sanitizer's), which then gets it after the cleanup.
void InstallCleanup(int signalNumber, const struct sigaction& action, bool overHandlers) {
  struct sigaction inherited {};
  if (::sigaction(signalNumber, nullptr, &inherited) != 0 || IsIgnored(inherited)) return;
  if (!overHandlers && !HasItsDefault(inherited)) return;
  g_previous[signalNumber] = inherited;
  ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void InstallCleanupOnSignals() {
  // Once: a second time would find its own handler as the earlier one.
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = CleanUpAndDie;
  action.sa_flags = SA_SIGINFO;
  // One cleanup at a time: a second signal waits for the first one's end.
  action.sa_mask = SentSignalSet();
  for (int s : SentSignals) InstallCleanup(s, action, false);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) InstallCleanup(s, action, false);
  for (int s : FaultSignals) InstallCleanup(s, action, true);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void IgnoreBrokenPipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

CleanupSignalsBlocked::CleanupSignalsBlocked() {
  const sigset_t block = SentSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &block, &previous_);
}

CleanupSignalsBlocked::~CleanupSignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void CleanupSignalsBlocked::TakePendingSignals() {
  sigset_t held;
  sigemptyset(&held);
  ::pthread_sigmask(SIG_SETMASK, &previous_, &held);
  ::pthread_sigmask(SIG_SETMASK, &held, nullptr);
}

}  // namespace no2avk
