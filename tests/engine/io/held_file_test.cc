#include "engine/io/held_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/io/replacement.h"
#include "engine/io/waiting.h"
#include "tests/support/errors.h"
#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

using testing::ErrorOf;

class HeldFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(HeldFileTest, WhatCannotBeReadIsReportedAsNotOpened) {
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
TEST_F(HeldFileTest, AFileChangedJustNowIsHeldOnlyOnceTheClockHasMovedOn) {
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
TEST_F(HeldFileTest, UpdatesOfOneFileTakeTurns) {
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

// Without waiting, a lock another holds gives no file, and only that: what
// fails for any other reason fails with its message.
TEST_F(HeldFileTest, OpeningUnlessLockedGivesNoFileOnlyForALockHeldElsewhere) {
  const std::string file = dir_.Write("seite.html", "alt");
  {
    HeldFile reader(file, FileAccess::kRead);
    EXPECT_NE(HeldFile::OpenUnlessLocked(file, FileAccess::kRead), nullptr) << "shared locks go together";
    EXPECT_EQ(HeldFile::OpenUnlessLocked(file, FileAccess::kUpdate), nullptr);
  }
  EXPECT_NE(HeldFile::OpenUnlessLocked(file, FileAccess::kUpdate), nullptr) << "the lock went with its holder";
  const std::string missing = dir_.File("fehlt.html");
  EXPECT_EQ(ErrorOf([&] { HeldFile::OpenUnlessLocked(missing, FileAccess::kUpdate); }),
            "Datei " + missing + " kann nicht geöffnet werden");
}

// What fails while the bytes are in use was caused by the file changing,
// when it did: that is the failure reported.
TEST_F(HeldFileTest, AFailureWhileTheFileChangedIsReportedAsTheChange) {
  for (const bool change : {false, true}) {
    const std::string file = dir_.Write("seite.html", std::string(100, 'a'));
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
