// Starting a thread that cannot be had: no exception, nothing started, and
// the body left for the caller to run.
#include "engine/base/parallel.h"

#include <new>
#include <thread>

#include <gtest/gtest.h>

namespace norvane {
namespace {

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

}  // namespace
}  // namespace norvane
