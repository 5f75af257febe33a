#include "engine/io/replacement.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

#include "engine/io/file_attributes.h"
#include "engine/io/io_error.h"

namespace norvane {
namespace {

IoStatus WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1u << 30);
    const ssize_t written = ::write(fd, bytes.data(), chunk);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return IoStatus::LastError();
    if (written == 0) return IoStatus::Failed(ENOSPC);  // nothing of a non-empty buffer taken: no room
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Six characters that make the temporary file's name unlikely to be taken;
// creating or linking it exclusively makes a taken one harmless.
std::string UniqueSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= (static_cast<std::uint64_t>(::getpid()) << 32) + counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i, x /= kAlphabet.size()) suffix += kAlphabet[x % kAlphabet.size()];
  return suffix;
}

// ".<name>.norvane-XXXXXX", within NAME_MAX however long the name is.
std::string TemporaryName(const std::string& name) {
  std::string temporary = ".";
  temporary += std::string_view(name).substr(0, 200);
  temporary += kTemporaryFileMarker;
  temporary += UniqueSuffix();
  return temporary;
}

// Tries `make(candidate)` with fresh temporary names until one is not taken
// (EEXIST); `made` is the name that `make` took.
template <typename Make>
IoStatus WithFreshName(const std::string& name, Make make, std::string& made) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = TemporaryName(name);
    const IoStatus status = make(candidate);
    if (status.ok()) made = std::move(candidate);
    if (status.error() != EEXIST) return status;
  }
  return IoStatus::Failed(EEXIST);
}

