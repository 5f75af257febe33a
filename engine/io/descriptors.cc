/*
 * Closes an owned descriptor exactly once: a released or moved-from object holds -1, which the
 * destructor and the move assignment skip.
 */
#include "engine/io/descriptors.h"

#include <unistd.h>

namespace norvane {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

}  // namespace norvane
