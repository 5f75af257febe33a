#include "settings/program_dir.h"

#include <unistd.h>

#include <climits>

namespace norvane {

std::string ProgramDirOf(std::string_view executable_path) {
  const std::size_t slash = executable_path.rfind('/');
  if (slash == std::string_view::npos) return "";
  return std::string(executable_path.substr(0, slash + 1));
}

std::string ProgramDir() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  // Without /proc (or with a path too long for the buffer) the executable's
  // path stays unknown; the empty text then makes the settings file's name
  // relative, so it is looked up in the current directory.
  if (length <= 0 || length == static_cast<ssize_t>(sizeof path)) return "";
  return ProgramDirOf(std::string_view(path, static_cast<std::size_t>(length)));
}

}  // namespace norvane
