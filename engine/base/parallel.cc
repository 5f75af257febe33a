#include "engine/base/parallel.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace norvane {

unsigned UsableCores() {
#if defined(__linux__)
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(1, CPU_COUNT(&cpus));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

std::atomic<unsigned> started_threads{0};
std::atomic<unsigned> started_threads_peak{0};

void CountStartedThread() {
  const unsigned now = started_threads.fetch_add(1, std::memory_order_relaxed) + 1;
  unsigned peak = started_threads_peak.load(std::memory_order_relaxed);
  while (now > peak && !started_threads_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void CountEndedThread() { started_threads.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace

unsigned TakePeakOfStartedThreadsForTesting() {
  return started_threads_peak.exchange(started_threads.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void RunOnThreads(unsigned count, const std::function<void(unsigned)>& task) {
  std::exception_ptr failure;
  std::mutex failure_mutex;
  const auto run = [&](unsigned i) {
    try {
      task(i);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(count > 0 ? count - 1 : 0);
  for (unsigned i = 1; i < count; ++i) {
    CountStartedThread();
    try {
      threads.emplace_back(run, i);
    } catch (const std::system_error&) {
      CountEndedThread();
      run(i);  // no thread to be had: the tasks are independent, so run it here
    }
  }
  if (count > 0) run(0);
  for (std::thread& thread : threads) {
    thread.join();
    CountEndedThread();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace norvane
