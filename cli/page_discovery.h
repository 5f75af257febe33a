// Which pages a run of norvane-cli processes, and in which order.
//
// A path given on the command line that is a directory (a link to one
// included) stands for the pages in it: its regular files, links to regular
// files included, whose names end in ".htm" or "html" in any letter case.
// Names starting with "." are hidden and skipped. With `recursive`, its
// subdirectories are searched too, but never through a symbolic link, so a
// link cannot lead the run in circles or out of the tree. Every other path
// is a page, whatever its name; a path that does not exist fails when it is
// processed. Entries of a directory come in byte order of their names, each
// subdirectory's pages at its place, so a run is the same every time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane::cli {

// One step of a run: a page to process, or a directory that could not be
// read, with the German message saying why.
struct PageEntry {
  std::string path;
  std::string error;  // empty for a page
};

bool IsPageName(std::string_view name);

// Never throws for a path that cannot be read: that becomes an entry with
// its error, at the place its pages would have had.
std::vector<PageEntry> DiscoverPages(const std::vector<std::string>& paths, bool recursive);

}  // namespace norvane::cli
