/*
 * Carries out the mounting, forking and page reading that the safety suites rely on.
 * EnterPrivateMountNamespace() has to run first: it settles the one process-wide reason string
 * that tests consult before they create a Mount. Work that needs other privileges or limits
 * happens after a fork, either as a function whose exception text returns through a pipe, or as an
 * executed program whose standard error collects in a memfd. The remaining helpers build pages and
 * ACL bytes and take the snapshots that are compared before and after a save.
 */
#include "tests/safety/safety_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/words/collator.h"

extern char** environ;

namespace norvane::safety {
namespace {

// Starts out non-empty, so mounts count as unavailable until EnterPrivateMountNamespace() has
// succeeded and cleared it.
std::string& NoMountsReason() {
  static std::string reason = "the mount namespace was not set up";
  return reason;
}

// Reads errno when called, so call it directly after the failing system call, before anything else
// can overwrite the value.
std::string Errno(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

void WriteFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

bool EnterPrivateMountNamespace() {
  if (::geteuid() != 0) {
    NoMountsReason() = "needs root to mount file systems (CI runs as root)";
    return false;
  }
  if (::unshare(CLONE_NEWNS) != 0) {
    NoMountsReason() = Errno("unshare(CLONE_NEWNS) failed");
    return false;
  }
  // A new namespace inherits the propagation type of its mounts, so shared ones would still pass
  // test mounts on to the host. This must follow unshare(); before it, the change would hit the
  // host's own mounts.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    NoMountsReason() = Errno("making the mounts private failed");
    return false;
  }
  NoMountsReason().clear();
  return true;
}

const std::string& WhyNoMounts() { return NoMountsReason(); }

std::unique_ptr<Mount> Mount::Tmpfs(const std::string& target, const std::string& options, std::string& error) {
  if (::mount("norvane-test", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    error = Errno("mounting tmpfs failed");
    return nullptr;
  }
  return std::unique_ptr<Mount>(new Mount(target));
}

std::unique_ptr<Mount> Mount::ReadOnlyBind(const std::string& source, const std::string& target,
                                           std::string& error) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    error = Errno("bind mount failed");
    return nullptr;
  }
  // Owned before the remount, so that a failure below also undoes the bind mount, which is still
  // writable at that point.
  std::unique_ptr<Mount> mount(new Mount(target));
  // Linux ignores MS_RDONLY on the initial bind, hence the second call.
  if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    error = Errno("read-only remount failed");
    return nullptr;
  }
  return mount;
}

// MNT_DETACH takes the mount out of the tree even while files in it are still open.
Mount::~Mount() { ::umount2(target_.c_str(), MNT_DETACH); }

// The child's exit code carries the result: 0 for success, 1 for a norvane::Error, 2 for another
// exception, 3 for a failed `prepare`. Only 0 and 1 get a kind of their own; the rest, death by a
// signal and a failed pipe or fork stay kCrashed. The child leaves by _exit, so it neither runs
// the parent's exit handlers nor flushes copied stdio buffers a second time.
ChildOutcome RunInChild(const std::function<bool()>& prepare, const std::function<void()>& step) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (!prepare()) ::_exit(3);
    int code = 0;
    try {
      step();
    } catch (const Error& error) {
      WriteFully(pipe_fds[1], error.what());
      code = 1;
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  ChildOutcome outcome;
  char buffer[4096];
  // Drains the pipe before waiting: a child blocked on a full pipe would never exit. The loop ends
  // once no write end is open, which is why the parent closes its own first.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) outcome.message.append(buffer, n);
  ::close(pipe_fds[0]);
  if (pid < 0 || ::waitpid(pid, &outcome.wait_status, 0) != pid) return outcome;
  if (WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == 0) {
    outcome.kind = ChildOutcome::Kind::kSucceeded;
  } else if (WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == 1) {
    outcome.kind = ChildOutcome::Kind::kFailed;
  }
  return outcome;
}

uid_t NobodyUid() {
  const passwd* entry = ::getpwnam("nobody");
  return entry != nullptr ? entry->pw_uid : 65534;
}

gid_t NogroupGid() {
  const group* entry = ::getgrnam("nogroup");
  return entry != nullptr ? entry->gr_gid : 65534;
}

