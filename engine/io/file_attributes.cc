/*
 * Carries a file's metadata over to another file through open descriptors, and asks what forbids
 * replacing a file. CopyFileAttributes lists the source's extended attributes, copies them one by
 * one and sets the mode last. KeepOwnerAndGroup is a separate call that belongs before it, because
 * fchown can clear set-id bits.
 */
#include "engine/io/file_attributes.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

bool IsAclName(std::string_view name) { return name.starts_with("system.posix_acl_"); }

// The names of the extended attributes of the open file `fd` (empty where
// the file system has none). A list that grows between the two calls is
// asked for again.
IoStatus ListExtendedAttributes(int fd, std::vector<std::string>& names) {
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return IsUnsupported(errno) ? IoStatus() : IoStatus::LastError();
    std::vector<char> buffer(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return IoStatus::LastError();
    // The names lie back to back, each ended by a NUL: "user.a" and "user.bc" fill 15 bytes, and
    // pos goes 0, 7, 15.
    for (std::size_t pos = 0; pos < static_cast<std::size_t>(got);) {
      names.emplace_back(buffer.data() + pos);
      pos += names.back().size() + 1;
    }
    return {};
  }
}

IoStatus ReadExtendedAttribute(int fd, const std::string& name, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return IoStatus::LastError();
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return IoStatus::LastError();
    // The value may have shrunk since its size was asked for; without the cut, stale bytes would
    // be copied along.
    value.resize(static_cast<std::size_t>(got));
    return {};
  }
}

IoStatus CopyExtendedAttributes(int source, int target) {
  std::vector<std::string> names;
  if (const IoStatus listed = ListExtendedAttributes(source, names); !listed.ok()) return listed;
  if (std::find(names.begin(), names.end(), kAccessAcl) == names.end()) {
    // ENODATA means that the target inherited no access ACL, so nothing is left to remove.
    if (::fremovexattr(target, kAccessAcl) != 0 && errno != ENODATA && !IsUnsupported(errno)) {
      return IoStatus::LastError();
    }
  }
  std::vector<char> value;
  for (const std::string& name : names) {
    if (const IoStatus read = ReadExtendedAttribute(source, name, value); !read.ok()) return read;
    if (::fsetxattr(target, name.c_str(), value.data(), value.size(), 0) != 0) {
      // EPERM on a trusted.* name moves on to the next attribute; on an ACL name it ends the copy.
      if (IsAclName(name) || (errno != EPERM && !IsUnsupported(errno))) return IoStatus::LastError();
    }
  }
  return {};
}

}  // namespace

IoStatus KeepOwnerAndGroup(int target, const struct stat& original) {
  if (::fchown(target, original.st_uid, original.st_gid) == 0) return {};
  // An owner of -1 leaves the owner as it is. Only EPERM earns this second try.
  if (errno == EPERM && ::fchown(target, static_cast<uid_t>(-1), original.st_gid) == 0) return {};
  return IoStatus::LastError();
}

IoStatus CopyFileAttributes(int source, const struct stat& original, int target) {
  if (const IoStatus copied = CopyExtendedAttributes(source, target); !copied.ok()) return copied;
  // The mask drops the file type: 0104755 becomes 04755.
  if (::fchmod(target, original.st_mode & 07777) != 0) return IoStatus::LastError();
  return {};
}

bool OnReadOnlyMount(int fd) {
  struct statvfs info {};
  // A failed query counts as not read-only.
  return ::fstatvfs(fd, &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

bool IsImmutableOrAppendOnly(int fd) {
  int flags = 0;
  // Every failure of the query, whatever its errno, reads as "no such flags".
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

}  // namespace norvane
