#include "cli/page_discovery.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cli/arguments.h"
#include "cli/ignore_rules.h"
#include "cli/input.h"
#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/text/html_text.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;

bool EndsWithIgnoringCase(std::string_view name, std::string_view lower_suffix) {
  return name.size() >= lower_suffix.size() &&
         StartsWithIgnoringAsciiCase(name, name.size() - lower_suffix.size(), lower_suffix);
}

// The bytes of the ignore file in `directory` into `contents` ("" when there
// is none); the errno when it is there but cannot be read.
int ReadIgnoreFile(const fs::path& directory, std::string& contents) {
  const std::string path = (directory / kIgnoreFileName).string();
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return errno == ENOENT ? 0 : errno;
  try {
    contents = ReadToEnd(file.get(), path);
  } catch (const Error& error) {
    return error.reason() != 0 ? error.reason() : EIO;
  }
  return 0;
}

class Walk {
 public:
  Walk(const DiscoveryOptions& options, std::vector<PageEntry>& entries)
      : options_(options), entries_(entries), rules_(options.exclude_patterns) {}

  void AddTree(const std::string& given) {
    rules_.BeginTree(given);
    AddDirectory(given, "");
  }

  std::vector<std::string> UnmatchedPatterns() const { return rules_.UnmatchedPatterns(); }

 private:
  // `relative` is the directory's path below the directory given ("" for
  // that one itself). A directory whose ignore file cannot be read is
  // passed over whole, as the pages it would leave out are not known.
  void AddDirectory(const fs::path& directory, const std::string& relative) {
    std::error_code error;
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
      children.push_back(*it);
    }
    std::string ignore_file;
    if (const int unreadable = error ? 0 : ReadIgnoreFile(directory, ignore_file); unreadable != 0) {
      entries_.push_back({(directory / kIgnoreFileName).string(), unreadable});
      return;
    }
    if (error) {
      entries_.push_back({directory.string(), error.value()});
      return;
    }
    rules_.EnterDirectory(relative, ignore_file);
    std::sort(children.begin(), children.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
      return a.path().filename().native() < b.path().filename().native();
    });
    for (const fs::directory_entry& child : children) {
      const std::string name = child.path().filename().native();
      const std::string child_relative = relative.empty() ? name : relative + "/" + name;
      if (name.starts_with('.') || rules_.Ignored(child_relative)) continue;
      std::error_code ignored;  // an entry that vanished or cannot be examined is no page
      if (child.is_symlink(ignored) && child.is_directory(ignored)) continue;
      if (child.is_directory(ignored)) {
        if (options_.recursive) AddDirectory(child.path(), child_relative);
      } else if (child.is_regular_file(ignored) && IsPageName(name)) {
        entries_.push_back({child.path().string()});
      }
    }
    rules_.LeaveDirectory();
  }

  const DiscoveryOptions& options_;
  std::vector<PageEntry>& entries_;
  IgnoreRules rules_;
};

}  // namespace

bool IsPageName(std::string_view name) { return EndsWithIgnoringCase(name, ".htm") || EndsWithIgnoringCase(name, "html"); }

bool MayNameSeveralPages(const std::vector<std::string>& paths) {
  std::error_code error;
  return paths.size() > 1 || (paths.size() == 1 && paths[0] != kStandardInput && fs::is_directory(paths[0], error));
}

Discovery DiscoverPages(const std::vector<std::string>& paths, const DiscoveryOptions& options) {
  Discovery discovery;
  Walk walk(options, discovery.entries);
  for (const std::string& path : paths) {
    std::error_code error;
    if (path != kStandardInput && fs::is_directory(path, error)) {
      walk.AddTree(path);
    } else {
      discovery.entries.push_back({path});
    }
  }
  discovery.unmatched_patterns = walk.UnmatchedPatterns();
  return discovery;
}

}  // namespace norvane::cli
