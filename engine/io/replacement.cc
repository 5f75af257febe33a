#include "engine/io/file_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/base/error.h"
#include "engine/io/waiting.h"

namespace norvane {
namespace {

constexpr int kMaxLinks = 40;      // as the kernel's own path walk
constexpr int kOpenAttempts = 20;  // the file replaced again and again while being opened

std::function<void(SavePoint)>& SavePointHook() {
  static std::function<void(SavePoint)> hook;
  return hook;
}

void Reach(SavePoint point) {
  if (const auto& hook = SavePointHook()) hook(point);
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
bool SettledStatus(int fd, struct stat& status) {
  for (int waited_ms = 0;; ++waited_ms) {
    if (::fstat(fd, &status) != 0) return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (Earlier(status.st_ctim, now) || waited_ms == 100) return true;
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// What Open returns for a file whose lock another holds, with LockWait::kNever.
constexpr int kLockedElsewhere = -1;

// Returns 0, kLockedElsewhere, or the errno of a failure. A lock another
// holds is waited for (kWait) as the process's waits are (Await): a stop
// ends the wait with WaitEnded, and after a second the watch is told.
int LockFile(int fd, const std::string& path, FileAccess access, LockWait wait) {
  const int operation = (access == FileAccess::kRead ? LOCK_SH : LOCK_EX) | LOCK_NB;
  int result = 0;
  const auto locked = [&](std::chrono::milliseconds) {
    for (;;) {
      if (::flock(fd, operation) == 0) return true;
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) {
        if (wait == LockWait::kWait) return false;
        result = kLockedElsewhere;
      } else {
        // A file system without locks: the checks of the identity still hold.
        result = errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL ? 0 : errno;
      }
      return true;
    }
  };
  if (!locked(std::chrono::milliseconds(0))) Await(WaitingForLock(path), locked, false);
  return result;
}

void PrependComponents(std::string_view path, std::deque<std::string>& parts) {
  std::deque<std::string> front;
  for (std::size_t pos = 0; pos < path.size();) {
    const std::size_t slash = std::min(path.find('/', pos), path.size());
    if (slash > pos) front.emplace_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  parts.insert(parts.begin(), front.begin(), front.end());
}

int ReadLink(int link_fd, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t size = ::readlinkat(link_fd, "", buffer, sizeof buffer);
  if (size < 0) return errno;
  if (static_cast<std::size_t>(size) == sizeof buffer) return ENAMETOOLONG;
  if (size == 0) return ENOENT;
  target.assign(buffer, static_cast<std::size_t>(size));
  return 0;
}

// The kernel's protected_symlinks rule: in a sticky world-writable directory
// anyone can plant a link, so one is followed only when it belongs to the
// user or to the directory's owner; else a privileged run could be pointed
// at any file.
bool MayFollow(int directory, const struct stat& link) {
  struct stat status {};
  if (::fstat(directory, &status) != 0) return false;
  const bool shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == status.st_uid;
}

// Where a path leads: the directory holding the file (O_PATH) and the
// file's name in it, after following every symbolic link on the way.
struct Location {
  FileDescriptor directory;
  std::string name;
  FileDescriptor node;  // O_PATH of the file; invalid when there is none
  struct stat status {};
  bool named_by_link = false;  // the name is a link's target, not the path's own last part
};

FileDescriptor OpenPathOnly(int directory, const char* name, int flags) {
  return FileDescriptor(::openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | flags));
}

// Walks the path one component at a time with O_NOFOLLOW, so every link is
// seen and judged before it is followed; a relative path starts at
// `start`. Returns 0 or the errno.
int Resolve(const std::string& path, Location& location, bool& link_refused, int start = AT_FDCWD) {
  if (path.empty()) return ENOENT;
  // A name ending in "/" can only name a directory; stat says whether there
  // is one or what else is wrong, as the kernel's open would.
  if (struct stat status {}; path.back() == '/') {
    return ::fstatat(start, path.c_str(), &status, 0) != 0 ? errno : EISDIR;
  }
  std::deque<std::string> parts;
  PrependComponents(path, parts);
  const bool absolute = path.front() == '/';
  FileDescriptor directory = OpenPathOnly(absolute ? AT_FDCWD : start, absolute ? "/" : ".", O_DIRECTORY);
  if (!directory.valid()) return errno;
  int links = 0;
  bool named_by_link = false;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    const bool last = parts.empty();
    if (part == "." || part == "..") {
      if (last) return EISDIR;
      if (part == "..") directory = OpenPathOnly(directory.get(), "..", O_DIRECTORY);
      if (!directory.valid()) return errno;
      continue;
    }
    FileDescriptor node = OpenPathOnly(directory.get(), part.c_str(), 0);
    if (!node.valid()) {
      if (errno != ENOENT || !last) return errno;
      location = {std::move(directory), part, FileDescriptor(), {}, named_by_link};
      return 0;
    }
    struct stat status {};
    if (::fstat(node.get(), &status) != 0) return errno;
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMaxLinks) return ELOOP;
      if (!MayFollow(directory.get(), status)) {
        link_refused = true;
        return EACCES;
      }
      std::string target;
      if (const int error = ReadLink(node.get(), target); error != 0) return error;
      if (target.front() == '/') directory = OpenPathOnly(AT_FDCWD, "/", O_DIRECTORY);
      if (!directory.valid()) return errno;
      if (last && target.back() == '/') return EISDIR;
      PrependComponents(target, parts);
      named_by_link = named_by_link || last;
      continue;
    }
    if (last) {
      location = {std::move(directory), part, std::move(node), status, named_by_link};
      return 0;
    }
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    directory = std::move(node);
  }
  return EISDIR;  // the path named only "/", "." and ".." components
}

// The directory `path` below the tree's top, opened by the kernel only while
// every step, links included, stays inside the tree; invalid where it leaves
// it, or where the kernel cannot tell (before Linux 5.6).
FileDescriptor OpenBeneath(int tree, const std::string& path) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* name = path.empty() ? "." : path.c_str();
  return FileDescriptor(static_cast<int>(::syscall(SYS_openat2, tree, name, &how, sizeof how)));
}

