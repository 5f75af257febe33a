// RunInOrder: a job for every index, run on a few threads, with the results
// handed back on the calling thread in index order.
//
// Result i is handed to `emit` as soon as it and every earlier one are done,
// so output made from the results looks exactly as if the jobs had run one
// after another. Workers run at most a few jobs ahead of the next result to
// emit, which bounds the results held at once. An exception leaving a job
// (or `emit`) stops the workers, joins them, and propagates from RunInOrder
// when its index is reached. `progress` is called on the calling thread
// before each result is handed on and again whenever another job finishes
// while that result is awaited, with the number of jobs finished and the
// index of the result (for a progress display).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace norvane::cli {

template <typename Work, typename Emit, typename Progress>
void RunInOrder(std::size_t count, unsigned jobs, Work work, Emit emit, Progress progress) {
  using Result = std::invoke_result_t<Work&, std::size_t>;
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
  };

  const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), count);
  const std::size_t ahead = 4 * threads;
  std::vector<Slot> slots(count);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t claimed = 0;
  std::size_t emitted = 0;
  std::size_t finished = 0;
  bool stopping = false;

  auto worker = [&] {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || claimed == count || claimed < emitted + ahead; });
        if (stopping || claimed == count) return;
        index = claimed++;
      }
      Slot slot;
      try {
        slot.result.emplace(work(index));
      } catch (...) {
        slot.error = std::current_exception();
      }
      slot.done = true;
      {
        std::lock_guard lock(mutex);
        slots[index] = std::move(slot);
        ++finished;
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> pool;
  // Stops and joins the workers however the loop below is left.
  struct Joiner {
    std::vector<std::thread>& pool;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stopping;
    ~Joiner() {
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      changed.notify_all();
      for (std::thread& thread : pool) thread.join();
    }
  } joiner{pool, mutex, changed, stopping};
  for (std::size_t i = 0; i < threads; ++i) pool.emplace_back(worker);

  for (std::size_t index = 0; index < count; ++index) {
    Slot slot;
    {
      std::unique_lock lock(mutex);
      for (;;) {
        const std::size_t seen = finished;
        lock.unlock();
        progress(seen, index);
        lock.lock();
        if (slots[index].done) break;
        changed.wait(lock, [&] { return slots[index].done || finished != seen; });
      }
      slot = std::move(slots[index]);
      ++emitted;
    }
    changed.notify_all();
    if (slot.error) std::rethrow_exception(slot.error);
    emit(index, *slot.result);
  }
}

}  // namespace norvane::cli
