// Helpers for the safety suites: a private mount namespace for the whole test
// process, tmpfs and bind mounts inside it, running a step in a forked child
// (as another user, under a file-size limit), and a page's bytes and
// modification time.
//
// The test binaries' main() calls EnterPrivateMountNamespace() before any
// test runs; every mount a test makes then lives only in this process's
// namespace and disappears with it, whatever happens to the test.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/words/word_list.h"

namespace norvane::safety {

// Whether the build runs under AddressSanitizer or ThreadSanitizer, where
// each fork copies the page tables of their shadow memory and no
// address-space limit leaves room.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kSanitized = false;
#endif

// Moves the process into a mount namespace of its own, with every mount
// private so nothing propagates back to the host. Returns false (and
// remembers why) when that is not possible, for example without root.
bool EnterPrivateMountNamespace();

// Why mounts cannot be made, or "" when they can.
const std::string& WhyNoMounts();

// A mount at `target`, unmounted when it goes out of scope.
class Mount {
 public:
  // Returns nullptr and sets `error` when mounting fails.
  static std::unique_ptr<Mount> Tmpfs(const std::string& target, const std::string& options, std::string& error);
  // Binds `source` (a file or directory) read-only at `target`.
  static std::unique_ptr<Mount> ReadOnlyBind(const std::string& source, const std::string& target,
                                             std::string& error);
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

 private:
  explicit Mount(std::string target) : target_(std::move(target)) {}
  std::string target_;
};

// How a step run in a child ended. `message` is the German message of the
// norvane::Error it threw, empty on success.
struct ChildOutcome {
  enum class Kind { kSucceeded, kFailed, kCrashed } kind = Kind::kCrashed;
  std::string message;
  int wait_status = 0;
};

// Runs `step` in a forked child after `prepare` (which may drop privileges
// or set limits, and returns false when it could not). The child never
// returns into the test framework.
ChildOutcome RunInChild(const std::function<bool()>& prepare, const std::function<void()>& step);

// Drops to nobody:nogroup in the temporary folder as the current directory
// (the child side of RunInChild).
bool BecomeNobody();
uid_t NobodyUid();
gid_t NogroupGid();

// How a program run ended: its wait status and what it wrote to standard
// error.
struct ProgramOutcome {
  int wait_status = -1;
  std::string err;
};

// A program started in the background with `args` and extra environment
// entries ("NAME=value"), standard input and output on /dev/null.
// `in_child` runs in the child before the exec (to set limits). Wait() must
// be called before it goes out of scope.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment, const std::function<void()>& in_child = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  // What the program wrote to standard error so far.
  std::string ErrSoFar() const;
  // Waits until the program wrote `text` to standard error; false when it
  // ended first or a minute passed.
  bool AwaitErr(std::string_view text) const;
  ProgramOutcome Wait();

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;  // a memfd holding the child's standard error
};

// Starts the program and waits for it.
ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment, const std::function<void()>& in_child = {});

// The bytes of a file, or nullopt when it cannot be read (moved away,
// deleted, not readable).
std::optional<std::string> BytesOf(const std::string& path);

struct FileState {
  std::string bytes;
  struct timespec mtime {};
  bool operator==(const FileState& other) const;
};
FileState StateOf(const std::string& path);

// Names in `directory` that look like a save's temporary file.
std::vector<std::string> LeftoverTemporaryFiles(const std::string& directory);

// The empty exclusion list with the German collation, as every suite uses.
const WordList& NoExclusions();

// A page of exactly `size` bytes with a keywords line when there is room
// for one (at least 64 bytes), plain text otherwise.
std::string PageOfSize(std::size_t size);

}  // namespace norvane::safety

namespace norvane::safety {

// The value of the extended attribute "system.posix_acl_access" granting
// the named user `user_perms` and limiting everyone in the group class to
// `mask_perms` (so the mode's group bits become `mask_perms`). `mode`
// supplies the owner, group and other entries.
std::string AccessAcl(mode_t mode, uid_t user, unsigned user_perms, unsigned mask_perms);

}  // namespace norvane::safety
