// norvane-cli interrupted in the middle of a site: by the signals it catches
// (it finishes the pages in work, starts no other, and then ends by the
// signal, so a shell sees 128 + the signal), by the same signal twice (it
// ends at once, but not while a temporary file has a name) and by SIGKILL
// (the kernel frees the unnamed temporary files). Every page holds exactly
// its old or its new bytes, and no temporary file is left.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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

int runs = 0, pages_damaged = 0, temporary_files_left = 0, kills = 0, temporary_files_left_by_kills = 0, waits = 0,
    waits_not_ended = 0;

[[maybe_unused]] ::testing::Environment* const figures_printer = testing::PrintAtEnd([] {
  std::printf(
      "signals: %d runs, %d pages damaged, %d temporary files left (%d of them by %d kills); "
      "%d waits, %d not ended by a signal\n",
      runs, pages_damaged, temporary_files_left, temporary_files_left_by_kills, kills, waits, waits_not_ended);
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

  // Waits until the run has written `bytes` (its wchar), so a kill lands
  // at a point of its work rather than at a moment in time.
  static bool AwaitWritten(pid_t run, std::uint64_t bytes) {
    const std::string io = "/proc/" + std::to_string(run) + "/io";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string counts = BytesOf(io).value_or("");
      const std::size_t at = counts.find("wchar: ");
      if (at != std::string::npos && std::stoull(counts.substr(at + 7)) >= bytes) return true;
      int status = 0;
      if (::waitpid(run, &status, WNOHANG) == run) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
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
};

// The environment in which a run of norvane-cli gets `signal` once its
// second temporary file exists: two pages are being saved, most are not yet
// begun. The signal arrives at that point however busy the machine is.
std::vector<std::string> SignalAtTheSecondSave(int signal) {
  return {"LD_PRELOAD=" NORVANE_FAULT_SHIM, "NORVANE_SIGNAL_AT=2", "NORVANE_SIGNAL=" + std::to_string(signal),
          "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
}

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
  const ProgramOutcome outcome =
      RunProgram(NORVANE_CLI_BINARY, site.Args(GetParam().jobs), SignalAtTheSecondSave(GetParam().signal));
  const Site::Count count = site.Check();
  EXPECT_TRUE(WIFSIGNALED(outcome.wait_status) && WTERMSIG(outcome.wait_status) == GetParam().signal)
      << "wait status " << outcome.wait_status << ": " << outcome.err;
  EXPECT_EQ(128 + GetParam().signal, GetParam().exit_status) << "as a shell shows it";
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(count.leftovers, 0);
  EXPECT_EQ(count.damaged, 0);
  EXPECT_GT(count.old_pages, 0) << "no page was left: the run did not stop";
  EXPECT_GE(count.new_pages, 2) << "the pages being saved when the signal came were not finished";
}

INSTANTIATE_TEST_SUITE_P(Signals, CaughtSignals,
                         ::testing::Values(CaughtSignal{"Interrupt", SIGINT, 130, "8"},
                                           CaughtSignal{"Terminate", SIGTERM, 143, "8"},
                                           CaughtSignal{"HangUp", SIGHUP, 129, "8"},
                                           // The signal comes inside the first batch: the pages
                                           // it began are saved, no other starts.
                                           CaughtSignal{"InterruptOneJob", SIGINT, 130, "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C twice right between a temporary file's naming and its rename (the
// fault shim sends both at the rename): the run ends by the signal at once,
// but only after that rename, so no name is left behind.
class SecondSignalAtTheRename : public ::testing::TestWithParam<const char*> {};

TEST_P(SecondSignalAtTheRename, EndsTheRunWithoutLeavingATemporaryFile) {
  const Site site(40, 64 << 10);
  if (!site.TmpfileWorks()) GTEST_SKIP() << "the file system of the site has no O_TMPFILE";
  RunningProgram run(NORVANE_CLI_BINARY, site.Args(GetParam()),
                     {"LD_PRELOAD=" NORVANE_FAULT_SHIM, "NORVANE_FAULT_MODE=interrupt", "NORVANE_FAULT_EVERY=renameat",
                      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
  const ProgramOutcome outcome = run.Wait();

  const Site::Count count = site.Check();
  EXPECT_TRUE(WIFSIGNALED(outcome.wait_status) && WTERMSIG(outcome.wait_status) == SIGINT)
      << "wait status " << outcome.wait_status << ": " << outcome.err;
  EXPECT_EQ(count.leftovers, 0);
  EXPECT_EQ(count.damaged, 0);
  EXPECT_GT(count.new_pages, 0) << "the rename under way when the signals came was not made";
}

INSTANTIATE_TEST_SUITE_P(Jobs, SecondSignalAtTheRename, ::testing::Values("1", "8"),
                         [](const auto& info) { return std::string("Jobs") + info.param; });

// The kill lands right after a temporary file was made, with others on the
// way; the kernel frees unnamed ones with the process.
TEST(Kill, LeavesNoTemporaryFileWhereTheFileSystemHasUnnamedOnes) {
  const Site site(8, 16 << 20);
  if (!site.TmpfileWorks()) GTEST_SKIP() << "the file system of the site has no O_TMPFILE";
  const ProgramOutcome outcome = RunProgram(NORVANE_CLI_BINARY, site.Args("4"), SignalAtTheSecondSave(SIGKILL));

  const Site::Count count = site.Check();
  EXPECT_TRUE(WIFSIGNALED(outcome.wait_status) && WTERMSIG(outcome.wait_status) == SIGKILL)
      << "wait status " << outcome.wait_status;
  EXPECT_EQ(count.leftovers, 0);
  EXPECT_EQ(count.damaged, 0);
}

// Many runs of a site, each killed at another point of its work (once it
// has written another share of the site's bytes): a temporary file has a
// name only between two system calls of its page's rename, so a kill seldom
// leaves one behind. On a tmpfs, where nothing waits for a disk, the
// renames are a large part of a run: about one kill in 200 lands between
// the two.
TEST(Kill, SeldomLeavesATemporaryFileWhereverItLands) {
  constexpr int kRuns = 200, kPages = 64;
  constexpr std::size_t kPageSize = 64 << 10;
  int left = 0, under_way = 0;
  for (int run_number = 0; run_number < kRuns; ++run_number) {
    const Site site(kPages, kPageSize);
    if (!site.TmpfileWorks()) GTEST_SKIP() << "the file system of the site has no O_TMPFILE";
    RunningProgram run(NORVANE_CLI_BINARY, site.Args("2"), {});
    const bool started = Site::AwaitWritten(run.pid(), kPages * kPageSize * (run_number + 1) / (kRuns + 1));
    if (started) ::kill(run.pid(), SIGKILL);
    run.Wait();
    if (!started) continue;
    ++under_way;
    const Site::Count count = site.Check();
    left += count.leftovers;
    temporary_files_left_by_kills += count.leftovers;
    EXPECT_EQ(count.damaged, 0);
  }
  kills += under_way;
  EXPECT_GT(under_way, kRuns / 2);
  EXPECT_LE(left, kRuns / 20) << "of " << under_way << " runs killed";
}

// What a run waits for, held by this process: a lock on a page or on the
// exclusion list, or a pipe as the exclusion list that nobody writes.
struct Wait {
  const char* name;
  int signal;
  enum class Holder { kPageLock, kListLock, kPipe } holder;
  std::vector<std::string> mode;  // options before the page
  bool recursive;                 // the page's directory rather than the page
};

void PrintTo(const Wait& wait, std::ostream* out) { *out << wait.name; }

class Waits : public ::testing::TestWithParam<Wait> {};

TEST_P(Waits, EndOnTheFirstStopSignalAndSayWhatTheyWaitFor) {
  const Wait& wait = GetParam();
  const TempDir dir;
  ::mkdir(dir.File("site").c_str(), 0755);
  const std::string page = dir.Write("site/seite.htm", "<meta name=\"keywords\" content=\"\">\r\n<p>Haus</p>\r\n");
  const std::string before = BytesOf(page).value_or("");
  std::string list = dir.Write("liste.ini", "");
  if (wait.holder == Wait::Holder::kPipe) {
    list = dir.File("pipe");
    ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
  }
  const std::string held = wait.holder == Wait::Holder::kPageLock ? page : list;
  const int fd = ::open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  if (wait.holder != Wait::Holder::kPipe) {
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  }
  std::vector<std::string> args = wait.mode;
  for (const std::string& arg : {std::string("-x"), list}) args.push_back(arg);
  if (wait.recursive) args.push_back("-r");
  args.push_back(wait.recursive ? dir.File("site") : page);

  RunningProgram run(NORVANE_CLI_BINARY, args, {});
  const std::string message = wait.holder == Wait::Holder::kPipe
                                  ? "norvane-cli: Warte auf Eingabe aus Datei " + list + " \u2026\n"
                                  : "norvane-cli: Warte auf die Sperre von Datei " + held + " \u2026\n";
  const bool told = run.AwaitErr(message);
  ::kill(run.pid(), told ? wait.signal : SIGKILL);
  const ProgramOutcome outcome = run.Wait();
  ::close(fd);

  ++waits;
  const bool ended = WIFSIGNALED(outcome.wait_status) && WTERMSIG(outcome.wait_status) == wait.signal;
  if (!ended) ++waits_not_ended;
  ASSERT_TRUE(told) << "the run never said what it waits for: " << outcome.err;
  EXPECT_TRUE(ended) << "wait status " << outcome.wait_status;
  EXPECT_EQ(outcome.err, message);
  EXPECT_EQ(BytesOf(page), before);
  EXPECT_EQ(LeftoverTemporaryFiles(dir.File("site")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Holders, Waits,
    ::testing::Values(Wait{"PageLockedForARewrite", SIGINT, Wait::Holder::kPageLock, {}, false},
                      Wait{"PageLockedForAScan", SIGTERM, Wait::Holder::kPageLock, {"--scan"}, false},
                      Wait{"PageLockedInARecursiveRun", SIGHUP, Wait::Holder::kPageLock, {"-j", "4"}, true},
                      Wait{"ExclusionListLocked", SIGTERM, Wait::Holder::kListLock, {}, false},
                      Wait{"ExclusionListAPipeNobodyWrites", SIGINT, Wait::Holder::kPipe, {"--diff"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvane::safety
