// The helper threads of a run never take the signals from outside: those
// always reach the main thread, whose mask is left as it was.
#include "base/parallel_for.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/helper_threads.hpp"
#include "base/usable_cores.hpp"

namespace {

// A few of the signals a run cleans up after, from every kind: the terminal's,
// kill's, a batch system's, a limit's, a timer's, a real-time one.
const std::vector<int>& SentSignals() {
  static const std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT, SIGUSR1,
                                           SIGUSR2, SIGALRM, SIGXCPU, SIGPWR,  SIGRTMIN, SIGRTMAX};
  return signals;
}

// The sent signals `mask` lets through.
std::vector<int> Unblocked(const sigset_t& mask) {
  std::vector<int> unblocked;
  for (int s : SentSignals())
    if (!sigismember(&mask, s)) unblocked.push_back(s);
  return unblocked;
}

TEST(ParallelFor, HelperThreadsBlockTheCleanupSignals) {
  // The pool sizes itself by the cores this process may use (taskset -c 0
  // leaves one: no helper thread at all).
  if (no2avk::RunThreads() < 2)
    GTEST_SKIP() << "one usable core: ParallelFor starts no helper thread";
  const std::thread::id caller = std::this_thread::get_id();
  sigset_t before;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
  std::mutex mutex;
  int onHelpers = 0;
  std::vector<int> unblocked;
  no2avk::ParallelFor(16, [&](std::size_t) {
    // Long enough that the helpers take some of the jobs.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (std::this_thread::get_id() == caller) return;
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    const std::lock_guard<std::mutex> hold(mutex);
    ++onHelpers;
    for (int s : Unblocked(mask)) unblocked.push_back(s);
  });
  EXPECT_GT(onHelpers, 0);
  EXPECT_EQ(unblocked, std::vector<int>{});
  sigset_t after;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int s : SentSignals()) EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << s;
}

// Whatever the cores, each helper asked for runs its share once, with the
// signals blocked, and the caller's mask is as before.
TEST(HelperThreads, EachHelperRunsOnceWithTheSignalsBlocked) {
  for (unsigned count : {0u, 1u, 3u}) {
    SCOPED_TRACE(count);
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
    std::vector<std::atomic<int>> runs(count + 1);
    std::atomic<int> unblocked{0};
    {
      no2avk::HelperThreads helpers(count, [&](unsigned t) {
        ++runs[t];
        sigset_t mask;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        unblocked += static_cast<int>(Unblocked(mask).size());
      });
      EXPECT_EQ(helpers.started(), count);
    }  // joined on the way out
    EXPECT_EQ(runs[0], 0);
    for (unsigned t = 1; t <= count; ++t) EXPECT_EQ(runs[t], 1) << t;
    EXPECT_EQ(unblocked, 0);
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(Unblocked(after), Unblocked(before));
  }
}

}  // namespace
