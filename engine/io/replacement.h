// Replacement: a file's new contents on their way in, all or nothing, in
// steps so callers can spread them over several files: Write (any number of
// times), MakeDurable, Commit (the final check and the rename),
// SyncDirectory; CommitTogether takes the last three for a group of files,
// with their flushes made together.
//
// The new bytes go into a temporary file in the file's directory: unnamed
// (O_TMPFILE) until right before the rename where the file system allows
// it, so even a killed process leaves nothing behind; named
// ".<name>.norvane-XXXXXX" otherwise. It is private (0600) until it carries
// the file's owner, group, extended attributes and mode
// (engine/io/file_attributes.h), so it never grants more than the file did:
// when not even the group can be kept, HeldFile::BeginReplacement refuses.
// A new file is created like any other (umask, the directory's default ACL).
// The file holds either exactly its old or exactly its new bytes, whatever
// fails.
//
// Owns the temporary file: one destroyed before Commit removes it. Refers
// to its HeldFile, which must outlive it and never moves. Errors are
// norvane::Error with the German message (engine/io/io_error.h), as each
// call says.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/io/descriptors.h"
#include "engine/io/held_file.h"
#include "engine/io/io_status.h"

namespace norvane {

class Replacement {
 public:
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  ~Replacement();

  // Appends `bytes`. Throws StreamWriteError().
  void Write(std::string_view bytes);

  // Gives the temporary file the file's extended attributes (ACLs included)
  // and then its exact mode, and flushes it to disk. Throws
  // StreamWriteError().
  void MakeDurable();

  // Checks that the name still names the file as it was opened (or, for a
  // new file, still names nothing), names the temporary file, and renames
  // it over the file. Throws ChangedDuringProcessing(path) when the
  // check fails and StreamWriteError() when naming or renaming fails; the
  // file is untouched either way.
  void Commit();

  // Flushes the directory, so the rename itself is on disk. Throws
  // StreamWriteError() (the file already holds its new bytes then).
  void SyncDirectory();

  // The bytes written so far.
  std::size_t size() const { return static_cast<std::size_t>(written_); }

  // MakeDurable, Commit and SyncDirectory for every replacement of `group`
  // (files in any directories), with the flushes made together rather than
  // one after another: the attributes of each, then the fsyncs of all the
  // temporary files at once (the file system joins them into few journal
  // commits), then the final check and the rename of each in the group's
  // order, then one flush of each directory. A file is renamed only once
  // its own temporary file is durable, so each file holds exactly its old or
  // its new bytes, and every new one is on disk when the call returns. A
  // replacement that fails takes no further step and is reported as
  // `failed(index, error)` with what the step above threw; the others go
  // on. A directory whose flush fails fails every file renamed in it, as
  // each one's own SyncDirectory would.
  static void CommitTogether(std::span<Replacement* const> group,
                             const std::function<void(std::size_t, std::exception_ptr)>& failed);

 private:
  friend class HeldFile;
  // Makes the temporary file. Throws CannotCreate(path).
  explicit Replacement(HeldFile& file);

  class Group;  // the steps of CommitTogether

  // The refusals of BeginReplacement that a rename would otherwise bypass:
  // renaming over a file needs only the directory's write permission, not
  // the file's, and root passes every permission check.
  static IoStatus MayReplace(const HeldFile& file);

  // The file's extended attributes, then its mode: MakeDurable without the
  // flush. Throws StreamWriteError().
  void CopyAttributes();

  IoStatus CreateTemporary(mode_t mode);
  IoStatus CreateNamedTemporary(mode_t mode);
  IoStatus NameUnnamedTemporary();
  IoStatus CloseTemporary();
  IoStatus CommitOverFile();
  IoStatus CommitNewFile();
  // On a failure between naming the temporary file and its rename: the name
  // goes at once, before a stop signal can end the process.
  IoStatus RemoveName(IoStatus failure);

  HeldFile* file_;
  FileDescriptor temporary_;
  bool unnamed_ = false;         // O_TMPFILE, not linked yet
  std::string temporary_name_;   // in the file's directory, once it has one
  bool committed_ = false;
  off_t written_ = 0;
  off_t writeback_start_ = 0;    // the bytes from here on are not on their way to the disk yet
};

// Ends the process by `signal`'s default action (as if it had not been
// caught), but only once no temporary file of this process has a name: for
// the handler of a stop signal that must end the process at once. While a
// thread names an unnamed temporary file and renames it over its file, it
// blocks SIGINT, SIGTERM and SIGHUP, so the handler never runs on it, and
// the handler waits for the rename; no other temporary file gets a name once
// the process is ending. A temporary file named from the start (no
// O_TMPFILE) is not waited for. Async-signal-safe; never returns.
[[noreturn]] void EndBySignalOnceNoTemporaryIsNamed(int signal);

// The marker in the name of a named temporary file, so one left behind by a
// crash is recognisable: ".<name>.norvane-XXXXXX".
inline constexpr std::string_view kTemporaryFileMarker = ".norvane-";

}  // namespace norvane
