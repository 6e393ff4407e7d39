#pragma once
// Threads that help the calling thread with the jobs of a run. They start
// with the signals from outside blocked, so those reach the main thread
// only and find the pending files as it left them. A thread that cannot be
// had (a limit on threads or memory) is no failure: the calling thread and
// the helpers that did start share the jobs.
#include <functional>
#include <thread>
#include <vector>

namespace no2avk {

class HelperThreads {
 public:
  // Starts up to `count` threads; helper t (1..count) runs `job(t)`, which
  // must not throw. The caller takes its own share meanwhile.
  HelperThreads(unsigned count, const std::function<void(unsigned helper)>& job);
  // Waits for the helpers still running, whatever way the caller leaves.
  ~HelperThreads() { Join(); }
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

  // How many have started: 0 when the caller has the jobs to itself.
  unsigned started() const { return static_cast<unsigned>(threads_.size()); }
  // Waits until every helper has ended.
  void Join();

 private:
  std::vector<std::thread> threads_;
};

}  // namespace no2avk
