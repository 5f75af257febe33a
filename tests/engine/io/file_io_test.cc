#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/io/file_io_testing.h"
#include "engine/io/waiting.h"
#include "tests/support/errors.h"
#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

using testing::ErrorOf;

class SaveFileAtomicallyTest : public ::testing::Test {
 protected:
  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
};

TEST_F(SaveFileAtomicallyTest, ReplacesContentsAndKeepsThePermissionBits) {
  const std::string file = dir_.Write("seite.html", "alt");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  SaveFileAtomically(file, std::string("neu\0mit Null", 12));
  EXPECT_EQ(testing::ReadFile(file), std::string("neu\0mit Null", 12));
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"seite.html"}) << "temporary file left behind";
}

TEST_F(SaveFileAtomicallyTest, CreatesAMissingFile) {
  SaveFileAtomically(dir_.File("norvane.ini"), "Das\r\n");
  EXPECT_EQ(testing::ReadFile(dir_.File("norvane.ini")), "Das\r\n");
}

TEST_F(SaveFileAtomicallyTest, WritesThroughASymlinkAndKeepsTheLink) {
  const std::string target = dir_.Write("echt.html", "alt");
  const std::string link = dir_.File("verweis.html");
  ASSERT_EQ(symlink("echt.html", link.c_str()), 0);
  SaveFileAtomically(link, "neu");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testing::ReadFile(target), "neu");
}

TEST_F(SaveFileAtomicallyTest, RefusesProtectedTargetsAndLeavesThemAlone) {
  const std::string no_write_bit = dir_.Write("nurlesen.html", "alt");
  ASSERT_EQ(chmod(no_write_bit.c_str(), 0444), 0);  // refused even for root
  const std::string dangling = dir_.File("ins-leere.html");
  ASSERT_EQ(symlink("fehlt.html", dangling.c_str()), 0);
  const std::string directory = dir_.File("ordner.html");
  ASSERT_TRUE(std::filesystem::create_directory(directory));

  for (const std::string& path : {no_write_bit, dangling, directory, dir_.File("fehlt/seite.html")}) {
    try {
      SaveFileAtomically(path, "neu");
      ADD_FAILURE() << path << " was written";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Datei " + path + " kann nicht erstellt werden");
    }
  }
  EXPECT_EQ(testing::ReadFile(no_write_bit), "alt");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("fehlt.html")));
}

TEST_F(SaveFileAtomicallyTest, ReplacementInStepsTakesEveryChunk) {
  const std::string file = dir_.Write("seite.html", "alt");
  HeldFile held(file, FileAccess::kUpdate);
  EXPECT_EQ(held.ReadAll(), "alt");
  Replacement replacement = held.BeginReplacement();
  replacement.Write("erst ");
  replacement.Write("");
  replacement.Write("dann");
  replacement.MakeDurable();
  EXPECT_EQ(testing::ReadFile(file), "alt") << "nothing is visible before the commit";
  replacement.Commit();
  replacement.SyncDirectory();
  EXPECT_EQ(testing::ReadFile(file), "erst dann");
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"seite.html"});
}

TEST_F(SaveFileAtomicallyTest, AnAbandonedReplacementLeavesNothingBehind) {
  const std::string file = dir_.Write("seite.html", "alt");
  for (const bool durable : {false, true}) {
    HeldFile held(file, FileAccess::kUpdate);
    Replacement replacement = held.BeginReplacement();
    replacement.Write("neu");
    if (durable) replacement.MakeDurable();
  }
  EXPECT_EQ(testing::ReadFile(file), "alt");
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"seite.html"});
}

// A new file is created only while its name is still free.
TEST_F(SaveFileAtomicallyTest, AFileCreatedMeanwhileIsNotReplaced) {
  const std::string file = dir_.File("norvane.ini");
  HeldFile held(file, FileAccess::kCreateOrUpdate);
  ASSERT_FALSE(held.exists());
  Replacement replacement = held.BeginReplacement();
  replacement.Write("Unser\r\n");
  replacement.MakeDurable();
  dir_.Write("norvane.ini", "Fremd\r\n");
  EXPECT_EQ(ErrorOf([&] { replacement.Commit(); }), "Datei " + file + " wurde während der Bearbeitung geändert");
  EXPECT_EQ(testing::ReadFile(file), "Fremd\r\n");
}

TEST_F(SaveFileAtomicallyTest, WhatCannotBeReadIsReportedAsNotOpened) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("ordner")));
  ASSERT_EQ(mkfifo(dir_.File("fifo").c_str(), 0644), 0);
  for (const std::string& path : {dir_.File("fehlt.html"), dir_.File("ordner"), dir_.File("fifo"), std::string()}) {
    EXPECT_EQ(ErrorOf([&] { ReadWholeFile(path); }), "Datei " + path + " kann nicht geöffnet werden");
  }
}

