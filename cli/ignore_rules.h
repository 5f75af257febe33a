// IgnoreRules: which entries a walk through a directory given on the command
// line leaves out.
//
// Two kinds of shell pattern (fnmatch without flags, so "*" matches "/"
// too) leave an entry out, a directory with everything below it:
// - the --exclude patterns, matched against the entry's path below the
//   directory given and against its path below the current directory (so
//   "site/archiv/*" works as well as "archiv/*");
// - the patterns of the ignore file ".norvaneignore" of the directory given
//   and of each directory below it, matched against the path below the
//   directory holding the file, so they apply only below it. An ignore file
//   holds one pattern a line; empty lines and lines starting with "#" are
//   none, a CR before the line end is not part of the pattern.
// The rules know paths only, never the file system: the walk hands in each
// ignore file's bytes and the relative path of every entry, however it holds
// its directories. They remember which --exclude patterns matched anything,
// so a run can warn of one that never did. Nothing here throws but
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::cli {

inline constexpr std::string_view kIgnoreFileName = ".norvaneignore";

class IgnoreRules {
 public:
  explicit IgnoreRules(std::vector<std::string> exclude_patterns);

  // Starts the walk of the directory `given`, as it was named on the command
  // line; relative paths from here on are below it.
  void BeginTree(const std::string& given);

  // The walk enters the directory `relative` ("" for the directory given),
  // whose ignore file holds `ignore_file` ("" when there is none), and
  // leaves it again: its patterns apply in between.
  void EnterDirectory(const std::string& relative, std::string_view ignore_file);
  void LeaveDirectory();

  // Whether the entry at `relative` below the directory given is left out.
  bool Ignored(const std::string& relative);

  // The --exclude patterns that left nothing out so far, in their order.
  std::vector<std::string> UnmatchedPatterns() const;

 private:
  struct IgnoreFile {
    std::string directory;  // relative, with a final "/" unless it is ""
    std::vector<std::string> patterns;  // never empty
    std::size_t depth;                  // of the directory holding it
  };

  bool Excluded(const std::string& relative);

  std::vector<std::string> exclude_patterns_;
  std::vector<bool> matched_;
  // The directory given below the current directory, with a final "/" (""
  // for the current directory itself); nullopt when it lies elsewhere.
  std::optional<std::string> below_current_;
  std::vector<IgnoreFile> ignore_files_;  // of the directories entered, outermost first
  std::size_t depth_ = 0;                 // directories entered and not left
};

}  // namespace norvane::cli