// `path` split at its last "/": the directory part ("" for none) and the name.
std::pair<std::string, std::string> SplitLast(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// A file a walk found: `name` in `directory`, which lies at `below` under
// the tree's top. A link inside the tree is followed there; any other only
// under the owner rule (the header's), with the protected_symlinks rule for
// the links on its way.
int ResolveFoundIn(int tree, FileDescriptor directory, const std::string& below, const std::string& name,
                   Location& location, bool& leaves_tree, int links) {
  FileDescriptor node = OpenPathOnly(directory.get(), name.c_str(), 0);
  struct stat status {};
  if (!node.valid() || ::fstat(node.get(), &status) != 0) return errno;
  if (!S_ISLNK(status.st_mode)) {
    location = {std::move(directory), name, std::move(node), status, links > 0};
    return 0;
  }
  if (++links > kMaxLinks) return ELOOP;
  std::string target;
  if (const int error = ReadLink(node.get(), target); error != 0) return error;
  if (target.front() != '/') {
    const auto [parent, last] = SplitLast(below.empty() ? target : below + "/" + target);
    if (last.empty() || last == "." || last == "..") return EISDIR;
    if (FileDescriptor inside = OpenBeneath(tree, parent); inside.valid()) {
      return ResolveFoundIn(tree, std::move(inside), parent, last, location, leaves_tree, links);
    }
  }
  bool link_refused = false;
  if (const int error = Resolve(name, location, link_refused, directory.get()); error != 0) return error;
  if (status.st_uid != ::geteuid() && location.node.valid() && location.status.st_uid != status.st_uid) {
    leaves_tree = true;
    return EACCES;
  }
  return 0;
}

// A hard link that the directory's owner could not have made of a file of
// their own, nor the user running Norvane (unless root).
bool ForeignHardLinkAt(const Location& location) {
  if (!location.node.valid() || !S_ISREG(location.status.st_mode) || location.status.st_nlink <= 1) return false;
  struct stat directory {};
  if (::fstat(location.directory.get(), &directory) != 0) return true;
  const uid_t owner = location.status.st_uid;
  const uid_t user = ::geteuid();
  return owner != directory.st_uid && (owner != user || user == 0);
}

// A file can be bind-mounted read-only on its own, so the file is asked as
// well as its directory.
bool OnReadOnlyMount(int fd) {
  struct statvfs info {};
  return ::fstatvfs(fd, &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

bool IsImmutableOrAppendOnly(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;  // a file system without these flags
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1u << 30);
    const ssize_t written = ::write(fd, bytes.data(), chunk);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

bool IsAclName(std::string_view name) { return name.starts_with("system.posix_acl_"); }

bool IsUnsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// The names of the extended attributes of the open file `fd` (empty where
// the file system has none). Returns false on a failure; a list that grows
// between the two calls is asked for again.
bool ListExtendedAttributes(int fd, std::vector<std::string>& names) {
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return IsUnsupported(errno);
    std::vector<char> buffer(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    for (std::size_t pos = 0; pos < static_cast<std::size_t>(got);) {
      names.emplace_back(buffer.data() + pos);
      pos += names.back().size() + 1;
    }
    return true;
  }
}

bool ReadExtendedAttribute(int fd, const std::string& name, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    return true;
  }
}

// Gives `target` exactly the extended attributes of `source`. An attribute
// the process may not set (trusted.*, security.* without the privilege) is
// left out, but never an ACL: without it the plain mode bits could grant
// more than the ACL did. An access ACL the new file inherited from its
// directory's default ACL goes when the source has none.
bool CopyExtendedAttributes(int source, int target) {
  std::vector<std::string> names;
  if (!ListExtendedAttributes(source, names)) return false;
  if (std::find(names.begin(), names.end(), kAccessAcl) == names.end()) {
    if (::fremovexattr(target, kAccessAcl) != 0 && errno != ENODATA && !IsUnsupported(errno)) return false;
  }
  std::vector<char> value;
  for (const std::string& name : names) {
    if (!ReadExtendedAttribute(source, name, value)) return false;
    if (::fsetxattr(target, name.c_str(), value.data(), value.size(), 0) != 0) {
      if (IsAclName(name) || (errno != EPERM && !IsUnsupported(errno))) return false;
    }
  }
  return true;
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

// Tries `make(name)` with fresh temporary names until one is not taken;
// returns the name made, or "" with errno set.
template <typename Make>
std::string WithFreshName(const std::string& name, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = TemporaryName(name);
    if (make(candidate)) return candidate;
    if (errno != EEXIST) return "";
  }
  return "";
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

// A read lease on `fd` (opened read-only): 0 when it is held, EAGAIN when a
// program has the file open for writing or mapped writable, another errno
// when none can be had here.
int TakeReadLease(int fd) {
  if (!LeaseBreaksHandled() || ::fcntl(fd, F_SETSIG, LeaseSignal()) != 0) return ENOTSUP;
  return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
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

SkippedFile LinkLeavesTree(std::string_view file_name) {
  const std::string message = "Verknüpfung " + std::string(file_name) + " führt aus dem Verzeichnis und wird übersprungen";
  return SkippedFile(Error::NamingFile(message, 0));
}

SkippedFile ForeignHardLink(std::string_view file_name) {
  const std::string message = "Datei " + std::string(file_name) +
                              " ist ein harter Link auf die Datei eines anderen Benutzers und wird übersprungen";
  return SkippedFile(Error::NamingFile(message, 0));
}

void SetSavePointHookForTesting(std::function<void(SavePoint)> hook) { SavePointHook() = std::move(hook); }

HeldFile::HeldFile(const FileLocation& where, FileAccess access) {
  Refusal refusal = Refusal::kNone;
  const int error = Open(where, access, LockWait::kWait, refusal);
  if (error != 0) throw OpenError(where.path, access, error, refusal);
}

std::unique_ptr<HeldFile> HeldFile::OpenUnlessLocked(const FileLocation& where, FileAccess access) {
  std::unique_ptr<HeldFile> file(new HeldFile);
  Refusal refusal = Refusal::kNone;
  const int error = file->Open(where, access, LockWait::kNever, refusal);
  if (error == kLockedElsewhere) return nullptr;
  if (error != 0) throw OpenError(where.path, access, error, refusal);
  return file;
}

Error HeldFile::OpenError(const std::string& path, FileAccess access, int error, Refusal refusal) {
  // A SkippedFile is thrown here: returned as an Error, it would be cut to one.
  switch (refusal) {
    case Refusal::kLeavesTree:
      throw LinkLeavesTree(path);
    case Refusal::kForeignHardLink:
      throw ForeignHardLink(path);
    case Refusal::kDirectoryReplaced:
      return ChangedDuringProcessing(path);
    case Refusal::kOpenForWriting:
      return OpenForWritingElsewhere(path);
    case Refusal::kLink:
    case Refusal::kNone:
      break;
  }
  if (access == FileAccess::kCreateOrUpdate || (access == FileAccess::kUpdate && refusal == Refusal::kLink)) {
    return CannotCreate(path, error);
  }
  return CannotOpen(path, error);
}

namespace {

// Where `where` leads, by its path or as the walk found it.
int ResolveWhere(const FileLocation& where, Location& location, HeldFile::Refusal& refusal) {
  using Refusal = HeldFile::Refusal;
  if (!where.found) {
    bool link_refused = false;
    const int error = Resolve(where.path, location, link_refused);
    if (link_refused) refusal = Refusal::kLink;
    return error;
  }
  const FoundFile& found = *where.found;
  if (found.directory < 0) {
    if (found.directory_error == ESTALE) refusal = Refusal::kDirectoryReplaced;
    return found.directory_error;
  }
  FileDescriptor directory(::fcntl(found.directory, F_DUPFD_CLOEXEC, 0));
  if (!directory.valid()) return errno;
  bool leaves_tree = false;
  const int error = ResolveFoundIn(found.tree, std::move(directory), SplitLast(found.below_tree).first, found.name,
                                   location, leaves_tree, 0);
  if (leaves_tree) refusal = Refusal::kLeavesTree;
  if (error != 0) return error;
  if (ForeignHardLinkAt(location)) {
    refusal = Refusal::kForeignHardLink;
    return EACCES;
  }
  return 0;
}

}  // namespace

int HeldFile::Open(const FileLocation& where, FileAccess access, LockWait wait, Refusal& refusal) {
  path_ = where.path;
  access_ = access;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    Location location;
    if (const int error = ResolveWhere(where, location, refusal); error != 0) return error;
    directory_ = std::move(location.directory);
    name_ = std::move(location.name);
    if (!location.node.valid()) {
      // Creating the target of a dangling link would put a file where the
      // link's owner chose.
      return access == FileAccess::kCreateOrUpdate && !location.named_by_link ? 0 : ENOENT;
    }
    if (S_ISDIR(location.status.st_mode)) return EISDIR;
    // A device, FIFO or socket could block, never end, or act on being opened.
    if (!S_ISREG(location.status.st_mode)) return EACCES;
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    FileDescriptor file(::openat(directory_.get(), name_.c_str(), O_RDONLY | kFlags));
    const bool readable = file.valid();
    if (!file.valid() && errno == EACCES && access == FileAccess::kCreateOrUpdate) {
      file = FileDescriptor(::openat(directory_.get(), name_.c_str(), O_WRONLY | kFlags));  // writable, not readable
    }
    if (!file.valid() && (errno == ELOOP || errno == ENOENT)) continue;  // replaced since it was resolved
    if (!file.valid()) return errno;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return errno;
    if (!SameInode(opened, location.status)) continue;
    if (const int error = LockFile(file.get(), path_, access, wait); error != 0) return error;
    // While this process waited for the lock, another may have replaced the
    // file; the lock is then on a file that has no name any more.
    struct stat named {};
    if (::fstatat(directory_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(named, opened)) {
      continue;
    }
    if (!SettledStatus(file.get(), identity_)) return errno;
    if (readable) {
      const int lease = TakeReadLease(file.get());
      if (lease == EAGAIN) {
        refusal = Refusal::kOpenForWriting;
        return EAGAIN;
      }
      leased_ = lease == 0;
    }
    file_ = std::move(file);
    Reach(SavePoint::kAfterOpen);
    return 0;
  }
  return EAGAIN;
}

bool HeldFile::Unchanged() const {
  struct stat now {};
  if (leased_ && ::fcntl(file_.get(), F_GETLEASE) != F_RDLCK) return false;
  return ::fstatat(directory_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameIdentity(now, identity_);
}

bool HeldFile::ReadAsOpened(const FileBytes& bytes) const {
  return bytes.view().size() == static_cast<std::size_t>(identity_.st_size) && Unchanged();
}

int HeldFile::Read(FileBytes& out) {
  out = FileBytes();
  const auto size = static_cast<std::size_t>(identity_.st_size);
  if (size >= kSmallestMappedFile && out.Map(file_.get(), size)) return 0;
  return out.Copy(file_.get(), size);
}

int HeldFile::EndRead(const FileBytes& bytes) {
  Reach(SavePoint::kAfterRead);
  if (!ReadAsOpened(bytes)) throw ChangedDuringProcessing(path_);
  return bytes.damaged() ? EIO : 0;
}

std::string HeldFile::ReadAll() {
  return WithBytes([](std::string_view bytes) { return std::string(bytes); });
}

// The refusals that a rename would otherwise bypass: renaming over a file
// needs only the directory's write permission, not the file's, and root
// passes every permission check.
void HeldFile::CheckMayReplace() const {
  const auto refuse = [this](int reason) { return CannotCreate(path_, reason); };
  if (OnReadOnlyMount(directory_.get())) throw refuse(EROFS);
  if (!exists()) return;
  if ((identity_.st_mode & 0222) == 0) throw refuse(EACCES);
  if (OnReadOnlyMount(file_.get())) throw refuse(EROFS);
  if (::faccessat(directory_.get(), name_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) throw refuse(errno);
  if (IsImmutableOrAppendOnly(file_.get())) throw refuse(EPERM);
  // In a sticky directory only the file's owner, the directory's owner and
  // root may rename over a file; refused here, not after the whole copy.
  struct stat directory {};
  if (::fstat(directory_.get(), &directory) != 0) throw refuse(errno);
  const uid_t user = ::geteuid();
  if ((directory.st_mode & S_ISVTX) != 0 && user != 0 && identity_.st_uid != user && directory.st_uid != user) {
    throw refuse(EPERM);
  }
}

Replacement HeldFile::BeginReplacement() {
  CheckMayReplace();
  Replacement replacement(*this);
  if (exists()) replacement.KeepOwnerAndGroup();
  return replacement;
}

void HeldFile::Replace(std::string_view bytes) {
  Replacement replacement = BeginReplacement();
  replacement.Write(bytes);
  replacement.MakeDurable();
  replacement.Commit();
  replacement.SyncDirectory();
}

Replacement::Replacement(HeldFile& file) : file_(&file) {
  const mode_t mode = file.exists() ? 0600 : 0666;
  temporary_ = FileDescriptor(::openat(file.directory_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (temporary_.valid() && CanBeLinked(temporary_.get())) {
    unnamed_ = true;
    return;
  }
  if (!temporary_.valid() && !TmpfileUnsupported(errno)) throw CannotCreate(file.path(), errno);
  temporary_ = FileDescriptor();
  if (!CreateNamedTemporary(mode)) throw CannotCreate(file.path(), errno);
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

bool Replacement::CreateNamedTemporary(mode_t mode) {
  const int directory = file_->directory_.get();
  temporary_name_ = WithFreshName(file_->name_, [&](const std::string& name) {
    temporary_ = FileDescriptor(
        ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    return temporary_.valid();
  });
  return temporary_.valid();
}

bool Replacement::NameUnnamedTemporary() {
  const std::string link = ProcLink(temporary_.get());
  const int directory = file_->directory_.get();
  temporary_name_ = WithFreshName(file_->name_, [&](const std::string& name) {
    return ::linkat(AT_FDCWD, link.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  });
  unnamed_ = temporary_name_.empty();
  return !unnamed_;
}

// A failed close can be the first sign of a failed write on some file
// systems (NFS), so its result counts.
bool Replacement::CloseTemporary() { return ::close(temporary_.release()) == 0; }

// Owner and group first: they decide who the mode bits and the ACL's
// owner and group entries apply to, so once they are the file's, every
// later step grants at most what the file itself grants.
void Replacement::KeepOwnerAndGroup() {
  const struct stat& original = file_->identity_;
  if (::fchown(temporary_.get(), original.st_uid, original.st_gid) == 0) return;
  if (errno == EPERM && ::fchown(temporary_.get(), static_cast<uid_t>(-1), original.st_gid) == 0) return;
  throw CannotCreate(file_->path(), errno);
}

// Writeback of a large file is started while it is still being written, a
// few megabytes at a time, so the flush in MakeDurable finds most of it on
// its way to the disk already. Only a hint: the flush alone makes it durable.
void Replacement::Write(std::string_view bytes) {
  if (!WriteAll(temporary_.get(), bytes)) throw StreamWriteError();
  written_ += static_cast<off_t>(bytes.size());
  constexpr off_t kWritebackStep = 8 << 20;
  if (written_ - writeback_start_ >= kWritebackStep) {
    ::sync_file_range(temporary_.get(), writeback_start_, written_ - writeback_start_, SYNC_FILE_RANGE_WRITE);
    writeback_start_ = written_;
  }
}

// The attributes before the mode: setting an ACL rewrites the mode's group
// bits, and the exact mode (set-id bits included) comes last. fsync rather
// than fdatasync: the metadata must be on disk before the rename makes the
// file the page.
void Replacement::MakeDurable() {
  CopyAttributes();
  if (::fsync(temporary_.get()) != 0) throw StreamWriteError();
}

void Replacement::CopyAttributes() {
  if (!file_->exists()) return;
  if (!CopyExtendedAttributes(file_->file_.get(), temporary_.get())) throw StreamWriteError();
  if (::fchmod(temporary_.get(), file_->identity_.st_mode & 07777) != 0) throw StreamWriteError();
}

// An unnamed temporary file gets its name only after the final check, right
// before its rename, with the stop signals held off in between, so a killed
// process leaves a name behind only if it dies between those two calls.
void Replacement::Commit() {
  HeldFile& file = *file_;
  if (!file.exists()) {
    CommitNewFile();
    return;
  }
  if (!unnamed_ && !CloseTemporary()) throw StreamWriteError();
  Reach(SavePoint::kBeforeRename);
  if (!file.Unchanged()) throw ChangedDuringProcessing(file.path());
  std::optional<NamedTemporaryScope> named;
  // A failure from here on removes the name at once, before a stop signal
  // can end the process.
  const auto fail = [this] {
    if (!temporary_name_.empty()) ::unlinkat(file_->directory_.get(), temporary_name_.c_str(), 0);
    temporary_name_.clear();
    return StreamWriteError();
  };
  if (unnamed_) {
    named.emplace();
    if (!NameUnnamedTemporary()) throw StreamWriteError();
  }
  const int directory = file.directory_.get();
  if (::renameat(directory, temporary_name_.c_str(), directory, file.name_.c_str()) != 0) throw fail();
  committed_ = true;
  // The file systems with unnamed files report a failed write by the flush
  // (done), not by the close, so it may wait until after the rename.
  temporary_ = FileDescriptor();
}

// A new file is linked or renamed into place only while the name is still
// free, so a file someone else created meanwhile is never replaced.
void Replacement::CommitNewFile() {
  HeldFile& file = *file_;
  const int directory = file.directory_.get();
  const auto fail = [&file] { return errno == EEXIST ? ChangedDuringProcessing(file.path()) : StreamWriteError(); };
  Reach(SavePoint::kBeforeRename);
  if (unnamed_) {
    const std::string link = ProcLink(temporary_.get());
    if (::linkat(AT_FDCWD, link.c_str(), directory, file.name_.c_str(), AT_SYMLINK_FOLLOW) != 0) throw fail();
    committed_ = true;
    if (!CloseTemporary()) throw StreamWriteError();
    return;
  }
  if (!CloseTemporary()) throw StreamWriteError();
  const char* from = temporary_name_.c_str();
  const char* to = file.name_.c_str();
  if (::renameat2(directory, from, directory, to, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL) throw fail();
    // A file system without RENAME_NOREPLACE: look, then rename.
    struct stat existing {};
    if (::fstatat(directory, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) throw ChangedDuringProcessing(file.path());
    if (::renameat(directory, from, directory, to) != 0) throw StreamWriteError();
  }
  committed_ = true;
}

void Replacement::SyncDirectory() {
  const FileDescriptor directory(::openat(file_->directory_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid() || ::fsync(directory.get()) != 0) throw StreamWriteError();
}

void SaveFileAtomically(const std::string& path, std::string_view bytes) {
  HeldFile(path, FileAccess::kCreateOrUpdate).Replace(bytes);
}

}  // namespace norvane
