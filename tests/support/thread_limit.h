// ThreadLimit: while one lives, this process can create only so many more
// threads; every creation after those fails with EAGAIN, as under a process
// or cgroup task limit. The test binary's own pthread_create (thread_limit.cc, linked with the class)
// enforces it, so it holds for std::thread as for any other caller.
#pragma once

namespace norvane::testing {

class ThreadLimit {
 public:
  explicit ThreadLimit(int more_threads);
  ~ThreadLimit();
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

  // The creations refused so far.
  int refused() const;
};

}  // namespace norvane::testing
