// Small helpers to spread one piece of work over the CPU's cores.
//
// RunOnThreads starts the threads for one call and joins them before it
// returns; an exception thrown by a task is rethrown in the caller once every
// task has ended. Nothing else is shared between calls. A thread the system
// will not give (a process or cgroup task limit, no memory for its stack)
// is done without: the work then runs on fewer threads, down to the calling
// thread alone, so a task must never wait for another task to run.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

namespace norvane {

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned UsableCores();

// Where share `share` of `shares` near-equal shares of `count` items
// begins; share `shares` begins at `count`, so share i ends where share i + 1
// begins.
constexpr std::size_t ShareBegin(std::size_t count, unsigned shares, unsigned share) {
  return count * share / shares;
}

// Runs task(0) .. task(count - 1), each once, on up to `count` threads (the
// calling thread one of them), each thread taking the next task not yet
// taken, and returns when all have ended.
void RunOnThreads(unsigned count, const std::function<void(unsigned)>& task);

// Starts a copy of `body` on a new thread held by `thread`. Returns false,
// with nothing started, when no thread can be had: the caller may then call
// `body` itself.
template <typename Body>
bool TryStartThread(std::thread& thread, const Body& body) {
  try {
    thread = std::thread(body);
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace norvane
