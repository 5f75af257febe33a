#include "engine/io/held_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <utility>

#include "engine/io/waiting.h"

namespace norvane {
namespace {

constexpr int kOpenAttempts = 20;  // the file replaced again and again while being opened

std::function<void(SavePoint)>& SavePointHook() {
  static std::function<void(SavePoint)> hook;
  return hook;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool Earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What another program's change shows in: a rename over the file or a
// deletion (inode), a write (size, times), a chmod or chown (mode, owner,
// group, change time).
bool SameIdentity(const struct stat& a, const struct stat& b) {
  return SameInode(a, b) && a.st_size == b.st_size && a.st_mode == b.st_mode && a.st_uid == b.st_uid &&
         a.st_gid == b.st_gid && SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

// File times come from a clock that advances in ticks of a few
// milliseconds, so a change in the same tick as the time recorded would
// leave the times equal. A file changed within the current tick is looked at
// again once the clock has moved past its change time; every later change
// then shows. A change time in the future (a clock set back, another
// machine's clock) ends the wait after a tenth of a second.
IoStatus SettledStatus(int fd, struct stat& status) {
  for (int waited_ms = 0;; ++waited_ms) {
    if (::fstat(fd, &status) != 0) return IoStatus::LastError();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (Earlier(status.st_ctim, now) || waited_ms == 100) return {};
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// A lock another holds is waited for (kWait) as the process's waits are
// (Await): a stop ends the wait with WaitEnded, and after a second the watch
// is told. With kNever it is the refusal kLockedElsewhere.
IoStatus LockFile(int fd, const std::string& path, FileAccess access, LockWait wait) {
  const int operation = (access == FileAccess::kRead ? LOCK_SH : LOCK_EX) | LOCK_NB;
  IoStatus result;
  const auto locked = [&](std::chrono::milliseconds) {
    for (;;) {
      if (::flock(fd, operation) == 0) return true;
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) {
        if (wait == LockWait::kWait) return false;
        result = IoStatus::Refused(IoRefusal::kLockedElsewhere, EWOULDBLOCK);
      } else if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
        // ENOLCK, EOPNOTSUPP, EINVAL: a file system without locks, where the
        // checks of the identity still hold.
        result = IoStatus::LastError();
      }
      return true;
    }
  };
  if (!locked(std::chrono::milliseconds(0))) Await(WaitingForLock(path), locked, false);
  return result;
}

// The signal by which the kernel tells of a broken lease. Its handler
// releases the lease of the descriptor named at once, so the program that
// broke it goes on; the check before the rename then finds it gone. A
// descriptor whose lease is not being broken (its number reused since) is
// left alone.
int LeaseSignal() { return SIGRTMIN + 2; }

void OnLeaseBroken(int, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (::fcntl(info->si_fd, F_GETLEASE) == F_UNLCK) ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  errno = saved_errno;
}

// Installs the handler once per process; false when it cannot be, and then
// no lease is taken (the signal's default action would end the process).
bool LeaseBreaksHandled() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnLeaseBroken;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    installed = ::sigaction(LeaseSignal(), &action, nullptr) == 0;
  });
  return installed;
}

// A read lease on `fd` (opened read-only): ok when it is held, EAGAIN when a
// program has the file open for writing or mapped writable, another errno
// when none can be had here.
IoStatus TakeReadLease(int fd) {
  if (!LeaseBreaksHandled() || ::fcntl(fd, F_SETSIG, LeaseSignal()) != 0) return IoStatus::Failed(ENOTSUP);
  return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? IoStatus() : IoStatus::LastError();
}

IoStep OpenStep(FileAccess access) {
  switch (access) {
    case FileAccess::kRead:
      return IoStep::kOpenToRead;
    case FileAccess::kUpdate:
      return IoStep::kOpenToUpdate;
    case FileAccess::kCreateOrUpdate:
      break;
  }
  return IoStep::kOpenToCreate;
}

}  // namespace

void SetSavePointHookForTesting(std::function<void(SavePoint)> hook) { SavePointHook() = std::move(hook); }

void HeldFile::Reach(SavePoint point) {
  if (const auto& hook = SavePointHook()) hook(point);
}

