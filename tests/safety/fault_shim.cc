// LD_PRELOAD shim that breaks one system call of a save.
//
// It stays passive until the process creates the save's temporary file (an
// open with O_TMPFILE, or of a name containing ".norvane-"); from then on it
// counts every call of the functions below, and the NORVANE_FAULT_AT-th one
// (1 = that open) fails with EIO, kills the process
// (NORVANE_FAULT_MODE=kill), or, for a write, writes only half of its bytes
// (NORVANE_FAULT_MODE=short). The name of the function hit is written to the
// file NORVANE_FAULT_REPORT, so the test knows whether the N-th call was
// reached at all. With NORVANE_NO_TMPFILE=1 every O_TMPFILE open fails as on
// a file system without it (EOPNOTSUPP, not counted), so the save takes its
// named temporary file. With NORVANE_FAULT_EVERY=FUNCTION every call of that
// function fails with EIO once the shim is armed, as a disk that fails every
// flush. With NORVANE_FAULT_MODE=interrupt and NORVANE_FAULT_EVERY=FUNCTION,
// the first call of that function once the shim is armed sends the process
// SIGINT twice (the second once the first was taken) and then goes on, as
// a user pressing Ctrl-C twice at that moment.
// With NORVANE_SIGNAL_AT=K and NORVANE_SIGNAL=S the thread that
// created the process's K-th temporary file raises signal S right after: the
// process's handler runs as for a signal from outside, but before that open
// returns, so the run is at a known point when the signal arrives. Calls may
// come from several threads.
//
// Apart from the save, NORVANE_THREAD_FAULT_AT=N makes the N-th creation of
// a thread and every later one fail with EAGAIN, as under a process or
// cgroup task limit (1: no thread at all); the first failure is reported as
// "pthread_create".
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

enum class Mode { kFail, kKill, kShort, kInterrupt };

struct Config {
  long fault_at = -1;
  Mode mode = Mode::kFail;
  const char* report = nullptr;
  const char* every = nullptr;
  bool no_tmpfile = false;
  long signal_at = -1;
  int signal = 0;
  long thread_fault_at = -1;
};

const Config& GetConfig() {
  static const Config config = [] {
    Config c;
    if (const char* at = std::getenv("NORVANE_FAULT_AT")) c.fault_at = std::strtol(at, nullptr, 10);
    if (const char* mode = std::getenv("NORVANE_FAULT_MODE")) {
      if (std::strcmp(mode, "kill") == 0) c.mode = Mode::kKill;
      if (std::strcmp(mode, "short") == 0) c.mode = Mode::kShort;
      if (std::strcmp(mode, "interrupt") == 0) c.mode = Mode::kInterrupt;
    }
    c.report = std::getenv("NORVANE_FAULT_REPORT");
    c.every = std::getenv("NORVANE_FAULT_EVERY");
    if (const char* no_tmpfile = std::getenv("NORVANE_NO_TMPFILE")) c.no_tmpfile = std::strcmp(no_tmpfile, "1") == 0;
    if (const char* at = std::getenv("NORVANE_SIGNAL_AT")) c.signal_at = std::strtol(at, nullptr, 10);
    if (const char* signal = std::getenv("NORVANE_SIGNAL")) c.signal = static_cast<int>(std::strtol(signal, nullptr, 10));
    if (const char* at = std::getenv("NORVANE_THREAD_FAULT_AT")) c.thread_fault_at = std::strtol(at, nullptr, 10);
    return c;
  }();
  return config;
}

std::atomic<bool> armed{false};
std::atomic<long> calls{0};
std::atomic<long> temporaries{0};
std::atomic<long> thread_creations{0};

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The report goes through raw system calls so it is never counted itself.
void Report(const char* function) {
  const char* path = GetConfig().report;
  if (path == nullptr) return;
  const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd < 0) return;
  ::syscall(SYS_write, fd, function, std::strlen(function));
  ::syscall(SYS_close, fd);
}

enum class Action { kPass, kFail, kShort };