// The order matters: setgroups and setgid need the privileges that setuid gives up. setgroups
// replaces the supplementary groups inherited from root, which could otherwise still grant access.
bool BecomeNobody() {
  const gid_t gid = NogroupGid();
  // The test's own current directory may lie where nobody cannot enter (a
  // checkout below /root); the temporary folder holds the test's files.
  return ::chdir(std::filesystem::temp_directory_path().c_str()) == 0 && ::setgroups(1, &gid) == 0 &&
         ::setgid(gid) == 0 && ::setuid(NobodyUid()) == 0;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& environment, const std::function<void()>& in_child) {
  // The caller's entries come before the inherited ones because getenv returns the first match, so
  // they win over a variable of the same name.
  std::vector<std::string> env_strings(environment);
  for (char** entry = environ; *entry != nullptr; ++entry) env_strings.emplace_back(*entry);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Takes pointers into env_strings, which must not grow from here on: a reallocation would leave
  // them dangling.
  for (std::string& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Unlike a pipe, a memfd cannot fill up and block the program while nobody reads. The
  // close-on-exec flag does not carry over to the dup2 copy, so the program keeps it only as
  // descriptor 2.
  err_fd_ = ::memfd_create("norvane-test-stderr", MFD_CLOEXEC);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(err_fd_, STDERR_FILENO);
    if (in_child) in_child();
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

RunningProgram::~RunningProgram() {
  if (err_fd_ >= 0) ::close(err_fd_);
}

std::string RunningProgram::ErrSoFar() const {
  std::string err;
  char buffer[4096];
  // Parent and child share one file offset, so pread with an explicit position is needed; a plain
  // read would move the place where the child writes next.
  for (ssize_t n; (n = ::pread(err_fd_, buffer, sizeof buffer, static_cast<off_t>(err.size()))) > 0;) {
    err.append(buffer, static_cast<std::size_t>(n));
  }
  return err;
}

bool RunningProgram::AwaitErr(std::string_view text) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ErrSoFar().find(text) == std::string::npos) {
    // Zeroed because waitid with WNOHANG also returns 0 while the child is running, leaving si_pid
    // at 0. WNOWAIT keeps an ended child reapable for Wait().
    siginfo_t ended{};
    if (std::chrono::steady_clock::now() > deadline ||
        (::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid_)) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

ProgramOutcome RunningProgram::Wait() {
  ProgramOutcome outcome;
  if (pid_ < 0 || ::waitpid(pid_, &outcome.wait_status, 0) != pid_) return outcome;
  // Marks the child as reaped; a second Wait() returns the default outcome with status -1.
  pid_ = -1;
  outcome.err = ErrSoFar();
  return outcome;
}

ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment, const std::function<void()>& in_child) {
  return RunningProgram(program, args, environment, in_child).Wait();
}

std::optional<std::string> BytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool FileState::operator==(const FileState& other) const {
  return bytes == other.bytes && mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
}

FileState StateOf(const std::string& path) {
  FileState state;
  // The placeholder makes a page that vanished or became unreadable differ from its earlier state
  // instead of raising an error.
  state.bytes = BytesOf(path).value_or("<unreadable>");
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) state.mtime = status.st_mtim;
  return state;
}

std::vector<std::string> LeftoverTemporaryFiles(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string_view(entry->d_name).find(kTemporaryFileMarker) != std::string_view::npos) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  return names;
}

const WordList& NoExclusions() {
  static const WordList list(Encoding::kWindows1252, Collator::ForLocale("de_DE"));
  return list;
}

// Filler stops exactly 10 bytes short of `size`, the last piece being cut to fit; the 7-byte
// closing tag and newlines make up the rest. For 100: the head is 61 bytes, filler brings it to 84
// and then 90, the tag to 97, and resize adds 3 newlines.
std::string PageOfSize(std::size_t size) {
  constexpr std::string_view kHead = "<html><head>\r\n<meta name=\"keywords\" content=\"Alt\">\r\n</head>\r\n";
  if (size < 64) return std::string(size, 'x');
  std::string page(kHead);
  constexpr std::string_view kWords = "Haus Garten Tisch Wort ";
  while (page.size() + 10 < size) page += kWords.substr(0, std::min(kWords.size(), size - 10 - page.size()));
  page += "</html>";
  page.resize(size, '\n');
  return page;
}

}  // namespace norvane::safety

namespace norvane::safety {
namespace {

void AppendAclEntry(std::string& acl, std::uint16_t tag, unsigned perms, std::uint32_t id) {
  // Keeps the lowest three bits, so callers can pass a shifted mode: 0640 >> 3 is 064, which
  // leaves 4.
  const std::uint16_t perm = static_cast<std::uint16_t>(perms & 7);
  acl.append(reinterpret_cast<const char*>(&tag), 2);
  acl.append(reinterpret_cast<const char*>(&perm), 2);
  acl.append(reinterpret_cast<const char*>(&id), 4);
}

}  // namespace

// The kernel's POSIX ACL xattr layout: a version word, then entries of tag,
// permissions and id, ordered by tag.
std::string AccessAcl(mode_t mode, uid_t user, unsigned user_perms, unsigned mask_perms) {
  constexpr std::uint32_t kVersion = 2, kNoId = 0xFFFFFFFFu;
  std::string acl(reinterpret_cast<const char*>(&kVersion), 4);
  AppendAclEntry(acl, 0x01, mode >> 6, kNoId);      // owner
  AppendAclEntry(acl, 0x02, user_perms, user);      // named user
  AppendAclEntry(acl, 0x04, mode >> 3, kNoId);      // owning group
  // The mask caps the named user and the owning group: user_perms 6 under mask 4 gives an
  // effective 4.
  AppendAclEntry(acl, 0x10, mask_perms, kNoId);     // mask
  AppendAclEntry(acl, 0x20, mode, kNoId);           // other
  return acl;
}

}  // namespace norvane::safety
