/*
 * Hands out task indices from one atomic counter to the calling thread and up to count - 1
 * helpers, so fewer helpers only mean more tasks per thread. Two process-wide counters follow the
 * helpers from start to join, for the tests to read their peak.
 */
#include "engine/base/parallel.h"
#include "engine/base/parallel_testing.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace norvane {

unsigned UsableCores() {
#if defined(__linux__)
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(1, CPU_COUNT(&cpus));
#endif
  // hardware_concurrency returns 0 when it cannot tell.
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

std::atomic<unsigned> started_threads{0};
std::atomic<unsigned> started_threads_peak{0};

void CountStartedThread() {
  const unsigned now = started_threads.fetch_add(1, std::memory_order_relaxed) + 1;
  unsigned peak = started_threads_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has stored one at least
  // as high: with now 5, a peak of 6 stored meanwhile stays.
  while (now > peak && !started_threads_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void CountEndedThread() { started_threads.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace

unsigned TakePeakOfStartedThreadsForTesting() {
  return started_threads_peak.exchange(started_threads.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void RunOnThreads(unsigned count, const std::function<void(unsigned)>& task) {
  std::atomic<unsigned> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  const auto run = [&] {
    // Each index is drawn once: for count 3 on two threads, 0 to 2 are tasks, and drawing 3 and 4
    // ends the loops.
    for (unsigned i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads(count > 0 ? count - 1 : 0);
  for (std::thread& thread : threads) {
    CountStartedThread();
    if (!TryStartThread(thread, run)) {
      CountEndedThread();
      break;
    }
  }
  run();
  for (std::thread& thread : threads) {
    if (!thread.joinable()) continue;
    thread.join();
    CountEndedThread();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace norvane
