// Small helpers to spread one piece of work over the CPU's cores.
//
// RunOnThreads starts the threads for one call and joins them before it
// returns; an exception thrown by a task is rethrown in the caller once every
// task has ended. Nothing else is shared between calls.
#pragma once

#include <cstddef>
#include <functional>

namespace norvane {

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned UsableCores();

// Where share `share` of `shares` near-equal shares of `count` items
// begins; share `shares` begins at `count`, so share i ends where share i + 1
// begins.
constexpr std::size_t ShareBegin(std::size_t count, unsigned shares, unsigned share) {
  return count * share / shares;
}

// Runs task(0) .. task(count - 1), each on a thread of its own (task(0) on
// the calling thread), and returns when all have ended.
void RunOnThreads(unsigned count, const std::function<void(unsigned)>& task);

// For tests only: the most threads that RunOnThreads calls had started and
// not yet joined at one time in this process (their callers' own threads not
// counted) since the previous call, which starts the count afresh. Unlike the
// process's thread count, it sees no thread of a library or a sanitizer.
unsigned TakePeakOfStartedThreadsForTesting();

}  // namespace norvane
