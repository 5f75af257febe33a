#include "cli/ignore_rules.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/text/lines.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;

bool Matches(const std::string& pattern, const std::string& path) {
  return ::fnmatch(pattern.c_str(), path.c_str(), 0) == 0;
}

// `given` below the current directory, with a final "/", worked out from the
// names alone: a run's directories are not looked up again.
std::optional<std::string> BelowCurrentDirectory(const std::string& given) {
  std::error_code error;
  const fs::path current = fs::current_path(error);
  if (error) return std::nullopt;
  const fs::path absolute = fs::absolute(given, error).lexically_normal();
  if (error) return std::nullopt;
  std::string relative = absolute.lexically_relative(current).generic_string();
  while (relative.ends_with('/')) relative.pop_back();
  if (relative.empty() || relative == ".." || relative.starts_with("../")) return std::nullopt;
  return relative == "." ? "" : relative + "/";
}

std::vector<std::string> PatternsOf(std::string_view ignore_file) {
  std::vector<std::string> patterns;
  for (const std::string_view line : SplitLines(ignore_file)) {
    if (!line.empty() && !line.starts_with('#')) patterns.emplace_back(line);
  }
  return patterns;
}

}  // namespace

IgnoreRules::IgnoreRules(std::vector<std::string> exclude_patterns)
    : exclude_patterns_(std::move(exclude_patterns)), matched_(exclude_patterns_.size(), false) {}

void IgnoreRules::BeginTree(const std::string& given) {
  below_current_ = BelowCurrentDirectory(given);
  ignore_files_.clear();
  depth_ = 0;
}

// Only ignore files that hold patterns are kept, so an entry deep in a tree
// is matched against those alone, not against every directory above it.
void IgnoreRules::EnterDirectory(const std::string& relative, std::string_view ignore_file) {
  ++depth_;
  std::vector<std::string> patterns = PatternsOf(ignore_file);
  if (patterns.empty()) return;
  ignore_files_.push_back({relative.empty() ? "" : relative + "/", std::move(patterns), depth_});
}

void IgnoreRules::LeaveDirectory() {
  if (!ignore_files_.empty() && ignore_files_.back().depth == depth_) ignore_files_.pop_back();
  --depth_;
}

bool IgnoreRules::Ignored(const std::string& relative) {
  if (Excluded(relative)) return true;
  return std::any_of(ignore_files_.begin(), ignore_files_.end(), [&](const IgnoreFile& file) {
    if (!relative.starts_with(file.directory)) return false;
    const std::string below = relative.substr(file.directory.size());
    return std::any_of(file.patterns.begin(), file.patterns.end(),
                       [&](const std::string& pattern) { return Matches(pattern, below); });
  });
}

// Every pattern is tried, not just up to the first that matches, so each one
// that could leave the entry out counts as used.
bool IgnoreRules::Excluded(const std::string& relative) {
  if (exclude_patterns_.empty()) return false;
  // Below the current directory the entry's path differs only when the
  // directory given is not the current one.
  const std::optional<std::string> from_current =
      below_current_ && !below_current_->empty() ? std::optional(*below_current_ + relative) : std::nullopt;
  bool excluded = false;
  for (std::size_t i = 0; i < exclude_patterns_.size(); ++i) {
    const std::string& pattern = exclude_patterns_[i];
    if (Matches(pattern, relative) || (from_current && Matches(pattern, *from_current))) {
      matched_[i] = true;
      excluded = true;
    }
  }
  return excluded;
}

std::vector<std::string> IgnoreRules::UnmatchedPatterns() const {
  std::vector<std::string> unmatched;
  for (std::size_t i = 0; i < exclude_patterns_.size(); ++i) {
    if (!matched_[i]) unmatched.push_back(exclude_patterns_[i]);
  }
  return unmatched;
}

}  // namespace norvane::cli
