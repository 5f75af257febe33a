#include "engine/file_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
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

mode_t ProcessUmask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

// Where the bytes really go, and what the file there looks like now.
struct SaveTarget {
  std::string path;
  bool exists = false;
  struct stat status {};
};

SaveTarget ResolveTarget(const std::string& path) {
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

bool IsImmutableOrAppendOnly(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return false;
  int flags = 0;
  if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;  // file system without flags
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

bool OnReadOnlyMount(const std::string& directory) {
  struct statvfs info {};
  return ::statvfs(directory.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

// The refusals that a rename would otherwise bypass: renaming over a file
// needs only the directory's write permission, not the file's.
void CheckMayReplace(const SaveTarget& target, const std::string& directory, const std::string& path) {
  if (OnReadOnlyMount(directory)) throw CannotCreate(path);
  if (!target.exists) return;
  if (!S_ISREG(target.status.st_mode)) throw CannotCreate(path);
  if ((target.status.st_mode & 0222) == 0) throw CannotCreate(path);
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

bool IsAclName(std::string_view name) { return name.starts_with("system.posix_acl_"); }

// Copies every extended attribute of `source` to the open file `fd`. An
// attribute the process may not set (trusted.*, security.* without the
// privilege) is left out, but never an ACL: without it the plain mode bits
// could grant more than the ACL did.
bool CopyExtendedAttributes(const std::string& source, int fd) {
  const ssize_t list_size = ::listxattr(source.c_str(), nullptr, 0);
  if (list_size < 0) return errno == ENOTSUP || errno == ENODATA;
  std::vector<char> names(static_cast<std::size_t>(list_size) + 1);
  const ssize_t got = ::listxattr(source.c_str(), names.data(), names.size());
  if (got < 0) return false;
  for (ssize_t pos = 0; pos < got;) {
    const std::string name(names.data() + pos);
    pos += static_cast<ssize_t>(name.size()) + 1;
    const ssize_t value_size = ::getxattr(source.c_str(), name.c_str(), nullptr, 0);
    if (value_size < 0) return false;
    std::vector<char> value(static_cast<std::size_t>(value_size));
    const ssize_t value_got = ::getxattr(source.c_str(), name.c_str(), value.data(), value.size());
    if (value_got < 0) return false;
    if (::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(value_got), 0) != 0) {
      if (IsAclName(name) || (errno != EPERM && errno != ENOTSUP)) return false;
    }
  }
  return true;
}

// Owner and group first (changing them clears set-id bits), then the mode,
// then the attributes (an ACL rewrites the group bits of the mode).
bool CopyMetadata(const SaveTarget& target, int fd) {
  if (!target.exists) return ::fchmod(fd, 0666 & ~ProcessUmask()) == 0;
  if (::fchown(fd, target.status.st_uid, target.status.st_gid) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), target.status.st_gid);
  }
  if (::fchmod(fd, target.status.st_mode & 07777) != 0) return false;
  return CopyExtendedAttributes(target.path, fd);
}

// The temporary file beside the target; removed again unless committed.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& directory, const std::string& base_name) {
    // Keep the name within NAME_MAX however long the target's name is.
    path_ = directory + "/." + base_name.substr(0, 200) + std::string(kTemporaryFileMarker) + "XXXXXX";
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && created()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool created() const { return fd_ >= 0 || closed_; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // A failed close can be the first sign of a failed write on some file
  // systems, so its result counts.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    closed_ = true;
    return ::close(fd) == 0;
  }
  void Commit() { committed_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool closed_ = false;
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
  out.resize(static_cast<std::size_t>(status.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) out.resize(out.size() + 65536);  // the file grew, or size was unknown
    const ssize_t got = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  out.resize(filled);
  return 0;
}

void SaveFileAtomically(const std::string& path, std::string_view bytes) {
  const SaveTarget target = ResolveTarget(path);
  const std::string directory = DirectoryOf(target.path);
  CheckMayReplace(target, directory, path);

  TemporaryFile temporary(directory, BaseNameOf(target.path));
  if (!temporary.created()) throw CannotCreate(path);
  if (!WriteAll(temporary.fd(), bytes)) throw StreamWriteError();
  if (!CopyMetadata(target, temporary.fd())) throw StreamWriteError();
  if (::fdatasync(temporary.fd()) != 0) throw StreamWriteError();
  if (!temporary.Close()) throw StreamWriteError();
  if (::rename(temporary.path().c_str(), target.path.c_str()) != 0) throw CannotCreate(path);
  temporary.Commit();
  if (!SyncDirectory(directory)) throw StreamWriteError();
}

}  // namespace norvane
