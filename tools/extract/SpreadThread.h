// A worker thread that starts on another CPU than the thread that starts it.
//
// Some kernels (seen on a two-CPU virtual machine) queue a new thread behind
// its creator and move it to an idle CPU only at the next scheduler tick:
// 4 ms of a 40 ms extraction, for each thread started. Starting it allowed
// everywhere but on the creator's CPU places it on an idle one at once; it
// then widens its own affinity again, so the scheduler is free afterwards.
#pragma once

#include <pthread.h>

#include <functional>

namespace setupkit::cli {

class SpreadThread {
 public:
  // Runs `fn` on a new thread; if no thread can be started, runs it here.
  explicit SpreadThread(std::function<void()> fn);
  SpreadThread(const SpreadThread&) = delete;
  SpreadThread& operator=(const SpreadThread&) = delete;
  ~SpreadThread() { Join(); }

  void Join();

 private:
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace setupkit::cli