// SIGINT to the process, and once a thread has taken it (it is no longer
// pending) again, so the process sees two; the call goes on only once the
// second was taken too. Only the first time.
void InterruptTwice() {
  static std::atomic<bool> sent{false};
  if (sent.exchange(true)) return;
  for (int i = 0; i < 2; ++i) {
    ::kill(::getpid(), SIGINT);
    for (sigset_t pending;;) {
      sigpending(&pending);
      if (!sigismember(&pending, SIGINT)) break;
    }
  }
}

// Counts one call; kills the process or tells the caller what to do.
Action Hit(const char* function) {
  if (!armed) return Action::kPass;
  const char* every = GetConfig().every;
  if (every != nullptr) {
    if (std::strcmp(function, every) != 0) return Action::kPass;
    Report(function);
    if (GetConfig().mode == Mode::kInterrupt) {
      InterruptTwice();
      return Action::kPass;
    }
    return Action::kFail;
  }
  if (++calls != GetConfig().fault_at) return Action::kPass;
  Report(function);
  switch (GetConfig().mode) {
    case Mode::kKill:
      ::raise(SIGKILL);
      return Action::kFail;
    case Mode::kShort:
      return Action::kShort;
    case Mode::kInterrupt:  // only with NORVANE_FAULT_EVERY
    case Mode::kFail:
      return Action::kFail;
  }
  return Action::kFail;
}

int Fail() {
  errno = EIO;
  return -1;
}

int OpenCommon(const char* real_name, int dirfd, const char* path, int flags, mode_t mode) {
  const bool tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
  if (tmpfile && GetConfig().no_tmpfile) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const bool temporary = tmpfile || std::strstr(path, ".norvane-") != nullptr;
  if (temporary) armed = true;
  if (Hit(real_name) == Action::kFail) return Fail();
  int fd = -1;
  if (std::strncmp(real_name, "openat", 6) != 0) {
    using OpenFn = int (*)(const char*, int, ...);
    fd = Real<OpenFn>(real_name)(path, flags, mode);
  } else {
    using OpenAtFn = int (*)(int, const char*, int, ...);
    fd = Real<OpenAtFn>(real_name)(dirfd, path, flags, mode);
  }
  if (temporary && fd >= 0 && ++temporaries == GetConfig().signal_at) {
    const int saved_errno = errno;
    ::raise(GetConfig().signal);
    errno = saved_errno;
  }
  return fd;
}

mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon("open64", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon("openat64", dirfd, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  const Action action = Hit("write");
  if (action == Action::kFail) return Fail();
  if (action == Action::kShort && size > 1) size /= 2;
  return Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

int fsync(int fd) {
  if (Hit("fsync") == Action::kFail) return Fail();
  return Real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  if (Hit("fdatasync") == Action::kFail) return Fail();
  return Real<int (*)(int)>("fdatasync")(fd);
}

// A failed close still releases the descriptor, as the kernel's does.
int close(int fd) {
  const Action action = Hit("close");
  const int result = Real<int (*)(int)>("close")(fd);
  return action == Action::kFail ? Fail() : result;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (Hit("linkat") == Action::kFail) return Fail();
  return Real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir, to, flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (Hit("renameat") == Action::kFail) return Fail();
  return Real<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (Hit("renameat2") == Action::kFail) return Fail();
  return Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(from_dir, from, to_dir, to, flags);
}

int fchmod(int fd, mode_t mode) {
  if (Hit("fchmod") == Action::kFail) return Fail();
  return Real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (Hit("fchown") == Action::kFail) return Fail();
  return Real<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (Hit("fsetxattr") == Action::kFail) return Fail();
  return Real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr")(fd, name, value, size, flags);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  const long at = GetConfig().thread_fault_at;
  if (at > 0) {
    const long creation = ++thread_creations;
    if (creation == at) Report("pthread_create");
    if (creation >= at) return EAGAIN;
  }
  using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  return Real<CreateFn>("pthread_create")(thread, attr, start, arg);
}

int fremovexattr(int fd, const char* name) {
  if (Hit("fremovexattr") == Action::kFail) return Fail();
  return Real<int (*)(int, const char*)>("fremovexattr")(fd, name);
}

}  // extern "C"
