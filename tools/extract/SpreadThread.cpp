/*
 * Starts a thread on a CPU mask without the creator's CPU, then lets the thread restore the full
 * mask itself. A heap-allocated Start carries the function and that mask across.
 */
#include "tools/extract/SpreadThread.h"

#include <sched.h>

#include <memory>

namespace setupkit::cli {

namespace {

struct Start {
  std::function<void()> fn;
  cpu_set_t all;
  bool widen = false;
};

void* Run(void* p) {
  std::unique_ptr<Start> start(static_cast<Start*>(p));
  if (start->widen) pthread_setaffinity_np(pthread_self(), sizeof start->all, &start->all);
  start->fn();
  return nullptr;
}

}  // namespace

SpreadThread::SpreadThread(std::function<void()> fn) {
  auto start = std::make_unique<Start>();
  start->fn = std::move(fn);
  pthread_attr_t attr;
  const bool haveAttr = pthread_attr_init(&attr) == 0;
  const int cpu = sched_getcpu();
  CPU_ZERO(&start->all);
  // With CPUs 0 and 1 and the creator on 0, the thread starts on 1 and widens to both. A lone CPU
  // would leave an empty mask.
  if (haveAttr && cpu >= 0 && sched_getaffinity(0, sizeof start->all, &start->all) == 0 &&
      CPU_ISSET(cpu, &start->all) && CPU_COUNT(&start->all) > 1) {
    cpu_set_t others = start->all;
    CPU_CLR(cpu, &others);
    start->widen = pthread_attr_setaffinity_np(&attr, sizeof others, &others) == 0;
  }
  // Released before the call, since the new thread may free it before pthread_create returns.
  Start* handed = start.release();
  running_ = pthread_create(&thread_, haveAttr ? &attr : nullptr, Run, handed) == 0;
  if (haveAttr) pthread_attr_destroy(&attr);
  if (!running_) {
    // No thread: the work is done all the same, only not side by side.
    std::unique_ptr<Start> back(handed);
    back->fn();
  }
}

void SpreadThread::Join() {
  if (!running_) return;
  pthread_join(thread_, nullptr);
  // Keeps the destructor from joining a second time.
  running_ = false;
}

}  // namespace setupkit::cli
