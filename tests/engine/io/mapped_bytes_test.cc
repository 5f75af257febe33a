#include "engine/io/mapped_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "engine/io/held_file.h"
#include "engine/io/held_file_testing.h"
#include "engine/io/mapped_bytes_testing.h"
#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

// Bytes that differ from one position to the next, so a part read from the
// wrong place shows.
std::string Numbered(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

class FileBytesTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(FileBytesTest, LargeFilesAreMappedSmallOnesRead) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kSmallestMappedFile - 1, kSmallestMappedFile,
                                 kSmallestMappedFile + 17}) {
    const std::string content = Numbered(size);
    const std::string file = dir_.Write("seite.html", content);
    HeldFile held(file, FileAccess::kRead);
    FileBytes bytes;
    ASSERT_TRUE(HeldFileTesting::Read(held, bytes).ok());
    EXPECT_EQ(FileBytesTesting::Mapped(bytes), size >= kSmallestMappedFile) << size;
    EXPECT_TRUE(bytes.view() == content) << size;
    FileBytes moved = std::move(bytes);
    EXPECT_TRUE(moved.view() == content) << "after a move, " << size;
    EXPECT_TRUE(HeldFileTesting::EndRead(held, moved).ok());
    EXPECT_FALSE(moved.damaged());
  }
}

// Another program that ignores the lock cuts the file while it is mapped:
// the part gone reads as zero bytes instead of ending the process with
// SIGBUS, and the read is reported as changed.
TEST_F(FileBytesTest, AMappedFileCutShortReadsAsZerosAndFailsTheRead) {
  const std::size_t size = kSmallestMappedFile + 100;
  for (const std::size_t cut : {std::size_t{0}, size / 2}) {
    const std::string content = Numbered(size);
    const std::string file = dir_.Write("seite.html", content);
    HeldFile held(file, FileAccess::kRead);
    FileBytes bytes;
    ASSERT_TRUE(HeldFileTesting::Read(held, bytes).ok());
    ASSERT_TRUE(FileBytesTesting::Mapped(bytes));
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(cut)), 0);
    const std::string_view view = bytes.view();
    EXPECT_EQ(view.substr(0, cut), std::string_view(content).substr(0, cut));
    EXPECT_EQ(view.find_first_not_of('\0', cut), std::string_view::npos) << "beyond the cut";
    EXPECT_TRUE(bytes.damaged());
    EXPECT_EQ(HeldFileTesting::EndRead(held, bytes).refusal(), IoRefusal::kChanged);
  }
}

// The handler takes care of the mapped ranges only; any other SIGBUS ends the
// process as before (under AddressSanitizer, with its report).
TEST_F(FileBytesTest, OtherBusErrorsStillEndTheProcess) {
  const std::string file = dir_.Write("gross.html", Numbered(kSmallestMappedFile));
  HeldFile held(file, FileAccess::kRead);
  FileBytes bytes;
  ASSERT_TRUE(HeldFileTesting::Read(held, bytes).ok());
  ASSERT_TRUE(FileBytesTesting::Mapped(bytes)) << "the handler is installed with the first mapping";

  const std::string other = dir_.Write("andere.bin", Numbered(16384));
  for (const bool sent : {false, true}) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (sent) ::kill(::getpid(), SIGBUS);
      const int fd = ::open(other.c_str(), O_RDONLY);
      void* mapping = ::mmap(nullptr, 16384, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapping == MAP_FAILED || ::ftruncate(::open(other.c_str(), O_WRONLY), 0) != 0) ::_exit(3);
      volatile char byte = static_cast<const char*>(mapping)[8192];
      static_cast<void>(byte);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << (sent ? "sent: " : "fault: ") << "wait status " << status;
  }
}

}  // namespace
}  // namespace norvane
