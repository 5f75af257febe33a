#include "cli/page_discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <list>
#include <mutex>
#include <system_error>
#include <utility>

#include "cli/arguments.h"
#include "cli/ignore_rules.h"
#include "cli/input.h"
#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/text/html_text.h"

namespace norvane::cli {

// The directories below a top held open, least recently used first. A top
// is always held: it cannot be opened again but by its path. So is every
// directory at a depth that is a multiple of kCheckpointDepth, while there
// are few: a directory let go is opened again from its nearest held
// ancestor, so in a deep tree each page costs a few opens, not one for each
// directory above it. At most 128 directories below the tops are held, well
// within what the run keeps free of its batches' descriptors.
struct WalkedDirectory::Held {
  static constexpr std::size_t kMost = 64;
  static constexpr std::size_t kCheckpointDepth = 32;
  static constexpr std::size_t kMostCheckpoints = 64;

  std::mutex mutex;
  std::list<const WalkedDirectory*> order;
  std::size_t checkpoints = 0;

  static Held& Instance() {
    static Held held;
    return held;
  }

  // Under the lock: `directory` now holds `fd`; the longest unused one lets
  // go of its own when there are too many.
  void Keep(const WalkedDirectory& directory, FileDescriptor fd) {
    directory.fd_ = std::move(fd);
    order.push_back(&directory);
    if (order.size() > kMost) {
      order.front()->fd_ = FileDescriptor();
      order.pop_front();
    }
  }

  void Touch(const WalkedDirectory& directory) {
    const auto it = std::find(order.rbegin(), order.rend(), &directory);
    if (it != order.rbegin() && it != order.rend()) order.splice(order.end(), order, std::next(it).base());
  }

