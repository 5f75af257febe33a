// Reading and replacing a file, held by descriptors from the moment it is
// opened: every page and the settings file go through here.
//
// HeldFile resolves the path once, following a symbolic link only where the
// kernel's protected_symlinks rule allows it (in a sticky world-writable
// directory such as /tmp, only a link of the user's own or of the
// directory's owner), whatever the system's setting says. From then on it
// holds the file's directory and the file itself open, and looks the name up
// again only to check that it still names the file opened. It takes an
// advisory lock (flock) on the file, shared for reading and exclusive for
// updating, so Norvane processes working on one file take turns (a lock
// another holds is waited for as engine/io/waiting.h says: the process's wait
// watch may end the wait with WaitEnded), and it
// records what the file looked like (device, inode, size, mode, owner,
// group, modification and change time). When any of that differs after the
// read or right before the replacement, another program changed, replaced,
// moved or deleted the file: the call fails with ChangedDuringProcessing and
// leaves whatever is there now alone. A file is never created again once it
// is gone. A program that writes without a lock can change a file without
// a trace in its times (through a shared writable mapping, or in steps
// while the file is read), so HeldFile also takes a read lease on it
// (F_SETLEASE) and holds it until the file is closed: while any program has
// the file open for writing or mapped writable there is no lease to be had,
// and opening fails with OpenForWritingElsewhere; once another program opens
// it for writing, the kernel breaks the lease, Norvane releases it at once
// (a real-time signal tells it, so the other program waits no longer), and
// the check after the read and before the rename fail as for any other
// change. Where no lease can be had (a file of another user without
// CAP_LEASE, a file system without leases) the other checks apply alone.
// Its bytes are read through the descriptor, a large file by mapping it
// (FileBytes); "after the read" means after their last use.
//
// Replacement is the writing side, in steps so callers can spread them over
// several files: Write (any number of times), MakeDurable, Commit (the final
// check and the rename), SyncDirectory; CommitTogether takes the last three
// for a group of files, with their flushes made together. The new bytes go
// into a temporary file in the file's directory: unnamed (O_TMPFILE) until
// right before the rename where the file system allows it, so even a killed
// process leaves nothing behind; named ".<name>.norvane-XXXXXX" otherwise. It is private
// (0600) until it carries the file's owner, group, extended attributes and
// mode, so it never grants more than the file did. A Replacement that is
// destroyed before Commit removes its temporary file. The file holds either
// exactly its old or exactly its new bytes, whatever fails.
//
// A file that a walk through a directory tree found (FoundFile) is opened by
// its name in the directory the walk found it in, held open, never by its
// path again. A symbolic link met there is followed only when its target
// stays inside the tree (the kernel checks it: openat2 with RESOLVE_BENEATH
// from the tree's top, Linux 5.6 and later), or when the link belongs to the
// user running Norvane or to the owner of the file it leads to (following it
// gains nobody anything then); every other link is refused as
// LinkLeavesTree. A regular file with more than one hard link whose owner
// is neither the owner of the directory holding it nor the user running
// Norvane (root excepted: root owns the files most worth guarding) is
// refused as ForeignHardLink, whatever the kernel's protected_hardlinks
// setting: anyone may link a file into a directory they can write.
//
// Errors are norvane::Error with the German message, as each call says;
// CannotOpen and CannotCreate carry the errno behind the refusal as reason().
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/base/error.h"

namespace norvane {

// An open file descriptor, closed when it goes out of scope.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release();

 private:
  int fd_ = -1;
};

// A file refused as the walk's rules above say: it is passed over, with its
// message, rather than failed.
class SkippedFile : public Error {
 public:
  explicit SkippedFile(const Error& error) : Error(error) {}
};

// "Verknüpfung <name> führt aus dem Verzeichnis und wird übersprungen".
SkippedFile LinkLeavesTree(std::string_view file_name);
// "Datei <name> ist ein harter Link auf die Datei eines anderen Benutzers und
// wird übersprungen".
SkippedFile ForeignHardLink(std::string_view file_name);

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

enum class FileAccess {
  kRead,            // shared lock; the file must exist
  kUpdate,          // exclusive lock; the file must exist
  kCreateOrUpdate,  // exclusive lock where it exists; otherwise the replacement creates it
};

// Whether opening a file waits for a lock that another holds.
enum class LockWait { kWait, kNever };

class Replacement;

// Files of this size and larger are mapped rather than read. Below it a
// copy costs less, above all with many threads at work: each mapping and
// unmapping takes the process's lock on its address space and makes every
// other processor drop its address translations.
inline constexpr std::size_t kSmallestMappedFile = 8 << 20;

// A file's bytes as HeldFile::WithBytes makes them available: a private
// read-only mapping of the file, so a large page is never copied, or else a
// copy in memory. A program that ignores the lock and truncates the file
// while it is mapped cannot crash the process: the pages gone from the file
// read as zero bytes (a SIGBUS handler puts zero pages in their place, for
// the mapped ranges only, and passes every other SIGBUS on), and WithBytes
// reports the change. Owns the mapping or the copy; nothing throws.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  ~FileBytes();

  std::string_view view() const { return view_; }
  // Whether a part of the mapping was lost and now reads as zero bytes.
  bool damaged() const;

 private:
  friend class HeldFile;
  friend struct FileBytesTesting;
  void Release();
  // Maps `size` bytes of `fd`; false when it cannot, and then Copy reads them.
  bool Map(int fd, std::size_t size);
  // Returns 0 or the errno of a failed read.
  int Copy(int fd, std::size_t size);

  std::string copy_;
  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  int repair_slot_ = -1;  // where the SIGBUS handler knows the mapping
  std::string_view view_;
};

