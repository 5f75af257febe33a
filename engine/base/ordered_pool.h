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

namespace norvane {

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

namespace ordered_pool {

// The runs of one RunInOrder call: the workers, the slots the results wait
// in, and what the workers and the calling thread share under one mutex.
// Destroying it stops the workers and joins every thread it started.
template <typename Work>
class Runs {
 public:
  using Run = std::invoke_result_t<Work&, std::size_t, std::size_t, unsigned>;
  using Results = decltype(Run::now);
  using Result = typename Results::value_type;

  Runs(std::size_t count, unsigned jobs, std::size_t run_length, Work& work)
      : work_(work),
        count_(count),
        threads_(WorkerCount(count, jobs)),
        run_length_(std::max<std::size_t>(run_length, 1)),
        ahead_(4 * threads_ * run_length_),
        slots_(count),
        pool_(threads_) {}

  Runs(const Runs&) = delete;
  Runs& operator=(const Runs&) = delete;

  ~Runs() {
    if (own_second_step_.joinable()) own_second_step_.join();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : pool_) {
      if (thread.joinable()) thread.join();
    }
  }

  // Starts as many workers as threads can be had; without any, the calling
  // thread does each run when its first result is awaited.
  void StartWorkers() {
    while (started_ < threads_ &&
           TryStartThread(pool_[started_], [this, number = started_] { WorkOn(number); })) {
      ++started_;
    }
  }

  // Result `index`, once it is done, every earlier one having been taken;
  // rethrows the error of its run when it is the run's first.
  template <typename Progress>
  Result Take(std::size_t index, Progress& progress) {
    Slot slot;
    {
      std::unique_lock lock(mutex_);
      AwaitSlot(index, lock, progress);
      slot = std::move(slots_[index]);
      ++emitted_;
    }
    changed_.notify_all();
    if (slot.error) std::rethrow_exception(slot.error);
    return std::move(*slot.result);
  }

 private:
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
  };

  // Joins a second step however its scope is left.
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  };

  // A worker: claims runs, staying at most `ahead_` jobs ahead of the next
  // result to emit, until none is left or the runs stop.
  void WorkOn(unsigned number) {
    std::thread second_step;  // of the run before
    const Joined joined{second_step};
    for (;;) {
      std::size_t begin, end;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || claimed_ == count_ || claimed_ < emitted_ + ahead_; });
        if (!Claim(begin, end)) return;
      }
      DoRun(begin, end, number, second_step);
    }
  }

  // Waits, with `lock` held, until slot `index` is done, telling `progress`
  // of each run finished meanwhile; without workers, does the runs itself.
  template <typename Progress>
  void AwaitSlot(std::size_t index, std::unique_lock<std::mutex>& lock, Progress& progress) {
    for (;;) {
      const std::size_t seen = finished_;
      lock.unlock();
      progress(seen, index);
      lock.lock();
      if (slots_[index].done) return;
      std::size_t begin, end;
      if (started_ == 0 && Claim(begin, end)) {
        lock.unlock();
        DoRun(begin, end, 0, own_second_step_);
        lock.lock();
        continue;
      }
      changed_.wait(lock, [&] { return slots_[index].done || finished_ != seen; });
    }
  }

  // Claims the next run into [begin, end); false when none is left. Needs
  // the mutex.
  bool Claim(std::size_t& begin, std::size_t& end) {
    if (stopping_ || claimed_ == count_) return false;
    begin = claimed_;
    end = std::min(count_, begin + run_length_);
    claimed_ = end;
    return true;
  }

  // Does the run [begin, end): its work here, then its second step on
  // `second_step`'s thread once the step before has ended, or here too when
  // no thread can be had.
  void DoRun(std::size_t begin, std::size_t end, unsigned number, std::thread& second_step) {
    Run run;
    std::exception_ptr error;
    try {
      run = work_(begin, end, number);
    } catch (...) {
      error = std::current_exception();
    }
    if (second_step.joinable()) second_step.join();
    if (error || !run.later) {
      HandIn(begin, end, std::move(run.now), error);
      return;
    }
    const auto finish = [this, begin, end, later = std::move(run.later)] {
      Results results;
      std::exception_ptr error;
      try {
        results = later();
      } catch (...) {
        error = std::current_exception();
      }
      HandIn(begin, end, std::move(results), error);
    };
    if (!TryStartThread(second_step, finish)) finish();
  }

  // Fills the slots of the run [begin, end) with its results or its error.
  void HandIn(std::size_t begin, std::size_t end, Results results, std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      for (std::size_t index = begin; index < end; ++index) {
        Slot& slot = slots_[index];
        if (error) {
          slot.error = index == begin ? error : nullptr;
        } else {
          slot.result.emplace(std::move(results[index - begin]));
        }
        slot.done = true;
      }
      finished_ += end - begin;
    }
    changed_.notify_all();
  }

  Work& work_;
  const std::size_t count_;
  const unsigned threads_;
  const std::size_t run_length_;
  const std::size_t ahead_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t claimed_ = 0;
  std::size_t emitted_ = 0;
  std::size_t finished_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> pool_;
  unsigned started_ = 0;
  std::thread own_second_step_;  // of the calling thread's run before, without workers
};

}  // namespace ordered_pool

template <typename Work, typename Emit, typename Progress>
void RunInOrder(std::size_t count, unsigned jobs, std::size_t run_length, Work work, Emit emit, Progress progress) {
  ordered_pool::Runs<Work> runs(count, jobs, run_length, work);
  runs.StartWorkers();
  for (std::size_t index = 0; index < count; ++index) emit(index, runs.Take(index, progress));
}

}  // namespace norvane
