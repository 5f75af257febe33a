// FileBytes: a file's bytes as HeldFile::WithBytes makes them available, a
// private read-only mapping of the file, so a large page is never copied,
// or else a copy in memory. A program that ignores the lock and truncates
// the file while it is mapped cannot crash the process: the pages gone from
// the file read as zero bytes (a SIGBUS handler puts zero pages in their
// place, for the mapped ranges only, and passes every other SIGBUS on), and
// WithBytes reports the change. Owns the mapping or the copy; nothing
// throws. Only HeldFile fills one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/io/io_status.h"

namespace norvane {

// Files of this size and larger are mapped rather than read. Below it a
// copy costs less, above all with many threads at work: each mapping and
// unmapping takes the process's lock on its address space and makes every
// other processor drop its address translations.
inline constexpr std::size_t kSmallestMappedFile = 8 << 20;

class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  ~FileBytes();

  std::string_view view() const { return view_; }
  // Whether a part of the mapping was lost and now reads as zero bytes.
  bool damaged() const;

 private:
  friend class HeldFile;
  friend struct FileBytesTesting;
  void Release();
  // Maps `size` bytes of `fd`; false when it cannot, and then Copy reads them.
  bool Map(int fd, std::size_t size);
  // Reads the bytes of `fd`, `size` of them unless the file has grown.
  IoStatus Copy(int fd, std::size_t size);

  std::string copy_;
  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  int repair_slot_ = -1;  // where the SIGBUS handler knows the mapping
  std::string_view view_;
};

}  // namespace norvane