  void Forget(const WalkedDirectory& directory) {
    const auto it = std::find(order.begin(), order.end(), &directory);
    if (it != order.end()) order.erase(it);
  }
};

namespace {

namespace fs = std::filesystem;

bool EndsWithIgnoringCase(std::string_view name, std::string_view lower_suffix) {
  return name.size() >= lower_suffix.size() &&
         StartsWithIgnoringAsciiCase(name, name.size() - lower_suffix.size(), lower_suffix);
}

FileDescriptor OpenDirectoryAt(int parent, const char* name) {
  return FileDescriptor(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// An entry for a path as it is: given, or a directory that cannot be read.
PageEntry AsGiven(const std::string& path, int error = 0) {
  PageEntry entry;
  entry.path = path;
  entry.error = error;
  return entry;
}

struct Child {
  std::string name;
  unsigned char type;  // d_type
};

// The entries of the directory `fd` holds, in byte order of their names.
int ListDirectory(int fd, std::vector<Child>& children) {
  const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return errno;
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    const int error = errno;
    ::close(listing);
    return error;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") children.push_back({std::string(name), entry->d_type});
    errno = 0;
  }
  const int error = errno;
  ::closedir(stream);
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  return error;
}

// The bytes of the ignore file of the directory `fd` holds into `contents`
// ("" when there is none); the errno when it is there but cannot be read.
int ReadIgnoreFile(int fd, const std::string& path, std::string& contents) {
  const FileDescriptor file(::openat(fd, std::string(kIgnoreFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return errno == ENOENT ? 0 : errno;
  try {
    contents = ReadToEnd(file.get(), path);
  } catch (const Error& error) {
    return error.reason() != 0 ? error.reason() : EIO;
  }
  return 0;
}

class Walk {
 public:
  Walk(const DiscoveryOptions& options, std::vector<PageEntry>& entries)
      : options_(options), entries_(entries), rules_(options.exclude_patterns) {}

  void AddTree(const std::shared_ptr<const WalkedDirectory>& top, const std::string& given) {
    rules_.BeginTree(given);
    AddDirectory(top, given, "");
  }

  std::vector<std::string> UnmatchedPatterns() const { return rules_.UnmatchedPatterns(); }

 private:
  // A page, or a subdirectory to walk, in the order of the names.
  struct Found {
    std::string name;
    std::string relative;
    std::shared_ptr<const WalkedDirectory> subdirectory;  // null for a page
  };

  // `relative` is the directory's path below the directory given ("" for
  // that one itself). A directory whose ignore file cannot be read is
  // passed over whole, as the pages it would leave out are not known. The
  // directory is let go before its subdirectories are walked, so a deep tree
  // holds no more descriptors than a flat one.
  void AddDirectory(const std::shared_ptr<const WalkedDirectory>& directory, const std::string& path,
                    const std::string& relative) {
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    std::vector<Found> found;
    {
      int error = 0;
      const FileDescriptor fd = directory->Open(error);
      std::vector<Child> children;
      if (fd.valid()) error = ListDirectory(fd.get(), children);
      if (error != 0) {
        entries_.push_back(AsGiven(path, error));
        return;
      }
      const std::string ignore_path = prefix + std::string(kIgnoreFileName);
      std::string ignore_file;
      if (const int unreadable = ReadIgnoreFile(fd.get(), ignore_path, ignore_file); unreadable != 0) {
        entries_.push_back(AsGiven(ignore_path, unreadable));
        return;
      }
      rules_.EnterDirectory(relative, ignore_file);
      Classify(directory, fd.get(), relative, children, found);
    }
    for (Found& item : found) {
      if (item.subdirectory) {
        AddDirectory(item.subdirectory, prefix + item.name, item.relative);
      } else {
        entries_.push_back({prefix + item.name, 0, directory, std::move(item.name), std::move(item.relative)});
      }
    }
    rules_.LeaveDirectory();
  }

  // The pages and subdirectories among `children` of the directory `fd`
  // holds that the run takes.
  void Classify(const std::shared_ptr<const WalkedDirectory>& directory, int fd, const std::string& relative,
                const std::vector<Child>& children, std::vector<Found>& found) {
    for (const Child& child : children) {
      std::string child_relative = relative.empty() ? child.name : relative + "/" + child.name;
      if (child.name.starts_with('.') || rules_.Ignored(child_relative)) continue;
      // An entry that vanished or cannot be examined is no page.
      struct stat status {};
      unsigned char type = child.type;
      if (type == DT_UNKNOWN && ::fstatat(fd, child.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(status.st_mode)   ? DT_DIR
               : S_ISLNK(status.st_mode) ? DT_LNK
               : S_ISREG(status.st_mode) ? DT_REG
                                         : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (!options_.recursive) continue;
        int ignored = 0;
        if (auto subdirectory = WalkedDirectory::Child(directory, fd, child.name, ignored)) {
          found.push_back({child.name, std::move(child_relative), std::move(subdirectory)});
        }
        continue;
      }
      if (!IsPageName(child.name)) continue;
      // A link counts when it leads to a regular file; whether it is
      // followed is decided when the page is opened.
      if (type == DT_LNK && (::fstatat(fd, child.name.c_str(), &status, 0) != 0 || !S_ISREG(status.st_mode))) {
        continue;
      }
      if (type == DT_REG || type == DT_LNK) found.push_back({child.name, std::move(child_relative), nullptr});
    }
  }

  const DiscoveryOptions& options_;
  std::vector<PageEntry>& entries_;
  IgnoreRules rules_;
};

bool IsDirectory(const std::string& path) {
  std::error_code error;
  return path != kStandardInput && fs::is_directory(path, error);
}

}  // namespace

WalkedDirectory::WalkedDirectory(std::shared_ptr<const WalkedDirectory> parent, std::string name, FileDescriptor fd)
    : parent_(std::move(parent)), top_(parent_ ? parent_->top_ : this), name_(std::move(name)), fd_(std::move(fd)) {
  struct stat status {};
  if (::fstat(fd_.get(), &status) == 0) {
    device_ = status.st_dev;
    inode_ = status.st_ino;
  }
}

WalkedDirectory::~WalkedDirectory() {
  if (!parent_) return;
  Held& held = Held::Instance();
  std::lock_guard lock(held.mutex);
  if (checkpoint_) {
    --held.checkpoints;
  } else {
    held.Forget(*this);
  }
}

std::shared_ptr<WalkedDirectory> WalkedDirectory::Top(const std::string& path, int& error) {
  FileDescriptor fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    error = errno;
    return nullptr;
  }
  return std::shared_ptr<WalkedDirectory>(new WalkedDirectory(nullptr, "", std::move(fd)));
}

std::shared_ptr<WalkedDirectory> WalkedDirectory::Child(const std::shared_ptr<const WalkedDirectory>& parent,
                                                        int parent_fd, const std::string& name, int& error) {
  FileDescriptor fd = OpenDirectoryAt(parent_fd, name.c_str());
  if (!fd.valid()) {
    error = errno;
    return nullptr;
  }
  std::shared_ptr<WalkedDirectory> child(new WalkedDirectory(parent, name, FileDescriptor()));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    error = errno;
    return nullptr;
  }
  child->device_ = status.st_dev;
  child->inode_ = status.st_ino;
  child->depth_ = parent->depth_ + 1;
  Held& held = Held::Instance();
  std::lock_guard lock(held.mutex);
  if (child->depth_ % Held::kCheckpointDepth == 0 && held.checkpoints < Held::kMostCheckpoints) {
    ++held.checkpoints;
    child->checkpoint_ = true;
    child->fd_ = std::move(fd);
  } else {
    held.Keep(*child, std::move(fd));
  }
  return child;
}

int WalkedDirectory::Reach(int& error) const {
  Held& held = Held::Instance();
  if (fd_.valid()) {
    if (parent_ && !checkpoint_) held.Touch(*this);
    return fd_.get();
  }
  const int parent = parent_->Reach(error);
  if (parent < 0) return -1;
  FileDescriptor fd = OpenDirectoryAt(parent, name_.c_str());
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    error = errno == ENOTDIR || errno == ELOOP || errno == ENOENT ? ESTALE : errno;
    return -1;
  }
  if (status.st_dev != device_ || status.st_ino != inode_) {
    error = ESTALE;
    return -1;
  }
  held.Keep(*this, std::move(fd));
  return fd_.get();
}

FileDescriptor WalkedDirectory::Open(int& error) const {
  Held& held = Held::Instance();
  std::lock_guard lock(held.mutex);
  const int fd = Reach(error);
  if (fd < 0) return FileDescriptor();
  FileDescriptor own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) error = errno;
  return own;
}

bool IsPageName(std::string_view name) { return EndsWithIgnoringCase(name, ".htm") || EndsWithIgnoringCase(name, "html"); }

bool MayNameSeveralPages(const std::vector<std::string>& paths) {
  return paths.size() > 1 || (paths.size() == 1 && IsDirectory(paths[0]));
}

Discovery DiscoverPages(const std::vector<std::string>& paths, const DiscoveryOptions& options) {
  Discovery discovery;
  Walk walk(options, discovery.entries);
  for (const std::string& path : paths) {
    if (!IsDirectory(path)) {
      discovery.entries.push_back(AsGiven(path));
      continue;
    }
    int error = 0;
    if (const auto top = WalkedDirectory::Top(path, error)) {
      walk.AddTree(top, path);
    } else {
      discovery.entries.push_back(AsGiven(path, error));
    }
  }
  discovery.unmatched_patterns = walk.UnmatchedPatterns();
  return discovery;
}

}  // namespace norvane::cli
