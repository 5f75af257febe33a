// Small helpers to spread one piece of work over the CPU's cores.
//
// RunOnThreads starts the threads for one call and joins them before it
// returns; an exception thrown by a task is rethrown in the caller once every
// task has ended. Nothing else is shared between calls.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <vector>

namespace norvane {

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned UsableCores();

// Runs task(0) .. task(count - 1), each on a thread of its own (task(0) on
// the calling thread), and returns when all have ended.
void RunOnThreads(unsigned count, const std::function<void(unsigned)>& task);

// Sorts `items` by `less` on up to `threads` threads: each sorts a slice,
// then neighbouring slices are merged in rounds. Not stable.
template <typename T, typename Less>
void ParallelSort(std::vector<T>& items, Less less, unsigned threads) {
  const std::size_t n = items.size();
  threads = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, n / 4096)));
  if (threads == 1) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  std::vector<std::size_t> bounds(threads + 1);
  for (unsigned i = 0; i <= threads; ++i) bounds[i] = n * i / threads;
  RunOnThreads(threads, [&](unsigned i) { std::sort(items.begin() + bounds[i], items.begin() + bounds[i + 1], less); });
  std::vector<T> merged(n);
  for (std::size_t width = 1; width < threads; width *= 2) {
    const unsigned merges = static_cast<unsigned>((threads + 2 * width - 1) / (2 * width));
    RunOnThreads(merges, [&](unsigned m) {
      const std::size_t left = 2 * width * m;
      const std::size_t begin = bounds[left];
      const std::size_t middle = bounds[std::min<std::size_t>(left + width, threads)];
      const std::size_t end = bounds[std::min<std::size_t>(left + 2 * width, threads)];
      std::merge(std::make_move_iterator(items.begin() + begin), std::make_move_iterator(items.begin() + middle),
                 std::make_move_iterator(items.begin() + middle), std::make_move_iterator(items.begin() + end),
                 merged.begin() + begin, less);
    });
    items.swap(merged);
  }
}

}  // namespace norvane
