// RunInOrder: jobs for the indices 0 .. count - 1, run on a few threads in
// runs of consecutive indices, with the results handed back on the calling
// thread in index order.
//
// A worker takes up to `run_length` consecutive indices at a time and calls
// work(begin, end, worker); `worker` numbers the threads from 0, so they can
// share what the process has between them. work returns a RunResults: the
// run's results in order, or a second step that makes them. A second step
// runs on a thread of its own while the worker goes on with its next run
// (a worker has at most one in flight), so a step that mostly waits, as a
// flush to disk does, overlaps the next run's work. Result i is handed to
// `emit` as soon as it and every earlier one are done, so output made from
// the results looks exactly as if the jobs had run one after another.
// Workers run at most a few runs ahead of the next result to emit, which
// bounds the results held at once. An exception leaving `work`, its second
// step (or `emit`) stops the workers, joins them, and propagates from
// RunInOrder when the first index of its run is reached. `progress` is
// called on the calling thread before each result is handed on and again
// whenever another run finishes while that result is awaited, with the
// number of jobs finished and the index of the result (for a progress
// display).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace norvane::cli {

// What work returns for a run: its results, or (when `later` is set) the
// step that makes them.
template <typename Result>
struct RunResults {
  std::vector<Result> now;
  std::function<std::vector<Result>()> later;
};

// The number of workers RunInOrder starts for `count` jobs.
inline unsigned WorkerCount(std::size_t count, unsigned jobs) {
  return static_cast<unsigned>(std::min<std::size_t>(std::max(jobs, 1u), std::max<std::size_t>(count, 1)));
}

template <typename Work, typename Emit, typename Progress>
void RunInOrder(std::size_t count, unsigned jobs, std::size_t run_length, Work work, Emit emit, Progress progress) {
  using Run = std::invoke_result_t<Work&, std::size_t, std::size_t, unsigned>;
  using Results = decltype(Run::now);
  struct Slot {
    std::optional<typename Results::value_type> result;
    std::exception_ptr error;
    bool done = false;
  };

  const unsigned threads = WorkerCount(count, jobs);
  run_length = std::max<std::size_t>(run_length, 1);
  const std::size_t ahead = 4 * threads * run_length;
  std::vector<Slot> slots(count);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t claimed = 0;
  std::size_t emitted = 0;
  std::size_t finished = 0;
  bool stopping = false;

  // Fills the slots of the run [begin, end) with its results or its error.
  const auto hand_in = [&](std::size_t begin, std::size_t end, Results results, std::exception_ptr error) {
    {
      std::lock_guard lock(mutex);
      for (std::size_t index = begin; index < end; ++index) {
        Slot& slot = slots[index];
        if (error) {
          slot.error = index == begin ? error : nullptr;
        } else {
          slot.result.emplace(std::move(results[index - begin]));
        }
        slot.done = true;
      }
      finished += end - begin;
    }
    changed.notify_all();
  };

  auto worker = [&](unsigned number) {
    std::thread second_step;  // of the run before
    struct Joined {
      std::thread& thread;
      ~Joined() {
        if (thread.joinable()) thread.join();
      }
    } joined{second_step};
    for (;;) {
      std::size_t begin, end;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || claimed == count || claimed < emitted + ahead; });
        if (stopping || claimed == count) return;
        begin = claimed;
        end = std::min(count, begin + run_length);
        claimed = end;
      }
      Run run;
      std::exception_ptr error;
      try {
        run = work(begin, end, number);
      } catch (...) {
        error = std::current_exception();
      }
      if (second_step.joinable()) second_step.join();
      if (error || !run.later) {
        hand_in(begin, end, std::move(run.now), error);
        continue;
      }
      const auto finish = [&hand_in, begin, end, later = std::move(run.later)] {
        Results results;
        std::exception_ptr error;
        try {
          results = later();
        } catch (...) {
          error = std::current_exception();
        }
        hand_in(begin, end, std::move(results), error);
      };
      try {
        second_step = std::thread(finish);
      } catch (const std::system_error&) {
        finish();  // no thread to be had: the step runs here
      }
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
  for (unsigned number = 0; number < threads; ++number) pool.emplace_back(worker, number);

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
