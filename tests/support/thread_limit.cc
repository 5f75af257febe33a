/*
 * Counts thread creations down from a limit and refuses them at zero. The count and the refusals
 * are process-wide atomics, so limits cannot be nested: a second one overwrites the first, and
 * whichever ends first lifts both.
 */
#include "tests/support/thread_limit.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace norvane::testing {
namespace {

constexpr int kNoLimit = -1;
std::atomic<int> threads_left{kNoLimit};
std::atomic<int> refusals{0};

// Takes one thread from the limit; false when none is left.
bool TakeThread() {
  int left = threads_left.load();
  while (left != kNoLimit) {
    if (left == 0) return false;
    // A failed exchange reloads left, so the limit is checked again before the next try. With a
    // limit of 2, three racing callers get true, true and false.
    if (threads_left.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}

}  // namespace

ThreadLimit::ThreadLimit(int more_threads) {
  refusals = 0;
  threads_left = more_threads;
}

ThreadLimit::~ThreadLimit() { threads_left = kNoLimit; }

int ThreadLimit::refused() const { return refusals.load(); }

}  // namespace norvane::testing

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  if (!norvane::testing::TakeThread()) {
    ++norvane::testing::refusals;
    return EAGAIN;
  }
  using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // RTLD_NEXT skips the definition in this program; a plain lookup could find this function again
  // and recurse.
  static const auto real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
}
