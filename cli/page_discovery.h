// Which pages a run of norvane-cli processes, in which order, and how each
// is opened.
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
// symbolic link, so a link cannot lead the run in circles. Every other path
// is a page, whatever its name, "-" (standard input) included; a path that
// does not exist fails when it is processed. Entries of a directory come in
// byte order of their names, each subdirectory's pages at its place, so a
// run is the same every time.
//
// The walk holds each directory by a descriptor, each opened from the one
// above with O_NOFOLLOW, and a page it found is opened by its name in the
// directory it was found in, never by its path again: a directory swapped
// for a link meanwhile leads nowhere else. A link to a page is followed only
// as HeldFile's rules for found files say (its target inside the tree, or
// the link of the user running Norvane or of the target's owner), and a
// foreign hard link is passed over (SkippedFile). A few directories are held
// open at a time; one let go is opened again from the one above when a page
// in it is opened, and a page whose directory is no longer the one the walk
// saw fails as changed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/io/file_io.h"

namespace norvane::cli {

class WalkedDirectory;

// One step of a run: a page to process, or a directory that could not be
// read, with the errno saying why.
struct PageEntry {
  std::string path;
  int error = 0;  // 0 for a page
  // Where the walk found the page; null for a path given.
  std::shared_ptr<const WalkedDirectory> directory;
  std::string name;        // in `directory`
  std::string below_tree;  // the page's path below the directory given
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

// `use(location)` with the page's FileLocation, its descriptors valid
// during the call.
template <typename Use>
auto WithLocation(const PageEntry& entry, Use&& use);

// A directory the walk went through: a node of the tree, held open while
// there is room, else opened again through the one above.
class WalkedDirectory {
 public:
  // The tree's top, as the command line names it; null with `error` set.
  static std::shared_ptr<WalkedDirectory> Top(const std::string& path, int& error);
  // The subdirectory `name` of `parent`, which `parent_fd` holds; null with
  // `error` set when it is no directory (a link included) or cannot be
  // opened.
  static std::shared_ptr<WalkedDirectory> Child(const std::shared_ptr<const WalkedDirectory>& parent,
                                                int parent_fd, const std::string& name, int& error);
  ~WalkedDirectory();
  WalkedDirectory(const WalkedDirectory&) = delete;
  WalkedDirectory& operator=(const WalkedDirectory&) = delete;

  // A descriptor of its own (O_PATH), invalid with `error` set when the
  // directory cannot be opened again (ESTALE: another one is in its place).
  FileDescriptor Open(int& error) const;
  const WalkedDirectory& top() const { return *top_; }

 private:
  struct Held;  // the directories held open
  WalkedDirectory(std::shared_ptr<const WalkedDirectory> parent, std::string name, FileDescriptor fd);
  // Under Held's lock: the descriptor, opened again where it was let go.
  int Reach(int& error) const;

  std::shared_ptr<const WalkedDirectory> parent_;  // null for the top
  const WalkedDirectory* top_;                     // kept alive through parent_
  std::string name_;                               // in the parent
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::size_t depth_ = 0;    // below the top
  bool checkpoint_ = false;  // held open for as long as it exists
  mutable FileDescriptor fd_;  // guarded by Held's lock; the top's never let go
};

template <typename Use>
auto WithLocation(const PageEntry& entry, Use&& use) {
  if (!entry.directory) return use(FileLocation(entry.path));
  FoundFile found{.name = entry.name, .below_tree = entry.below_tree};
  const FileDescriptor directory = entry.directory->Open(found.directory_error);
  int ignored = 0;
  const FileDescriptor tree = entry.directory->top().Open(ignored);
  found.directory = directory.get();
  found.tree = tree.get();
  return use(FileLocation(entry.path, std::move(found)));
}

}  // namespace norvane::cli
