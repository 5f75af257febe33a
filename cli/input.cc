#include "cli/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/arguments.h"
#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "settings/exclusion_store.h"

namespace norvane::cli {

std::string ReadToEnd(int fd, const std::string& name, std::size_t limit) {
  std::string bytes;
  std::size_t filled = 0;
  while (filled <= limit) {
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
  // Opening a pipe waits for its writer, as reading it is what was asked for.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) throw CannotOpen(path, errno);
  return ExclusionListWordsOf(ReadToEnd(file.get(), path, kMaxExclusionListBytes), path);
}

}  // namespace norvane::cli
