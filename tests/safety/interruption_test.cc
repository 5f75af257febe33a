// norvane-cli interrupted in the middle of a site: by the signals it catches
// (it finishes the pages in work, starts no other, exits 128 + the signal)
// and by SIGKILL (the kernel frees the unnamed temporary files). Every page
// holds exactly its old or its new bytes, and no temporary file is left.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/keywords/keyword_line.h"
#include "tests/safety/safety_support.h"
#include "tests/support/figures.h"
#include "tests/support/temp_dir.h"

namespace norvane::safety {
namespace {

using ::norvane::testing::TempDir;

int runs = 0, pages_damaged = 0, temporary_files_left = 0;

[[maybe_unused]] ::testing::Environment* const figures_printer = testing::PrintAtEnd([] {
  std::printf("signals: %d runs, %d pages damaged, %d temporary files left\n", runs, pages_damaged,
              temporary_files_left);
});

// A site of `count` pages of `size` bytes, on a tmpfs of its own where
// mounts can be made (it has O_TMPFILE on every kernel that has it at all).
class Site {
 public:
  Site(int count, std::size_t size) : page_(PageOfSize(size)) {
    if (WhyNoMounts().empty()) {
      std::string error;
      mount_ = Mount::Tmpfs(dir_.path(), "size=" + std::to_string(count * size * 3 + (64 << 20)), error);
      if (!mount_) ADD_FAILURE() << error;
    }
    const std::string list = dir_.Write("liste.ini", "");
    args_ = {"-r", "-j", "8", "-x", list, dir_.File("site")};
    ::mkdir(dir_.File("site").c_str(), 0755);
    for (int i = 0; i < count; ++i) {
      pages_.push_back(dir_.Write("site/seite" + std::to_string(1000 + i) + ".html", page_));
    }
    new_page_ = RewriteKeywordLine(page_, NoExclusions(), pages_.front()).page;
    first_inode_ = InodeOf(pages_.front());
  }

  std::vector<std::string> Args(const std::string& jobs) const {
    std::vector<std::string> args = args_;
    args[2] = jobs;
    return args;
  }
  bool TmpfileWorks() const {
    const int fd = ::open(dir_.File("site").c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  // Waits until the run has replaced the first page, so it is under way.
  bool AwaitFirstPage(pid_t run) const {
    for (int i = 0; i < 20000; ++i) {
      if (InodeOf(pages_.front()) != first_inode_) return true;
      int status = 0;
      if (::waitpid(run, &status, WNOHANG) == run) return false;  // the run ended before
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }

  static ino_t InodeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
  }

  struct Count {
    int old_pages = 0, new_pages = 0, damaged = 0, leftovers = 0;
  };
  Count Check() const {
    Count count;
    for (const std::string& page : pages_) {
      const std::string bytes = BytesOf(page).value_or("");
      if (bytes == page_) {
        ++count.old_pages;
      } else if (bytes == new_page_) {
        ++count.new_pages;
      } else {
        ++count.damaged;
        ADD_FAILURE() << page << " holds neither its old nor its new bytes";
      }
    }
    count.leftovers = static_cast<int>(LeftoverTemporaryFiles(dir_.File("site")).size());
    ++runs;
    pages_damaged += count.damaged;
    temporary_files_left += count.leftovers;
    return count;
  }

 private:
  TempDir dir_;
  std::unique_ptr<Mount> mount_;
  std::string page_, new_page_;
  std::vector<std::string> pages_;
  std::vector<std::string> args_;
  ino_t first_inode_ = 0;
};

struct CaughtSignal {
  const char* name;
  int signal;
  int exit_status;
  const char* jobs;
};

void PrintTo(const CaughtSignal& signal, std::ostream* out) { *out << signal.name; }

class CaughtSignals : public ::testing::TestWithParam<CaughtSignal> {};

TEST_P(CaughtSignals, TheRunStopsAfterThePagesInWorkAndExitsWithTheSignalsStatus) {
  const Site site(300, 64 << 10);
  RunningProgram run(NORVANE_CLI_BINARY, site.Args(GetParam().jobs), {});
  const bool under_way = site.AwaitFirstPage(run.pid());
  if (under_way) ::kill(run.pid(), GetParam().signal);
  const ProgramOutcome outcome = run.Wait();
  ASSERT_TRUE(under_way) << "the run did not get under way: " << outcome.err;

  const Site::Count count = site.Check();
  EXPECT_TRUE(WIFEXITED(outcome.wait_status)) << "wait status " << outcome.wait_status;
  EXPECT_EQ(WEXITSTATUS(outcome.wait_status), GetParam().exit_status) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(count.leftovers, 0);
  EXPECT_EQ(count.damaged, 0);
  EXPECT_GT(count.old_pages, 0) << "no page was left: the run did not stop";
}

INSTANTIATE_TEST_SUITE_P(Signals, CaughtSignals,
                         ::testing::Values(CaughtSignal{"Interrupt", SIGINT, 130, "8"},
                                           CaughtSignal{"Terminate", SIGTERM, 143, "8"},
                                           CaughtSignal{"HangUp", SIGHUP, 129, "8"},
                                           // The first batch is saved once the first page is
                                           // renamed: the signal comes while the next is written.
                                           CaughtSignal{"InterruptOneJob", SIGINT, 130, "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Large pages, so the kill almost surely lands while temporary files are
// being written; only the microseconds between naming one and renaming it
// could leave one behind.
TEST(Kill, LeavesNoTemporaryFileWhereTheFileSystemHasUnnamedOnes) {
  const Site site(8, 16 << 20);
  if (!site.TmpfileWorks()) GTEST_SKIP() << "the file system of the site has no O_TMPFILE";
  RunningProgram run(NORVANE_CLI_BINARY, site.Args("4"), {});
  const bool under_way = site.AwaitFirstPage(run.pid());
  if (under_way) ::kill(run.pid(), SIGKILL);
  const ProgramOutcome outcome = run.Wait();
  ASSERT_TRUE(under_way) << "the run did not get under way: " << outcome.err;

  const Site::Count count = site.Check();
  EXPECT_TRUE(WIFSIGNALED(outcome.wait_status) && WTERMSIG(outcome.wait_status) == SIGKILL)
      << "wait status " << outcome.wait_status;
  EXPECT_EQ(count.leftovers, 0);
  EXPECT_EQ(count.damaged, 0);
}

}  // namespace
}  // namespace norvane::safety