class HeldFile {
 public:
  // Why a file was refused before it was opened: a link the rules do not
  // follow, a foreign hard link, a found file's directory replaced.
  enum class Refusal { kNone, kLink, kLeavesTree, kForeignHardLink, kDirectoryReplaced, kOpenForWriting };

  // Opens the file at `where` for `access`. Throws CannotCreate(path) for
  // kCreateOrUpdate and CannotOpen(path) otherwise; a link the rule above
  // does not follow is CannotCreate(path) for kUpdate as well, since it is
  // the save that is refused. A found file the walk's rules refuse throws
  // their SkippedFile, one whose directory was replaced since the walk
  // ChangedDuringProcessing(path), one another program holds open for
  // writing OpenForWritingElsewhere(path), and a wait for its lock that the
  // wait watch ends WaitEnded. Directories, devices, FIFOs and sockets are
  // refused unopened.
  HeldFile(const FileLocation& where, FileAccess access);

  // As the constructor, but without waiting for a lock: null when another
  // process, or another HeldFile of this one, holds a lock on the file that
  // keeps this one out. Whoever holds locks of files already must not wait
  // for another, or two runs that each hold what the other waits for would
  // wait for ever.
  static std::unique_ptr<HeldFile> OpenUnlessLocked(const FileLocation& where, FileAccess access);

  // A Replacement refers to its HeldFile, so a HeldFile never moves; one
  // that must outlive its scope lives on the heap.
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
    return WithBytes(std::forward<Use>(use), [this](int error) { return CannotOpen(path_, error); });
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
  // (0 or the errno of a failure) count as read only once EndRead has
  // checked them after their last use, since the part of a mapping that
  // was lost reads as zero bytes. EndRead throws
  // ChangedDuringProcessing(path) when the file changed since the open, and
  // returns EIO when a part of the mapping could not be read while the file
  // stayed as it was, else 0.
  int Read(FileBytes& out);
  int EndRead(const FileBytes& bytes);

  // Returns 0, the errno, or (kNever) a negative value for a lock held
  // elsewhere; sets `refusal` for a file a rule refuses.
  int Open(const FileLocation& where, FileAccess access, LockWait wait, Refusal& refusal);
  static Error OpenError(const std::string& path, FileAccess access, int error, Refusal refusal);
  // Whether the name still names the file as it was opened, and no other
  // program opened it for writing since.
  bool Unchanged() const;
  // Whether `bytes` are the whole file as it was opened, and it still is.
  bool ReadAsOpened(const FileBytes& bytes) const;
  void CheckMayReplace() const;

  std::string path_;
  FileAccess access_ = FileAccess::kRead;
  FileDescriptor directory_;  // O_PATH
  std::string name_;          // within directory_, never a symbolic link
  FileDescriptor file_;       // invalid while the file does not exist
  struct stat identity_ {};   // as opened
  bool leased_ = false;       // file_ holds a read lease
};

// A file's new contents on their way in. Owner and group come from the file
// as it was opened: root keeps both; another user can keep only a group
// they belong to and becomes the owner (the kernel lets nobody else give a
// file away); when not even the group can be kept, BeginReplacement refuses.
// A new file is created like any other (umask, the directory's default ACL).
// A Replacement refers to its HeldFile, which must outlive it; the HeldFile
// cannot move meanwhile.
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
  explicit Replacement(HeldFile& file);

  class Group;  // the steps of CommitTogether

  // The file's extended attributes, then its mode: MakeDurable without the
  // flush.
  void CopyAttributes();

  void KeepOwnerAndGroup();
  bool CreateNamedTemporary(mode_t mode);
  bool NameUnnamedTemporary();
  bool CloseTemporary();
  void CommitNewFile();

  HeldFile* file_;
  FileDescriptor temporary_;
  bool unnamed_ = false;         // O_TMPFILE, not linked yet
  std::string temporary_name_;   // in the file's directory, once it has one
  bool committed_ = false;
  off_t written_ = 0;
  off_t writeback_start_ = 0;    // the bytes from here on are not on their way to the disk yet
};

template <typename Use, typename ReadError>
auto HeldFile::WithBytes(Use&& use, ReadError&& read_error) {
  FileBytes bytes;
  if (const int error = Read(bytes); error != 0) throw read_error(error);
  std::optional<std::invoke_result_t<Use&, std::string_view>> result;
  try {
    result.emplace(use(bytes.view()));
  } catch (...) {
    if (!ReadAsOpened(bytes)) throw ChangedDuringProcessing(path_);
    if (bytes.damaged()) throw read_error(EIO);
    throw;
  }
  if (const int error = EndRead(bytes); error != 0) throw read_error(error);
  return std::move(*result);
}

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

// Points of a save at which a test acts as another program would: right
// after the open (the identity is recorded), after the read (before its
// check), and before the rename (before the final check).
enum class SavePoint { kAfterOpen, kAfterRead, kBeforeRename };

// For tests only: `hook` runs at each SavePoint of every HeldFile in the
// process, on the thread doing the save. An empty function removes it.
void SetSavePointHookForTesting(std::function<void(SavePoint)> hook);

}  // namespace norvane
