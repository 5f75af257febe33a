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
// display). Workers the system gives no thread for are done without: the
// runs go to those that started, or, when none did, to the calling thread
// as each result is awaited; a second step without a thread runs where its
// run did. Every job is done or fails with its own error.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/base/parallel.h"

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

  // Does the run [begin, end): its work here, then its second step on
  // `second_step`'s thread once the step before has ended, or here too when
  // no thread can be had.
  const auto do_run = [&](std::size_t begin, std::size_t end, unsigned number, std::thread& second_step) {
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
      return;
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
    if (!TryStartThread(second_step, finish)) finish();
  };
  // Claims the next run into [begin, end); false when none is left.
  const auto claim = [&](std::size_t& begin, std::size_t& end) {
    if (stopping || claimed == count) return false;
    begin = claimed;
    end = std::min(count, begin + run_length);
    claimed = end;
    return true;
  };
  // Joins a second step however its scope is left.
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  };

  auto worker = [&](unsigned number) {
    std::thread second_step;  // of the run before
    const Joined joined{second_step};
    for (;;) {
      std::size_t begin, end;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || claimed == count || claimed < emitted + ahead; });
        if (!claim(begin, end)) return;
      }
      do_run(begin, end, number, second_step);
    }
  };

  std::vector<std::thread> pool(threads);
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
      for (std::thread& thread : pool) {
        if (thread.joinable()) thread.join();
      }
    }
  } joiner{pool, mutex, changed, stopping};
  // As many workers as threads can be had; without any, this thread does
  // each run when its first result is awaited.
  unsigned started = 0;
  while (started < threads && TryStartThread(pool[started], [&worker, started] { worker(started); })) ++started;
  std::thread own_second_step;
  const Joined own_joined{own_second_step};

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
        std::size_t begin, end;
        if (started == 0 && claim(begin, end)) {
          lock.unlock();
          do_run(begin, end, 0, own_second_step);
          lock.lock();
          continue;
        }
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
