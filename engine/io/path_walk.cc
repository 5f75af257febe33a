#include "engine/io/path_walk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <deque>
#include <string_view>

namespace norvane {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own path walk

void PrependComponents(std::string_view path, std::deque<std::string>& parts) {
  std::deque<std::string> front;
  for (std::size_t pos = 0; pos < path.size();) {
    const std::size_t slash = std::min(path.find('/', pos), path.size());
    if (slash > pos) front.emplace_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  parts.insert(parts.begin(), front.begin(), front.end());
}

IoStatus ReadLink(int link_fd, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t size = ::readlinkat(link_fd, "", buffer, sizeof buffer);
  if (size < 0) return IoStatus::LastError();
  if (static_cast<std::size_t>(size) == sizeof buffer) return IoStatus::Failed(ENAMETOOLONG);
  if (size == 0) return IoStatus::Failed(ENOENT);
  target.assign(buffer, static_cast<std::size_t>(size));
  return {};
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

IoStatus OpenPathOnly(int directory, const char* name, int flags, FileDescriptor& opened) {
  opened = FileDescriptor(::openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | flags));
  return opened.valid() ? IoStatus() : IoStatus::LastError();
}

// Walks the path one component at a time with O_NOFOLLOW, so every link is
// seen and judged before it is followed; a relative path starts at `start`.
IoStatus ResolvePath(const std::string& path, ResolvedFile& resolved, int start = AT_FDCWD) {
  if (path.empty()) return IoStatus::Failed(ENOENT);
  // A name ending in "/" can only name a directory; stat says whether there
  // is one or what else is wrong, as the kernel's open would.
  if (struct stat status {}; path.back() == '/') {
    return IoStatus::Failed(::fstatat(start, path.c_str(), &status, 0) != 0 ? errno : EISDIR);
  }
  std::deque<std::string> parts;
  PrependComponents(path, parts);
  const bool absolute = path.front() == '/';
  FileDescriptor directory;
  if (const IoStatus status = OpenPathOnly(absolute ? AT_FDCWD : start, absolute ? "/" : ".", O_DIRECTORY, directory);
      !status.ok()) {
    return status;
  }
  int links = 0;
  bool named_by_link = false;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    const bool last = parts.empty();
    if (part == "." || part == "..") {
      if (last) return IoStatus::Failed(EISDIR);
      if (part == "..") {
        if (const IoStatus status = OpenPathOnly(directory.get(), "..", O_DIRECTORY, directory); !status.ok()) {
          return status;
        }
      }
      continue;
    }
    FileDescriptor node;
    if (const IoStatus status = OpenPathOnly(directory.get(), part.c_str(), 0, node); !status.ok()) {
      if (status.error() != ENOENT || !last) return status;
      resolved = {std::move(directory), part, FileDescriptor(), {}, named_by_link};
      return {};
    }
    struct stat status {};
    if (::fstat(node.get(), &status) != 0) return IoStatus::LastError();
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMaxLinks) return IoStatus::Failed(ELOOP);
      if (!MayFollow(directory.get(), status)) return IoStatus::Refused(IoRefusal::kLink, EACCES);
      std::string target;
      if (const IoStatus read = ReadLink(node.get(), target); !read.ok()) return read;
      if (target.front() == '/') {
        if (const IoStatus root = OpenPathOnly(AT_FDCWD, "/", O_DIRECTORY, directory); !root.ok()) return root;
      }
      if (last && target.back() == '/') return IoStatus::Failed(EISDIR);
      PrependComponents(target, parts);
      named_by_link = named_by_link || last;
      continue;
    }
    if (last) {
      resolved = {std::move(directory), part, std::move(node), status, named_by_link};
      return {};
    }
    if (!S_ISDIR(status.st_mode)) return IoStatus::Failed(ENOTDIR);
    directory = std::move(node);
  }
  return IoStatus::Failed(EISDIR);  // the path named only "/", "." and ".." components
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
IoStatus ResolveFoundIn(int tree, FileDescriptor directory, const std::string& below, const std::string& name,
                        ResolvedFile& resolved, int links) {
  FileDescriptor node;
  if (const IoStatus opened = OpenPathOnly(directory.get(), name.c_str(), 0, node); !opened.ok()) return opened;
  struct stat status {};
  if (::fstat(node.get(), &status) != 0) return IoStatus::LastError();
  if (!S_ISLNK(status.st_mode)) {
    resolved = {std::move(directory), name, std::move(node), status, links > 0};
    return {};
  }
  if (++links > kMaxLinks) return IoStatus::Failed(ELOOP);
  std::string target;
  if (const IoStatus read = ReadLink(node.get(), target); !read.ok()) return read;
  if (target.front() != '/') {
    const auto [parent, last] = SplitLast(below.empty() ? target : below + "/" + target);
    if (last.empty() || last == "." || last == "..") return IoStatus::Failed(EISDIR);
    if (FileDescriptor inside = OpenBeneath(tree, parent); inside.valid()) {
      return ResolveFoundIn(tree, std::move(inside), parent, last, resolved, links);
    }
  }
  // A link the protected_symlinks rule refuses on the way out is refused
  // by its errno alone here: the walk's own rule below is the one it names.
  if (const IoStatus outside = ResolvePath(name, resolved, directory.get()); !outside.ok()) {
    return IoStatus::Failed(outside.error());
  }
  if (status.st_uid != ::geteuid() && resolved.node.valid() && resolved.status.st_uid != status.st_uid) {
    return IoStatus::Refused(IoRefusal::kLeavesTree, EACCES);
  }
  return {};
}

// A hard link that the directory's owner could not have made of a file of
// their own, nor the user running Norvane (unless root).
bool ForeignHardLinkAt(const ResolvedFile& resolved) {
  if (!resolved.node.valid() || !S_ISREG(resolved.status.st_mode) || resolved.status.st_nlink <= 1) return false;
  struct stat directory {};
  if (::fstat(resolved.directory.get(), &directory) != 0) return true;
  const uid_t owner = resolved.status.st_uid;
  const uid_t user = ::geteuid();
  return owner != directory.st_uid && (owner != user || user == 0);
}

}  // namespace

IoStatus Resolve(const FileLocation& where, ResolvedFile& resolved) {
  if (!where.found) return ResolvePath(where.path, resolved);
  const FoundFile& found = *where.found;
  if (found.directory < 0) {
    if (found.directory_error == ESTALE) return IoStatus::Refused(IoRefusal::kDirectoryReplaced, ESTALE);
    return IoStatus::Failed(found.directory_error);
  }
  FileDescriptor directory(::fcntl(found.directory, F_DUPFD_CLOEXEC, 0));
  if (!directory.valid()) return IoStatus::LastError();
  const IoStatus status =
      ResolveFoundIn(found.tree, std::move(directory), SplitLast(found.below_tree).first, found.name, resolved, 0);
  if (!status.ok()) return status;
  if (ForeignHardLinkAt(resolved)) return IoStatus::Refused(IoRefusal::kForeignHardLink, EACCES);
  return {};
}

}  // namespace norvane
