#include "engine/file_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/error.h"

namespace norvane {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }

 private:
  int fd_;
};

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the bytes really go, and what the file there looks like now.
struct SaveTarget {
  std::string path;
  bool exists = false;
  struct stat status {};
};

// Follows a symbolic link to the file it names, so the link itself stays. A
// dangling link or a loop cannot be written through and is refused.
SaveTarget ResolveTarget(const std::string& path) {
  if (path.empty() || path.back() == '/') throw CannotCreate(path);
  SaveTarget target;
  struct stat link_status {};
  if (::lstat(path.c_str(), &link_status) != 0) {
    if (errno != ENOENT) throw CannotCreate(path);
    target.path = path;
    return target;
  }
  if (S_ISLNK(link_status.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) throw CannotCreate(path);
    target.path = resolved;
  } else {
    target.path = path;
  }
  if (::stat(target.path.c_str(), &target.status) != 0) throw CannotCreate(path);
  target.exists = true;
  return target;
}

// Opens the target without changing it, only to ask for its flags: for
// reading where allowed, else for writing (a file the user may write but not
// read), which the kernel refuses for an append-only file by itself.
bool IsImmutableOrAppendOnly(const std::string& path) {
  constexpr int kProbe = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | kProbe));
  if (fd.get() < 0) {
    FileDescriptor write_fd(::open(path.c_str(), O_WRONLY | kProbe));
    if (write_fd.get() < 0) return errno == EPERM;
    int flags = 0;
    return ::ioctl(write_fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  }
  int flags = 0;
  if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;  // file system without flags
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// A file can be bind-mounted read-only on its own, so the file is asked as
// well as its directory.
bool OnReadOnlyMount(const std::string& path) {
  struct statvfs info {};
  return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

// The refusals that a rename would otherwise bypass: renaming over a file
// needs only the directory's write permission, not the file's, and root
// passes every permission check.
void CheckMayReplace(const SaveTarget& target, const std::string& directory, const std::string& path) {
  if (OnReadOnlyMount(directory)) throw CannotCreate(path);
  if (!target.exists) return;
  if (!S_ISREG(target.status.st_mode)) throw CannotCreate(path);
  if ((target.status.st_mode & 0222) == 0) throw CannotCreate(path);
  if (OnReadOnlyMount(target.path)) throw CannotCreate(path);
  if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) throw CannotCreate(path);
  if (IsImmutableOrAppendOnly(target.path)) throw CannotCreate(path);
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

// The names of the extended attributes of `path` (empty where the file
// system has none). Returns false on a failure; a list that grows between
// the two calls is asked for again.
bool ListExtendedAttributes(const std::string& path, std::vector<std::string>& names) {
  for (;;) {
    const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    if (size < 0) return IsUnsupported(errno);
    std::vector<char> buffer(static_cast<std::size_t>(size));
    const ssize_t got = ::listxattr(path.c_str(), buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    for (std::size_t pos = 0; pos < static_cast<std::size_t>(got);) {
      names.emplace_back(buffer.data() + pos);
      pos += names.back().size() + 1;
    }
    return true;
  }
}

bool ReadExtendedAttribute(const std::string& path, const std::string& name, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    return true;
  }
}

// Gives the open file `fd` exactly the extended attributes of `source`. An
// attribute the process may not set (trusted.*, security.* without the
// privilege) is left out, but never an ACL: without it the plain mode bits
// could grant more than the ACL did. An access ACL the new file inherited
// from its directory's default ACL goes when the source has none.
bool CopyExtendedAttributes(const std::string& source, int fd) {
  std::vector<std::string> names;
  if (!ListExtendedAttributes(source, names)) return false;
  if (std::find(names.begin(), names.end(), kAccessAcl) == names.end()) {
    if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && !IsUnsupported(errno)) return false;
  }
  std::vector<char> value;
  for (const std::string& name : names) {
    if (!ReadExtendedAttribute(source, name, value)) return false;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
      if (IsAclName(name) || (errno != EPERM && !IsUnsupported(errno))) return false;
    }
  }
  return true;
}

// Owner and group where the process may set them: root always, anyone else
// at most the group of a file they own.
bool CopyOwner(const struct stat& status, int fd) {
  if (::fchown(fd, status.st_uid, status.st_gid) == 0) return true;
  if (errno != EPERM) return false;
  if (::fchown(fd, static_cast<uid_t>(-1), status.st_gid) == 0) return true;
  return errno == EPERM;
}

// Owner and group first (changing them clears set-id bits), then the mode,
// then the attributes (an ACL rewrites the group bits of the mode). A new
// file keeps what its creation gave it (umask or default ACL).
bool CopyMetadata(const SaveTarget& target, int fd) {
  if (!target.exists) return true;
  return CopyOwner(target.status, fd) && ::fchmod(fd, target.status.st_mode & 07777) == 0 &&
         CopyExtendedAttributes(target.path, fd);
}

// Six characters that make the temporary file's name unlikely to be taken;
// O_EXCL makes a taken one harmless.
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

// The temporary file beside the target, named ".<name>.norvane-XXXXXX";
// removed again unless committed. A replacement starts private (0600) and
// gets the target's mode once written; a new file is created like any other,
// so the umask or the directory's default ACL applies.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& directory, const std::string& base_name, bool replaces) {
    // Keep the name within NAME_MAX however long the target's name is.
    const std::string stem = directory + "/." + base_name.substr(0, 200) + std::string(kTemporaryFileMarker);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      path_ = stem + UniqueSuffix();
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, replaces ? 0600 : 0666);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    created_ = fd_ >= 0;
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !committed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool created() const { return created_; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // A failed close can be the first sign of a failed write on some file
  // systems (NFS), so its result counts.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void Commit() { committed_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
};

bool SyncDirectory(const std::string& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

}  // namespace

int ReadWholeFile(const std::string& path, std::string& out) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return errno;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return EACCES;
  out.clear();
  // One byte more than the size, so the read that meets the end finds room
  // and the buffer never has to grow (growing copies the whole page).
  out.resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) out.resize(out.size() * 2);  // the file grew while being read
    const ssize_t got = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  out.resize(filled);
  return 0;
}

// fsync rather than fdatasync: the mode, owner and ACL just set must be on
// disk before the rename makes the file the page.
void SaveFileAtomically(const std::string& path, std::string_view bytes) {
  const SaveTarget target = ResolveTarget(path);
  const std::string directory = DirectoryOf(target.path);
  CheckMayReplace(target, directory, path);

  TemporaryFile temporary(directory, BaseNameOf(target.path), target.exists);
  if (!temporary.created()) throw CannotCreate(path);
  if (!WriteAll(temporary.fd(), bytes)) throw StreamWriteError();
  if (!CopyMetadata(target, temporary.fd())) throw StreamWriteError();
  if (::fsync(temporary.fd()) != 0) throw StreamWriteError();
  if (!temporary.Close()) throw StreamWriteError();
  if (::rename(temporary.path().c_str(), target.path.c_str()) != 0) throw StreamWriteError();
  temporary.Commit();
  if (!SyncDirectory(directory)) throw StreamWriteError();
}

}  // namespace norvane