// File times advance in clock ticks of a few milliseconds (on kernels
// without fine-grained timestamps), so a write in the same tick as the open
// would leave them equal and go unseen. The open therefore returns only
// once the clock has moved past the file's change time.
TEST_F(SaveFileAtomicallyTest, AFileChangedJustNowIsHeldOnlyOnceTheClockHasMovedOn) {
  for (int i = 0; i < 20; ++i) {
    const std::string file = dir_.Write("seite.html", "alt " + std::to_string(i));
    HeldFile held(file, FileAccess::kUpdate);
    timespec now{};
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME_COARSE, &now), 0);
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_TRUE(status.st_ctim.tv_sec < now.tv_sec ||
                (status.st_ctim.tv_sec == now.tv_sec && status.st_ctim.tv_nsec < now.tv_nsec))
        << "a change now would get the same time as the one recorded";
  }
}

// Two updates of one file take turns, and the second one works on what the
// first one saved, not on the file it found before the first one replaced it.
// The wait watch tells when the second one polls for the lock, so the first
// saves only once the second is known to wait.
TEST_F(SaveFileAtomicallyTest, UpdatesOfOneFileTakeTurns) {
  const std::string file = dir_.Write("seite.html", "0");
  std::optional<HeldFile> first(std::in_place, file, FileAccess::kUpdate);
  std::atomic<bool> second_waits{false};
  SetWaitWatch({[&] {
                  second_waits = true;
                  return false;
                },
                {}});
  std::atomic<bool> second_opened{false};
  std::string second_read;
  std::thread second([&] {
    HeldFile held(file, FileAccess::kUpdate);
    second_opened = true;
    second_read = held.ReadAll();
    held.Replace(second_read + "2");
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!second_opened && !second_waits && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(second_opened) << "the second update did not wait for the first";
  EXPECT_TRUE(second_waits) << "the second update never came to wait for the lock";
  first->Replace(first->ReadAll() + "1");
  first.reset();
  second.join();
  SetWaitWatch({});
  EXPECT_EQ(second_read, "01");
  EXPECT_EQ(testing::ReadFile(file), "012");
}

// Bytes that differ from one position to the next, so a part read from the
// wrong place shows.
std::string Numbered(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

class FileBytesTest : public SaveFileAtomicallyTest {
 protected:
  void TearDown() override { SetSavePointHookForTesting({}); }
};

TEST_F(FileBytesTest, LargeFilesAreMappedSmallOnesRead) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kSmallestMappedFile - 1, kSmallestMappedFile,
                                 kSmallestMappedFile + 17}) {
    const std::string content = Numbered(size);
    const std::string file = dir_.Write("seite.html", content);
    HeldFile held(file, FileAccess::kRead);
    FileBytes bytes;
    ASSERT_EQ(HeldFileTesting::Read(held, bytes), 0);
    EXPECT_EQ(FileBytesTesting::Mapped(bytes), size >= kSmallestMappedFile) << size;
    EXPECT_TRUE(bytes.view() == content) << size;
    FileBytes moved = std::move(bytes);
    EXPECT_TRUE(moved.view() == content) << "after a move, " << size;
    EXPECT_EQ(HeldFileTesting::EndRead(held, moved), 0);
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
    ASSERT_EQ(HeldFileTesting::Read(held, bytes), 0);
    ASSERT_TRUE(FileBytesTesting::Mapped(bytes));
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(cut)), 0);
    const std::string_view view = bytes.view();
    EXPECT_EQ(view.substr(0, cut), std::string_view(content).substr(0, cut));
    EXPECT_EQ(view.find_first_not_of('\0', cut), std::string_view::npos) << "beyond the cut";
    EXPECT_TRUE(bytes.damaged());
    EXPECT_EQ(ErrorOf([&] { HeldFileTesting::EndRead(held, bytes); }), "Datei " + file + " wurde während der Bearbeitung geändert");
  }
}

// The handler takes care of the mapped ranges only; any other SIGBUS ends the
// process as before (under AddressSanitizer, with its report).
TEST_F(FileBytesTest, OtherBusErrorsStillEndTheProcess) {
  const std::string file = dir_.Write("gross.html", Numbered(kSmallestMappedFile));
  HeldFile held(file, FileAccess::kRead);
  FileBytes bytes;
  ASSERT_EQ(HeldFileTesting::Read(held, bytes), 0);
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

// What fails while the bytes are in use was caused by the file changing,
// when it did: that is the failure reported.
TEST_F(FileBytesTest, AFailureWhileTheFileChangedIsReportedAsTheChange) {
  for (const bool change : {false, true}) {
    const std::string file = dir_.Write("seite.html", Numbered(100));
    HeldFile held(file, FileAccess::kRead);
    const std::string error = ErrorOf([&] {
      held.WithBytes([&](std::string_view) -> int {
        if (change) dir_.Write("seite.html", "neu");
        throw NoKeywordsLine();
      });
    });
    EXPECT_EQ(error, change ? ChangedDuringProcessing(file).what() : NoKeywordsLine().what());
  }
}

}  // namespace
}  // namespace norvane
