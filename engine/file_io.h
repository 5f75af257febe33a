// Whole-file reading and the all-or-nothing save used for every page and for
// the settings file.
//
// SaveFileAtomically never leaves a file half written: it writes a temporary
// file beside the real target, flushes it to disk and renames it over the
// target, so the target holds either its old or its new bytes, whatever fails.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

// Reads the whole regular file at `path` into `out`. Returns 0, or the errno
// of the failure (EISDIR for a directory, EACCES for a device, FIFO or socket,
// which could block or never end).
int ReadWholeFile(const std::string& path, std::string& out);

// Replaces the contents of the file at `path` by `bytes`, or creates it.
//
// A symbolic link is written through to its target and stays a link. The
// target keeps its permission bits, its extended attributes (ACLs included)
// and, where the process may set them, its owner and group. Other hard links
// of the target keep the old contents. The bytes and the new metadata are on
// disk (fsync of the file and of its directory) before the call returns.
//
// Throws CannotCreate(path), with the target untouched, when the target is not
// a regular file, has no write bit, is not writable for the effective user, is
// immutable or append-only, lies on a read-only mount, is a dangling link or a
// link loop, or the temporary file cannot be made. Never falls back to
// writing in place. Throws StreamWriteError(), with the target untouched, when
// writing, flushing, closing or renaming the temporary file fails, and also
// when the directory cannot be flushed after the rename (the target then
// already holds the new bytes).
void SaveFileAtomically(const std::string& path, std::string_view bytes);

// The prefix and suffix of the temporary file's name, so a file left behind by
// a crash is recognisable: ".<name>.norvane-XXXXXX".
inline constexpr std::string_view kTemporaryFileMarker = ".norvane-";

}  // namespace norvane
