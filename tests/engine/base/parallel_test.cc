// Tasks on threads: each task runs once, a task's error reaches the caller
// once all have ended, and the work is done with the threads there are, down
// to the calling thread alone; starting a thread that cannot be had starts
// nothing and leaves the body to the caller.
#include "engine/base/parallel.h"

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/thread_limit.h"

namespace norvane {
namespace {

// How often each task ran, and on which threads the tasks ran.
struct Runs {
  explicit Runs(unsigned count) : times(count) {}
  std::vector<std::atomic<int>> times;
  std::mutex mutex;
  std::set<std::thread::id> threads;

  void Record(unsigned task) {
    ++times[task];
    const std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
  }
  bool EachOnce() const {
    for (const auto& t : times) {
      if (t != 1) return false;
    }
    return true;
  }
};

TEST(RunOnThreadsTest, RunsEveryTaskOnce) {
  for (unsigned count : {0u, 1u, 2u, 7u, 64u}) {
    Runs runs(count);
    RunOnThreads(count, [&](unsigned task) { runs.Record(task); });
    EXPECT_TRUE(runs.EachOnce()) << count << " tasks";
    EXPECT_LE(runs.threads.size(), std::max(count, 1u)) << count << " tasks";
  }
}

TEST(RunOnThreadsTest, ATasksErrorReachesTheCallerOnceEveryTaskHasRun) {
  Runs runs(16);
  try {
    RunOnThreads(16, [&](unsigned task) {
      runs.Record(task);
      if (task % 5 == 2) throw std::runtime_error("Aufgabe " + std::to_string(task));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Aufgabe ", 0), 0u) << error.what();
  }
  EXPECT_TRUE(runs.EachOnce());
}

TEST(RunOnThreadsTest, WithFewerThreadsThanAskedEveryTaskStillRuns) {
  for (int more_threads : {0, 1, 3}) {
    Runs runs(8);
    {
      const testing::ThreadLimit limit(more_threads);
      RunOnThreads(8, [&](unsigned task) { runs.Record(task); });
      EXPECT_GT(limit.refused(), 0) << more_threads;
    }
    EXPECT_TRUE(runs.EachOnce()) << more_threads << " threads to be had";
    EXPECT_LE(runs.threads.size(), static_cast<std::size_t>(more_threads) + 1) << more_threads;
  }
}

TEST(RunOnThreadsTest, WithoutAnyThreadTheCallerRunsEveryTask) {
  Runs runs(5);
  {
    const testing::ThreadLimit limit(0);
    RunOnThreads(5, [&](unsigned task) { runs.Record(task); });
  }
  EXPECT_TRUE(runs.EachOnce());
  EXPECT_EQ(runs.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// A body whose copy for the new thread fails as an allocation would.
struct CopyFails {
  bool* ran;
  explicit CopyFails(bool* ran_flag) : ran(ran_flag) {}
  CopyFails(const CopyFails&) { throw std::bad_alloc(); }
  void operator()() const { *ran = true; }
};

TEST(TryStartThreadTest, NoMemoryForTheThreadStartsNothing) {
  bool ran = false;
  const CopyFails body(&ran);
  std::thread thread;
  EXPECT_FALSE(TryStartThread(thread, body));
  EXPECT_FALSE(thread.joinable());
  EXPECT_FALSE(ran);
}

TEST(TryStartThreadTest, NoThreadToBeHadStartsNothing) {
  bool ran = false;
  std::thread thread;
  {
    const testing::ThreadLimit limit(0);
    EXPECT_FALSE(TryStartThread(thread, [&] { ran = true; }));
  }
  EXPECT_FALSE(thread.joinable());
  EXPECT_FALSE(ran);
}

TEST(ShareBeginTest, SharesCoverTheItemsInOrderWithoutGaps) {
  for (std::size_t count : {0u, 1u, 7u, 100u}) {
    for (unsigned shares : {1u, 3u, 8u}) {
      EXPECT_EQ(ShareBegin(count, shares, 0), 0u);
      EXPECT_EQ(ShareBegin(count, shares, shares), count);
      for (unsigned i = 0; i < shares; ++i) {
        const std::size_t size = ShareBegin(count, shares, i + 1) - ShareBegin(count, shares, i);
        EXPECT_LE(size, count / shares + 1) << count << " items, share " << i << " of " << shares;
        EXPECT_GE(size, count / shares) << count << " items, share " << i << " of " << shares;
      }
    }
  }
}

}  // namespace
}  // namespace norvane
