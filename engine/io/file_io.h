// The file code as the layers above use it: every page and the settings
// file are read and replaced through here. This header gathers the io
// layer's parts and adds the calls that take a whole file at once.
//
//   held_file.h        HeldFile: open, lock, identity, lease, the read
//   path_walk.h        FileLocation, FoundFile: where a file is, the link rules
//   mapped_bytes.h     FileBytes: the bytes mapped or copied
//   replacement.h      Replacement: the all-or-nothing save, the group commit
//   file_attributes.h  owner, group, extended attributes and mode carried over
//   io_error.h         the German messages of the file code's failures
//   descriptors.h      FileDescriptor
//
// Errors are norvane::Error with the German message, as each call says.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engine/io/descriptors.h"
#include "engine/io/held_file.h"
#include "engine/io/io_error.h"
#include "engine/io/mapped_bytes.h"
#include "engine/io/path_walk.h"
#include "engine/io/replacement.h"

namespace norvane {

// What `use` makes of the bytes of the file at `where`, read under a shared
// lock (HeldFile::WithBytes). Throws what HeldFile throws and what `use`
// throws.
template <typename Use>
auto WithFileBytes(const FileLocation& where, Use&& use) {
  return HeldFile(where, FileAccess::kRead).WithBytes(std::forward<Use>(use));
}

// A copy of the whole file at `path`, read under a shared lock. Throws
// CannotOpen(path) or ChangedDuringProcessing(path).
std::string ReadWholeFile(const std::string& path);

// Replaces the contents of the file at `path` by `bytes`, or creates it, all
// or nothing: HeldFile(path, kCreateOrUpdate).Replace(bytes). A symbolic
// link is written through to its target and stays a link; other hard links
// of the file keep the old contents. Throws CannotCreate(path),
// ChangedDuringProcessing(path) or StreamWriteError() as above.
void SaveFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace norvane
