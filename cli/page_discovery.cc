#include "cli/page_discovery.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/error.h"
#include "engine/html_text.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;

bool EndsWithIgnoringCase(std::string_view name, std::string_view lower_suffix) {
  return name.size() >= lower_suffix.size() &&
         StartsWithIgnoringAsciiCase(name, name.size() - lower_suffix.size(), lower_suffix);
}

void AddDirectory(const fs::path& directory, bool recursive, std::vector<PageEntry>& entries) {
  std::error_code error;
  std::vector<fs::directory_entry> children;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    children.push_back(*it);
  }
  if (error) {
    entries.push_back({directory.string(), IoErrorText(error.value())});
    return;
  }
  std::sort(children.begin(), children.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const fs::directory_entry& child : children) {
    const std::string name = child.path().filename().native();
    if (name.starts_with('.')) continue;
    std::error_code ignored;  // an entry that vanished or cannot be examined is no page
    if (child.is_symlink(ignored) && child.is_directory(ignored)) continue;
    if (child.is_directory(ignored)) {
      if (recursive) AddDirectory(child.path(), recursive, entries);
    } else if (child.is_regular_file(ignored) && IsPageName(name)) {
      entries.push_back({child.path().string(), ""});
    }
  }
}

}  // namespace

bool IsPageName(std::string_view name) { return EndsWithIgnoringCase(name, ".htm") || EndsWithIgnoringCase(name, "html"); }

std::vector<PageEntry> DiscoverPages(const std::vector<std::string>& paths, bool recursive) {
  std::vector<PageEntry> entries;
  for (const std::string& path : paths) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
      AddDirectory(path, recursive, entries);
    } else {
      entries.push_back({path, ""});
    }
  }
  return entries;
}

}  // namespace norvane::cli