HeldFile::HeldFile(const FileLocation& where, FileAccess access) {
  if (const IoStatus status = Open(where, access, LockWait::kWait); !status.ok()) {
    ThrowIoError(where.path, OpenStep(access), status);
  }
}

std::unique_ptr<HeldFile> HeldFile::OpenUnlessLocked(const FileLocation& where, FileAccess access) {
  std::unique_ptr<HeldFile> file(new HeldFile);
  const IoStatus status = file->Open(where, access, LockWait::kNever);
  if (status.refusal() == IoRefusal::kLockedElsewhere) return nullptr;
  if (!status.ok()) ThrowIoError(where.path, OpenStep(access), status);
  return file;
}

IoStatus HeldFile::Open(const FileLocation& where, FileAccess access, LockWait wait) {
  path_ = where.path;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    ResolvedFile resolved;
    if (const IoStatus status = Resolve(where, resolved); !status.ok()) return status;
    directory_ = std::move(resolved.directory);
    name_ = std::move(resolved.name);
    if (!resolved.node.valid()) {
      // Creating the target of a dangling link would put a file where the
      // link's owner chose.
      return access == FileAccess::kCreateOrUpdate && !resolved.named_by_link ? IoStatus() : IoStatus::Failed(ENOENT);
    }
    if (S_ISDIR(resolved.status.st_mode)) return IoStatus::Failed(EISDIR);
    // A device, FIFO or socket could block, never end, or act on being opened.
    if (!S_ISREG(resolved.status.st_mode)) return IoStatus::Failed(EACCES);
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    FileDescriptor file(::openat(directory_.get(), name_.c_str(), O_RDONLY | kFlags));
    const bool readable = file.valid();
    if (!file.valid() && errno == EACCES && access == FileAccess::kCreateOrUpdate) {
      file = FileDescriptor(::openat(directory_.get(), name_.c_str(), O_WRONLY | kFlags));  // writable, not readable
    }
    if (!file.valid() && (errno == ELOOP || errno == ENOENT)) continue;  // replaced since it was resolved
    if (!file.valid()) return IoStatus::LastError();
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return IoStatus::LastError();
    if (!SameInode(opened, resolved.status)) continue;
    if (const IoStatus locked = LockFile(file.get(), path_, access, wait); !locked.ok()) return locked;
    // While this process waited for the lock, another may have replaced the
    // file; the lock is then on a file that has no name any more.
    struct stat named {};
    if (::fstatat(directory_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(named, opened)) {
      continue;
    }
    if (const IoStatus settled = SettledStatus(file.get(), identity_); !settled.ok()) return settled;
    if (readable) {
      const IoStatus lease = TakeReadLease(file.get());
      if (lease.error() == EAGAIN) return IoStatus::Refused(IoRefusal::kOpenForWriting, EAGAIN);
      leased_ = lease.ok();
    }
    file_ = std::move(file);
    Reach(SavePoint::kAfterOpen);
    return {};
  }
  return IoStatus::Failed(EAGAIN);
}

bool HeldFile::Unchanged() const {
  struct stat now {};
  if (leased_ && ::fcntl(file_.get(), F_GETLEASE) != F_RDLCK) return false;
  return ::fstatat(directory_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameIdentity(now, identity_);
}

IoStatus HeldFile::Read(FileBytes& out) {
  out = FileBytes();
  const auto size = static_cast<std::size_t>(identity_.st_size);
  if (size >= kSmallestMappedFile && out.Map(file_.get(), size)) return {};
  return out.Copy(file_.get(), size);
}

IoStatus HeldFile::CheckRead(const FileBytes& bytes) const {
  if (bytes.view().size() != static_cast<std::size_t>(identity_.st_size) || !Unchanged()) {
    return IoStatus::Refused(IoRefusal::kChanged, 0);
  }
  return bytes.damaged() ? IoStatus::Failed(EIO) : IoStatus();
}

IoStatus HeldFile::EndRead(const FileBytes& bytes) {
  Reach(SavePoint::kAfterRead);
  return CheckRead(bytes);
}

std::string HeldFile::ReadAll() {
  return WithBytes([](std::string_view bytes) { return std::string(bytes); });
}

}  // namespace norvane
