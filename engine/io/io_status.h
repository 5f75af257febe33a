// How a step of the file code ended, as a value: the file code's functions
// that call the system return an IoStatus instead of throwing, setting
// errno or answering -1, so a failure travels up unchanged to the one place
// that turns it into a norvane::Error (engine/io/io_error.h).
//
// A status is the errno of the failed call, and, where a rule of Norvane's
// rather than the kernel refused the file, which rule. Owns nothing; throws
// nothing.
#pragma once

#include <cerrno>

namespace norvane {

// Why a file was refused where the kernel alone would not have refused it.
enum class IoRefusal {
  kNone,
  kLink,               // a symbolic link the protected_symlinks rule does not follow
  kLeavesTree,         // a link out of the tree a walk found the file in
  kForeignHardLink,    // a hard link to another user's file
  kDirectoryReplaced,  // the directory a walk found the file in is another one now
  kOpenForWriting,     // another program holds the file open for writing
  kLockedElsewhere,    // another holds a lock on the file that keeps this one out
  kChanged,            // the file is not what it was when opened
};

class [[nodiscard]] IoStatus {
 public:
  // Success.
  constexpr IoStatus() = default;

  // The failure `error`; Failed(0) is success.
  static constexpr IoStatus Failed(int error) { return IoStatus(error, IoRefusal::kNone); }
  // The errno the call just made left.
  static IoStatus LastError() { return Failed(errno); }
  static constexpr IoStatus Refused(IoRefusal why, int error) { return IoStatus(error, why); }

  constexpr bool ok() const { return error_ == 0 && refusal_ == IoRefusal::kNone; }
  constexpr int error() const { return error_; }
  constexpr IoRefusal refusal() const { return refusal_; }

 private:
  constexpr IoStatus(int error, IoRefusal refusal) : error_(error), refusal_(refusal) {}

  int error_ = 0;
  IoRefusal refusal_ = IoRefusal::kNone;
};

// The errno of an operation the file system does not support.
constexpr bool IsUnsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

}  // namespace norvane
