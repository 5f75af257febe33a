// FileDescriptor: an open file descriptor owned by one object and closed
// when it goes out of scope. Closing ignores the result; a close whose
// result counts goes through release(). Throws nothing.
#pragma once

namespace norvane {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release();

 private:
  int fd_ = -1;
};

}  // namespace norvane
