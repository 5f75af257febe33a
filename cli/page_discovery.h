// Which pages a run of norvane-cli processes, and in which order.
//
// A path given on the command line that is a directory (a link to one
// included) stands for the pages in it: its regular files, links to regular
// files included, whose names end in ".htm" or "html" in any letter case.
// Names starting with "." are hidden and skipped, and so is every entry the
// --exclude patterns or an ignore file ".norvaneignore" leave out
// (ignore_rules.h; "*.shtml" skips such pages at any depth, "archiv/*"
// everything below "archiv"). A directory whose ignore file cannot be read
// stands for that file's error instead of its pages. With
// `recursive`, its subdirectories are searched too, but never through a
// symbolic link, so a link cannot lead the run in circles or out of the tree.
// Every other path is a page, whatever its name, "-" (standard input)
// included; a path that does not exist fails when it is processed. Entries of
// a directory come in byte order of their names, each subdirectory's pages at
// its place, so a run is the same every time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane::cli {

// One step of a run: a page to process, or a directory that could not be
// read, with the errno saying why.
struct PageEntry {
  std::string path;
  int error = 0;  // 0 for a page
};

struct DiscoveryOptions {
  bool recursive = false;
  std::vector<std::string> exclude_patterns;
};

bool IsPageName(std::string_view name);

// Whether `paths` can stand for more than one page: there are several, or
// the one is a directory. Decided by the command line, not by what a
// directory holds, so a script sees the same form of output every time.
bool MayNameSeveralPages(const std::vector<std::string>& paths);

struct Discovery {
  std::vector<PageEntry> entries;
  // The exclude patterns that left out nothing at all.
  std::vector<std::string> unmatched_patterns;
};

// Never throws for a path that cannot be read: that becomes an entry with
// its error, at the place its pages would have had.
Discovery DiscoverPages(const std::vector<std::string>& paths, const DiscoveryOptions& options);

}  // namespace norvane::cli
