// HeldFile: a file held by descriptors from the moment it is opened, its
// lock, its identity and its lease, and the read of its bytes. Every page
// and the settings file are opened through here.
//
// HeldFile resolves the file's location once (engine/io/path_walk.h). From
// then on it holds the file's directory and the file itself open, and looks
// the name up again only to check that it still names the file opened. It
// takes an advisory lock (flock) on the file, shared for reading and
// exclusive for updating, so Norvane processes working on one file take
// turns (a lock another holds is waited for as engine/io/waiting.h says: the
// process's wait watch may end the wait with WaitEnded), and it records what
// the file looked like (device, inode, size, mode, owner, group,
// modification and change time). When any of that differs after the read or
// right before the replacement, another program changed, replaced, moved or
// deleted the file: the call fails with ChangedDuringProcessing and leaves
// whatever is there now alone. A file is never created again once it is
// gone. A program that writes without a lock can change a file without a
// trace in its times (through a shared writable mapping, or in steps while
// the file is read), so HeldFile also takes a read lease on it (F_SETLEASE)
// and holds it until the file is closed: while any program has the file
// open for writing or mapped writable there is no lease to be had, and
// opening fails with OpenForWritingElsewhere; once another program opens it
// for writing, the kernel breaks the lease, Norvane releases it at once (a
// real-time signal tells it, so the other program waits no longer), and the
// check after the read and before the rename fail as for any other change.
// Where no lease can be had (a file of another user without CAP_LEASE, a
// file system without leases) the other checks apply alone. Its bytes are
// read through the descriptor, a large file by mapping it (FileBytes);
// "after the read" means after their last use.
//
// A HeldFile owns its descriptors and never moves: a Replacement refers to
// it. Errors are norvane::Error with the German message, as each call says
// (engine/io/io_error.h); CannotOpen and CannotCreate carry the errno behind
// the refusal as reason().
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/io/descriptors.h"
#include "engine/io/io_error.h"
#include "engine/io/io_status.h"
#include "engine/io/mapped_bytes.h"
#include "engine/io/path_walk.h"

namespace norvane {

enum class FileAccess {
  kRead,            // shared lock; the file must exist
  kUpdate,          // exclusive lock; the file must exist
  kCreateOrUpdate,  // exclusive lock where it exists; otherwise the replacement creates it
};

// Whether opening a file waits for a lock that another holds.
enum class LockWait { kWait, kNever };

// Points of a save at which a test acts as another program would: right
// after the open (the identity is recorded), after the read (before its
// check), and before the rename (before the final check).
enum class SavePoint { kAfterOpen, kAfterRead, kBeforeRename };

// For tests only: `hook` runs at each SavePoint of every HeldFile in the
// process, on the thread doing the save. An empty function removes it.
void SetSavePointHookForTesting(std::function<void(SavePoint)> hook);

class Replacement;

class HeldFile {
 public:
  // Opens the file at `where` for `access`. Throws CannotCreate(path) for
  // kCreateOrUpdate and CannotOpen(path) otherwise; a link the
  // protected_symlinks rule does not follow is CannotCreate(path) for
  // kUpdate as well, since it is the save that is refused. A found file the
  // walk's rules refuse throws their SkippedFile, one whose directory was
  // replaced since the walk ChangedDuringProcessing(path), one another
  // program holds open for writing OpenForWritingElsewhere(path), and a wait
  // for its lock that the wait watch ends WaitEnded. Directories, devices,
  // FIFOs and sockets are refused unopened.
  HeldFile(const FileLocation& where, FileAccess access);

  // As the constructor, but without waiting for a lock: null when another
  // process, or another HeldFile of this one, holds a lock on the file that
  // keeps this one out. Whoever holds locks of files already must not wait
  // for another, or two runs that each hold what the other waits for would
  // wait for ever.
  static std::unique_ptr<HeldFile> OpenUnlessLocked(const FileLocation& where, FileAccess access);

  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // False only for kCreateOrUpdate of a file that does not exist yet.
  bool exists() const { return file_.valid(); }
  // The name as passed in, for messages.
  const std::string& path() const { return path_; }

  // The file's bytes, read through the descriptor (mapped for a file of
  // kSmallestMappedFile bytes or more, read into memory otherwise), handed
  // to `use` and checked after its last use: returns what `use` returns,
  // given the bytes as a string_view that is valid only during the call.
  // The file changed between the open and the check throws
  // ChangedDuringProcessing(path); a part of the mapping that could not be
  // read while the file stayed as it was (a failing disk) is an EIO read
  // error. A failed read is thrown as `read_error(errno)`, by default
  // CannotOpen(path).
  // When `use` throws and the file changed meanwhile, ChangedDuringProcessing
  // is thrown instead: a file in flux explains any failure.
  template <typename Use, typename ReadError>
  auto WithBytes(Use&& use, ReadError&& read_error);
  template <typename Use>
  auto WithBytes(Use&& use) {
    return WithBytes(std::forward<Use>(use),
                     [this](int error) -> Error { ThrowIoError(path_, IoStep::kRead, IoStatus::Failed(error)); });
  }
  // A copy of the whole file, as WithBytes reads it.
  std::string ReadAll();

  // Starts replacing the file (kUpdate or kCreateOrUpdate). Every refusal
  // comes first, before a byte is written, as CannotCreate(path): a read-only
  // mount, no write permission bit at all, a file the user may not write, an
  // immutable or append-only file, a sticky directory where neither the file
  // nor the directory is the user's, a temporary file that cannot be made,
  // and an owner and group that cannot be kept (see Replacement).
  Replacement BeginReplacement();

  // Every step of a Replacement with `bytes` as the new contents.
  void Replace(std::string_view bytes);

 private:
  friend class Replacement;
  friend struct HeldFileTesting;
  HeldFile() = default;

  // The steps of WithBytes, kept together by it: the bytes read by Read
  // count as read only once EndRead has checked them after their last use,
  // since the part of a mapping that was lost reads as zero bytes.
  IoStatus Read(FileBytes& out);
  IoStatus EndRead(const FileBytes& bytes);
  // kChanged when the file is not as it was opened or `bytes` are not all
  // of it, EIO when a part of the mapping could not be read while the file
  // stayed as it was.
  IoStatus CheckRead(const FileBytes& bytes) const;

  IoStatus Open(const FileLocation& where, FileAccess access, LockWait wait);
  // Whether the name still names the file as it was opened, and no other
  // program opened it for writing since.
  bool Unchanged() const;

  // Runs the save point hook, if any.
  static void Reach(SavePoint point);

  std::string path_;
  FileDescriptor directory_;  // O_PATH
  std::string name_;          // within directory_, never a symbolic link
  FileDescriptor file_;       // invalid while the file does not exist
  struct stat identity_ {};   // as opened
  bool leased_ = false;       // file_ holds a read lease
};

template <typename Use, typename ReadError>
auto HeldFile::WithBytes(Use&& use, ReadError&& read_error) {
  const auto fail = [&](IoStatus status) {
    if (status.refusal() == IoRefusal::kChanged) ThrowIoError(path_, IoStep::kRead, status);
    throw read_error(status.error());
  };
  FileBytes bytes;
  if (const IoStatus status = Read(bytes); !status.ok()) fail(status);
  std::optional<std::invoke_result_t<Use&, std::string_view>> result;
  try {
    result.emplace(use(bytes.view()));
  } catch (...) {
    if (const IoStatus status = CheckRead(bytes); !status.ok()) fail(status);
    throw;
  }
  if (const IoStatus status = EndRead(bytes); !status.ok()) fail(status);
  return std::move(*result);
}

}  // namespace norvane
