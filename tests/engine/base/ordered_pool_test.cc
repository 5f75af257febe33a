// Jobs run in runs on a few threads, their results handed on in index
// order: every job once, errors at their run's first index, the workers
// held within reach of the next result, and the jobs done with the threads
// there are, down to the calling thread alone.
#include "engine/base/ordered_pool.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/thread_limit.h"

namespace norvane {
namespace {

struct PoolCase {
  const char* name;
  std::size_t count;
  unsigned jobs;
  std::size_t run_length;
  bool second_step;  // the results made by a step of their own
};

// What a call of RunInOrder did: the indices emitted in turn, the runs the
// work was called for, and the threads the work ran on.
struct Record {
  std::vector<std::size_t> emitted;
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::set<std::thread::id> threads;
};

// Runs c.count jobs whose result is the square of the index.
void RunSquares(const PoolCase& c, Record& record) {
  RunInOrder(
      c.count, c.jobs, c.run_length,
      [&](std::size_t begin, std::size_t end, unsigned) {
        {
          const std::lock_guard<std::mutex> lock(record.mutex);
          record.runs.emplace_back(begin, end);
          record.threads.insert(std::this_thread::get_id());
        }
        const auto squares = [begin, end] {
          std::vector<std::size_t> results;
          for (std::size_t i = begin; i < end; ++i) results.push_back(i * i);
          return results;
        };
        RunResults<std::size_t> run;
        if (c.second_step) {
          run.later = squares;
        } else {
          run.now = squares();
        }
        return run;
      },
      [&](std::size_t index, std::size_t result) {
        EXPECT_EQ(result, index * index) << c.name;
        record.emitted.push_back(index);
      },
      [](std::size_t, std::size_t) {});
}

void ExpectEveryJobOnceInOrder(const PoolCase& c, Record& record) {
  std::vector<std::size_t> all(c.count);
  for (std::size_t i = 0; i < c.count; ++i) all[i] = i;
  EXPECT_EQ(record.emitted, all) << c.name;
  std::sort(record.runs.begin(), record.runs.end());
  std::size_t next = 0;
  for (const auto& [begin, end] : record.runs) {
    EXPECT_EQ(begin, next) << c.name << ": runs cover the jobs once";
    EXPECT_GT(end, begin) << c.name;
    EXPECT_LE(end - begin, std::max<std::size_t>(c.run_length, 1)) << c.name;
    next = end;
  }
  EXPECT_EQ(next, c.count) << c.name;
}

const PoolCase kCases[] = {
    {"NoJobs", 0, 4, 3, false},
    {"OneJob", 1, 4, 3, false},
    {"OneWorker", 50, 1, 4, false},
    {"RunsOfOne", 50, 4, 1, false},
    {"RunLengthZeroMeansOne", 9, 3, 0, false},
    {"MoreWorkersThanJobs", 5, 16, 2, false},
    {"ManyJobs", 2000, 6, 7, false},
    {"SecondSteps", 2000, 6, 7, true},
    {"SecondStepsOneWorker", 40, 1, 3, true},
};

TEST(RunInOrderTest, EveryJobRunsOnceAndItsResultComesInIndexOrder) {
  for (const PoolCase& c : kCases) {
    Record record;
    RunSquares(c, record);
    ExpectEveryJobOnceInOrder(c, record);
  }
}

TEST(RunInOrderTest, WithFewerThreadsThanWorkersEveryJobIsStillDone) {
  for (int more_threads : {0, 1, 2}) {
    for (const PoolCase& c : kCases) {
      Record record;
      {
        const testing::ThreadLimit limit(more_threads);
        RunSquares(c, record);
      }
      ExpectEveryJobOnceInOrder(c, record);
      EXPECT_LE(record.threads.size(), static_cast<std::size_t>(std::max(more_threads, 1)))
          << c.name << ", " << more_threads << " threads to be had";
      if (more_threads == 0 && c.count > 0) {
        EXPECT_EQ(record.threads, std::set<std::thread::id>{std::this_thread::get_id()}) << c.name;
      }
    }
  }
}

// The work of the run starting at `failing` throws, or its second step
// does; the results before it are handed on, then the error propagates.
TEST(RunInOrderTest, AnErrorStopsTheRunsAtTheFirstIndexOfItsRun) {
  for (bool in_second_step : {false, true}) {
    for (int more_threads : {-1, 0}) {
      const std::size_t failing = 12;
      std::vector<std::size_t> emitted;
      std::optional<testing::ThreadLimit> limit;
      if (more_threads >= 0) limit.emplace(more_threads);
      try {
        RunInOrder(
            100, 4, 4,
            [&](std::size_t begin, std::size_t end, unsigned) {
              const auto results = [=] {
                if (begin == failing) throw std::runtime_error("Lauf " + std::to_string(begin));
                return std::vector<std::size_t>(end - begin, begin);
              };
              RunResults<std::size_t> run;
              if (in_second_step) {
                run.later = results;
              } else {
                run.now = results();
              }
              return run;
            },
            [&](std::size_t index, std::size_t) { emitted.push_back(index); }, [](std::size_t, std::size_t) {});
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Lauf 12");
      }
      limit.reset();
      EXPECT_EQ(emitted.size(), failing) << "second step " << in_second_step << ", threads " << more_threads;
    }
  }
}

TEST(RunInOrderTest, AnErrorOfEmitStopsTheWorkers) {
  std::atomic<std::size_t> jobs_done{0};
  EXPECT_THROW(RunInOrder(
                   100000, 4, 2,
                   [&](std::size_t begin, std::size_t end, unsigned) {
                     jobs_done += end - begin;
                     return RunResults<int>{std::vector<int>(end - begin, 0), nullptr};
                   },
                   [](std::size_t index, int) {
                     if (index == 3) throw std::runtime_error("Ausgabe");
                   },
                   [](std::size_t, std::size_t) {}),
               std::runtime_error);
  // The workers were joined before RunInOrder returned, within reach of
  // the fourth result.
  EXPECT_LT(jobs_done.load(), std::size_t{1000});
}

// While result i is awaited no worker runs further ahead than a few runs
// per worker; progress hears of the awaited index and of the jobs finished.
TEST(RunInOrderTest, WorkersStayWithinAFewRunsOfTheNextResult) {
  const unsigned jobs = 3;
  const std::size_t run_length = 5;
  const std::size_t count = 3000;
  std::atomic<std::size_t> furthest{0};
  std::size_t last_finished = 0;
  std::size_t last_awaited = 0;
  RunInOrder(
      count, jobs, run_length,
      [&](std::size_t begin, std::size_t end, unsigned worker) {
        EXPECT_LT(worker, jobs);
        std::size_t seen = furthest.load();
        while (seen < end && !furthest.compare_exchange_weak(seen, end)) {
        }
        return RunResults<std::size_t>{std::vector<std::size_t>(end - begin, 0), nullptr};
      },
      [&](std::size_t index, std::size_t) {
        EXPECT_LE(furthest.load(), index + 1 + 5 * jobs * run_length) << index;
      },
      [&](std::size_t finished, std::size_t awaited) {
        EXPECT_GE(finished, last_finished);
        EXPECT_LE(finished, count);
        EXPECT_GE(awaited, last_awaited);
        last_finished = finished;
        last_awaited = awaited;
      });
  EXPECT_EQ(last_awaited, count - 1);
}

}  // namespace
}  // namespace norvane
