// The helper threads of a run never take the cleanup signals: those always
// reach the main thread, whose mask is left as it was.
#include "base/parallel_for.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(ParallelFor, HelperThreadsBlockTheCleanupSignals) {
  if (std::thread::hardware_concurrency() < 2)
    GTEST_SKIP() << "one core: ParallelFor starts no helper thread";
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
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT})
      if (!sigismember(&mask, s)) unblocked.push_back(s);
  });
  EXPECT_GT(onHelpers, 0);
  EXPECT_EQ(unblocked, std::vector<int>{});
  sigset_t after;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT})
    EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << s;
}

}  // namespace