// Threads between naming a temporary file and renaming it, and whether the
// process is ending by a signal (EndBySignalOnceNoTemporaryIsNamed).
std::atomic<int> temporaries_named{0};
std::atomic<bool> ending_by_signal{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read in a signal handler");

// From naming a temporary file to its rename: the stop signals wait on this
// thread, and a process ending by one waits for the rename.
class NamedTemporaryScope {
 public:
  NamedTemporaryScope() {
    sigset_t stop;
    sigemptyset(&stop);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, signal);
    ::pthread_sigmask(SIG_BLOCK, &stop, &previous_);
    temporaries_named.fetch_add(1);
    if (ending_by_signal.load()) {
      temporaries_named.fetch_sub(1);
      for (;;) ::pause();  // the process ends any moment now
    }
  }
  ~NamedTemporaryScope() {
    temporaries_named.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  NamedTemporaryScope(const NamedTemporaryScope&) = delete;
  NamedTemporaryScope& operator=(const NamedTemporaryScope&) = delete;

 private:
  sigset_t previous_;
};

// An unnamed file is given a name through its /proc link; where /proc is
// missing it cannot be, and the named temporary file is used instead.
std::string ProcLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool CanBeLinked(int fd) {
  struct stat status {};
  return ::fstatat(AT_FDCWD, ProcLink(fd).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// The errors of a kernel or file system without O_TMPFILE.
bool TmpfileUnsupported(int error) { return IsUnsupported(error) || error == EISDIR || error == EINVAL; }

// A name taken meanwhile by a file someone else created.
IoStatus TakenOrFailed() {
  return errno == EEXIST ? IoStatus::Refused(IoRefusal::kChanged, EEXIST) : IoStatus::LastError();
}

}  // namespace

void EndBySignalOnceNoTemporaryIsNamed(int signal) {
  ending_by_signal.store(true);
  while (temporaries_named.load() > 0) {
    const timespec pause{0, 100'000};
    ::nanosleep(&pause, nullptr);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // in its own handler, the signal waits until here
  ::_exit(128 + signal);
}

Replacement HeldFile::BeginReplacement() {
  if (const IoStatus status = Replacement::MayReplace(*this); !status.ok()) {
    ThrowIoError(path_, IoStep::kPrepare, status);
  }
  Replacement replacement(*this);
  // Owner and group first: they decide who the mode bits and the ACL's
  // owner and group entries apply to, so once they are the file's, every
  // later step grants at most what the file itself grants.
  if (exists()) {
    if (const IoStatus status = KeepOwnerAndGroup(replacement.temporary_.get(), identity_); !status.ok()) {
      ThrowIoError(path_, IoStep::kPrepare, status);
    }
  }
  return replacement;
}

void HeldFile::Replace(std::string_view bytes) {
  Replacement replacement = BeginReplacement();
  replacement.Write(bytes);
  replacement.MakeDurable();
  replacement.Commit();
  replacement.SyncDirectory();
}

IoStatus Replacement::MayReplace(const HeldFile& file) {
  const int directory_fd = file.directory_.get();
  if (OnReadOnlyMount(directory_fd)) return IoStatus::Failed(EROFS);
  if (!file.exists()) return {};
  const struct stat& identity = file.identity_;
  if ((identity.st_mode & 0222) == 0) return IoStatus::Failed(EACCES);
  if (OnReadOnlyMount(file.file_.get())) return IoStatus::Failed(EROFS);
  if (::faccessat(directory_fd, file.name_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return IoStatus::LastError();
  }
  if (IsImmutableOrAppendOnly(file.file_.get())) return IoStatus::Failed(EPERM);
  // In a sticky directory only the file's owner, the directory's owner and
  // root may rename over a file; refused here, not after the whole copy.
  struct stat directory {};
  if (::fstat(directory_fd, &directory) != 0) return IoStatus::LastError();
  const uid_t user = ::geteuid();
  if ((directory.st_mode & S_ISVTX) != 0 && user != 0 && identity.st_uid != user && directory.st_uid != user) {
    return IoStatus::Failed(EPERM);
  }
  return {};
}

Replacement::Replacement(HeldFile& file) : file_(&file) {
  if (const IoStatus status = CreateTemporary(file.exists() ? 0600 : 0666); !status.ok()) {
    ThrowIoError(file.path(), IoStep::kPrepare, status);
  }
}

Replacement::Replacement(Replacement&& other) noexcept
    : file_(other.file_),
      temporary_(std::move(other.temporary_)),
      unnamed_(other.unnamed_),
      temporary_name_(std::move(other.temporary_name_)),
      committed_(other.committed_),
      written_(other.written_),
      writeback_start_(other.writeback_start_) {
  other.temporary_name_.clear();
}

Replacement::~Replacement() {
  if (!committed_ && !temporary_name_.empty()) ::unlinkat(file_->directory_.get(), temporary_name_.c_str(), 0);
}

IoStatus Replacement::CreateTemporary(mode_t mode) {
  temporary_ = FileDescriptor(::openat(file_->directory_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (temporary_.valid() && CanBeLinked(temporary_.get())) {
    unnamed_ = true;
    return {};
  }
  if (!temporary_.valid() && !TmpfileUnsupported(errno)) return IoStatus::LastError();
  temporary_ = FileDescriptor();
  return CreateNamedTemporary(mode);
}

IoStatus Replacement::CreateNamedTemporary(mode_t mode) {
  const int directory = file_->directory_.get();
  const auto create = [&](const std::string& name) {
    temporary_ = FileDescriptor(
        ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    return temporary_.valid() ? IoStatus() : IoStatus::LastError();
  };
  return WithFreshName(file_->name_, create, temporary_name_);
}

IoStatus Replacement::NameUnnamedTemporary() {
  const std::string link = ProcLink(temporary_.get());
  const int directory = file_->directory_.get();
  const auto name_it = [&](const std::string& name) {
    const bool linked = ::linkat(AT_FDCWD, link.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    return linked ? IoStatus() : IoStatus::LastError();
  };
  const IoStatus status = WithFreshName(file_->name_, name_it, temporary_name_);
  unnamed_ = !status.ok();
  return status;
}

// A failed close can be the first sign of a failed write on some file
// systems (NFS), so its result counts.
IoStatus Replacement::CloseTemporary() {
  return ::close(temporary_.release()) == 0 ? IoStatus() : IoStatus::LastError();
}

IoStatus Replacement::RemoveName(IoStatus failure) {
  if (!temporary_name_.empty()) ::unlinkat(file_->directory_.get(), temporary_name_.c_str(), 0);
  temporary_name_.clear();
  return failure;
}

// Writeback of a large file is started while it is still being written, a
// few megabytes at a time, so the flush in MakeDurable finds most of it on
// its way to the disk already. Only a hint: the flush alone makes it durable.
void Replacement::Write(std::string_view bytes) {
  if (const IoStatus status = WriteAll(temporary_.get(), bytes); !status.ok()) {
    ThrowIoError(file_->path(), IoStep::kSave, status);
  }
  written_ += static_cast<off_t>(bytes.size());
  constexpr off_t kWritebackStep = 8 << 20;
  if (written_ - writeback_start_ >= kWritebackStep) {
    ::sync_file_range(temporary_.get(), writeback_start_, written_ - writeback_start_, SYNC_FILE_RANGE_WRITE);
    writeback_start_ = written_;
  }
}

// fsync rather than fdatasync: the metadata must be on disk before the
// rename makes the file the page.
void Replacement::MakeDurable() {
  CopyAttributes();
  if (::fsync(temporary_.get()) != 0) ThrowIoError(file_->path(), IoStep::kSave, IoStatus::LastError());
}

void Replacement::CopyAttributes() {
  if (!file_->exists()) return;
  if (const IoStatus status = CopyFileAttributes(file_->file_.get(), file_->identity_, temporary_.get());
      !status.ok()) {
    ThrowIoError(file_->path(), IoStep::kSave, status);
  }
}

void Replacement::Commit() {
  const IoStatus status = file_->exists() ? CommitOverFile() : CommitNewFile();
  if (!status.ok()) ThrowIoError(file_->path(), IoStep::kSave, status);
}

// An unnamed temporary file gets its name only after the final check, right
// before its rename, with the stop signals held off in between, so a killed
// process leaves a name behind only if it dies between those two calls.
IoStatus Replacement::CommitOverFile() {
  if (!unnamed_) {
    if (const IoStatus closed = CloseTemporary(); !closed.ok()) return closed;
  }
  HeldFile::Reach(SavePoint::kBeforeRename);
  if (!file_->Unchanged()) return IoStatus::Refused(IoRefusal::kChanged, 0);
  std::optional<NamedTemporaryScope> named;
  if (unnamed_) {
    named.emplace();
    if (const IoStatus named_now = NameUnnamedTemporary(); !named_now.ok()) return named_now;
  }
  const int directory = file_->directory_.get();
  if (::renameat(directory, temporary_name_.c_str(), directory, file_->name_.c_str()) != 0) {
    return RemoveName(IoStatus::LastError());
  }
  committed_ = true;
  // The file systems with unnamed files report a failed write by the flush
  // (done), not by the close, so it may wait until after the rename.
  temporary_ = FileDescriptor();
  return {};
}

// A new file is linked or renamed into place only while the name is still
// free, so a file someone else created meanwhile is never replaced.
IoStatus Replacement::CommitNewFile() {
  const int directory = file_->directory_.get();
  const char* to = file_->name_.c_str();
  HeldFile::Reach(SavePoint::kBeforeRename);
  if (unnamed_) {
    const std::string link = ProcLink(temporary_.get());
    if (::linkat(AT_FDCWD, link.c_str(), directory, to, AT_SYMLINK_FOLLOW) != 0) return TakenOrFailed();
    committed_ = true;
    return CloseTemporary();
  }
  if (const IoStatus closed = CloseTemporary(); !closed.ok()) return closed;
  const char* from = temporary_name_.c_str();
  if (::renameat2(directory, from, directory, to, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL) return TakenOrFailed();
    // A file system without RENAME_NOREPLACE: look, then rename.
    struct stat existing {};
    if (::fstatat(directory, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) return IoStatus::Refused(IoRefusal::kChanged, 0);
    if (::renameat(directory, from, directory, to) != 0) return IoStatus::LastError();
  }
  committed_ = true;
  return {};
}

void Replacement::SyncDirectory() {
  const FileDescriptor directory(::openat(file_->directory_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid() || ::fsync(directory.get()) != 0) {
    ThrowIoError(file_->path(), IoStep::kSave, IoStatus::LastError());
  }
}

}  // namespace norvane
