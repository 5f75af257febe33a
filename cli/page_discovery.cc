#include "cli/page_discovery.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/arguments.h"
#include "engine/text/html_text.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;

bool EndsWithIgnoringCase(std::string_view name, std::string_view lower_suffix) {
  return name.size() >= lower_suffix.size() &&
         StartsWithIgnoringAsciiCase(name, name.size() - lower_suffix.size(), lower_suffix);
}

class Walk {
 public:
  Walk(const DiscoveryOptions& options, std::vector<PageEntry>& entries) : options_(options), entries_(entries) {}

  // `relative` is the directory's path below the directory given ("" for
  // that one itself).
  void AddDirectory(const fs::path& directory, const std::string& relative) {
    std::error_code error;
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
      children.push_back(*it);
    }
    if (error) {
      entries_.push_back({directory.string(), error.value()});
      return;
    }
    std::sort(children.begin(), children.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
      return a.path().filename().native() < b.path().filename().native();
    });
    for (const fs::directory_entry& child : children) {
      const std::string name = child.path().filename().native();
      const std::string child_relative = relative.empty() ? name : relative + "/" + name;
      if (name.starts_with('.') || Excluded(child_relative)) continue;
      std::error_code ignored;  // an entry that vanished or cannot be examined is no page
      if (child.is_symlink(ignored) && child.is_directory(ignored)) continue;
      if (child.is_directory(ignored)) {
        if (options_.recursive) AddDirectory(child.path(), child_relative);
      } else if (child.is_regular_file(ignored) && IsPageName(name)) {
        entries_.push_back({child.path().string()});
      }
    }
  }

 private:
  bool Excluded(const std::string& relative) const {
    return std::any_of(options_.exclude_patterns.begin(), options_.exclude_patterns.end(),
                       [&](const std::string& pattern) { return ::fnmatch(pattern.c_str(), relative.c_str(), 0) == 0; });
  }

  const DiscoveryOptions& options_;
  std::vector<PageEntry>& entries_;
};

}  // namespace

bool IsPageName(std::string_view name) { return EndsWithIgnoringCase(name, ".htm") || EndsWithIgnoringCase(name, "html"); }

bool MayNameSeveralPages(const std::vector<std::string>& paths) {
  std::error_code error;
  return paths.size() > 1 || (paths.size() == 1 && paths[0] != kStandardInput && fs::is_directory(paths[0], error));
}

std::vector<PageEntry> DiscoverPages(const std::vector<std::string>& paths, const DiscoveryOptions& options) {
  std::vector<PageEntry> entries;
  Walk walk(options, entries);
  for (const std::string& path : paths) {
    std::error_code error;
    if (path != kStandardInput && fs::is_directory(path, error)) {
      walk.AddDirectory(path, "");
    } else {
      entries.push_back({path});
    }
  }
  return entries;
}

}  // namespace norvane::cli
