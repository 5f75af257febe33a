#include "cli/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "cli/arguments.h"
#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/io/waiting.h"
#include "settings/exclusion_store.h"

namespace norvane::cli {

namespace {

// Waits until `fd` has input (or its end) to read, as the process's waits
// do: a stop ends the wait, and after a second the watch is told, unless the
// input comes from a terminal, where someone is typing it.
void AwaitInput(int fd, const std::string& name) {
  if (fd < 0) return;  // no input at all: the read says so
  const auto ready = [fd](std::chrono::milliseconds pause) {
    pollfd poll_fd{fd, POLLIN, 0};
    const int result = ::poll(&poll_fd, 1, static_cast<int>(pause.count()));
    return result != 0 && !(result < 0 && errno == EINTR);
  };
  if (ready(std::chrono::milliseconds(0))) return;
  std::string what;
  if (::isatty(fd) != 1) what = name == kStandardInput ? "Warte auf die Standardeingabe \u2026" : WaitingForInput(name);
  Await(what, ready, true);
}

}  // namespace

std::string ReadToEnd(int fd, const std::string& name, std::size_t limit) {
  std::string bytes;
  std::size_t filled = 0;
  while (filled <= limit) {
    AwaitInput(fd, name);
    if (bytes.size() - filled < 65536) {
      const std::size_t grown = std::max<std::size_t>(2 * bytes.size(), filled + 65536);
      bytes.resize(limit < grown ? limit + 1 : grown);
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CannotOpen(name, errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

std::vector<std::string> ReadExclusionList(const std::string& path, int input_fd) {
  if (path == kStandardInput) return ExclusionListWordsOf(ReadToEnd(input_fd, path, kMaxExclusionListBytes), path);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
    return ReadExclusionFile(path);
  }
  // A pipe is opened without waiting for its writer; reading it then waits
  // for its input, as reading it is what was asked for.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) throw CannotOpen(path, errno);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw CannotOpen(path, errno);
  return ExclusionListWordsOf(ReadToEnd(file.get(), path, kMaxExclusionListBytes), path);
}

}  // namespace norvane::cli
