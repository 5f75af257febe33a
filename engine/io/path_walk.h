// Where a file to open is, and the walk that finds the directory holding it
// and its name there, judging every symbolic link before it is followed.
//
// A path is resolved one component at a time, following a symbolic link
// only where the kernel's protected_symlinks rule allows it (in a sticky
// world-writable directory such as /tmp, only a link of the user's own or of
// the directory's owner), whatever the system's setting says.
//
// A file that a walk through a directory tree found (FoundFile) is looked up
// by its name in the directory the walk found it in, never by its path
// again. A symbolic link met there is followed only when its target stays
// inside the tree (the kernel checks it: openat2 with RESOLVE_BENEATH from
// the tree's top, Linux 5.6 and later), or when the link belongs to the user
// running Norvane or to the owner of the file it leads to (following it
// gains nobody anything then); every other link is refused as kLeavesTree.
// A regular file with more than one hard link whose owner is neither the
// owner of the directory holding it nor the user running Norvane (root
// excepted: root owns the files most worth guarding) is refused as
// kForeignHardLink, whatever the kernel's protected_hardlinks setting:
// anyone may link a file into a directory they can write.
//
// Owns the descriptors of what it resolved; errors are IoStatus values,
// nothing throws.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "engine/io/descriptors.h"
#include "engine/io/io_status.h"

namespace norvane {

// A file a walk found. The descriptors are borrowed for the open only.
struct FoundFile {
  int directory = -1;      // O_PATH of the directory it was found in; -1 when that could not be opened again
  int directory_error = 0; // why not: an errno, or ESTALE for another directory in its place
  std::string name;        // in `directory`
  int tree = -1;           // O_PATH of the tree's top directory
  std::string below_tree;  // the file's path below the top, "a/b/seite.htm"
};

// Where a file to open is: a path, resolved as above, or a file a walk
// found, with `path` naming it in messages only.
struct FileLocation {
  FileLocation(std::string path) : path(std::move(path)) {}  // NOLINT: a path is a location
  FileLocation(const char* path) : path(path) {}             // NOLINT
  FileLocation(std::string path, FoundFile found) : path(std::move(path)), found(std::move(found)) {}

  std::string path;
  std::optional<FoundFile> found;
};

// Where a location leads: the directory holding the file and the file's
// name in it, after following every symbolic link on the way.
struct ResolvedFile {
  FileDescriptor directory;  // O_PATH
  std::string name;          // in `directory`, never a symbolic link
  FileDescriptor node;       // O_PATH of the file; invalid when there is none
  struct stat status {};     // of `node`
  bool named_by_link = false;  // the name is a link's target, not the path's own last part
};

// Resolves `where` into `resolved`. A name that does not exist (in a
// directory that does) is resolved with no node; the refusals above are
// IoStatus refusals (kLink for a path, kLeavesTree, kForeignHardLink and
// kDirectoryReplaced for a found file), any other failure its errno.
IoStatus Resolve(const FileLocation& where, ResolvedFile& resolved);

}  // namespace norvane
