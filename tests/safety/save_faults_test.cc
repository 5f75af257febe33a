// A save that fails at any point leaves the page exactly as it was, and a
// failure is never reported as success: a full disk, a file-size limit swept
// over every length, and an error, a short write or a kill injected at each
// system call of the save, of one page and of a site saved in batches; and
// runs of norvane-cli where, from some point on, no thread can be had.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/keywords/keyword_line.h"
#include "engine/update/update_batch.h"
#include "tests/safety/safety_support.h"
#include "tests/support/figures.h"
#include "tests/support/temp_dir.h"

namespace norvane::safety {
namespace {

using ::norvane::testing::TempDir;
using Kind = ChildOutcome::Kind;

constexpr std::string_view kStreamWriteError = "Stream-Write-Fehler";

struct Figures {
  int saves = 0;
  int injected = 0;
  int pages_changed = 0;
  int false_successes = 0;
};
Figures full_disk, size_limit, syscall_faults, batch_faults;

struct ThreadFigures {
  int injected = 0;
  int pages_not_done = 0;
  int failed_runs = 0;
} thread_faults;

[[maybe_unused]] ::testing::Environment* const figures_printer = testing::PrintAtEnd([] {
  std::printf("full disk: %d saves, %d pages changed, %d false successes\n", full_disk.saves,
              full_disk.pages_changed, full_disk.false_successes);
  std::printf("file size limit: %d limits, %d pages changed, %d false successes\n", size_limit.saves,
              size_limit.pages_changed, size_limit.false_successes);
  std::printf("save faults: %d injected, %d pages changed, %d false successes\n", syscall_faults.injected,
              syscall_faults.pages_changed, syscall_faults.false_successes);
  std::printf("batch save faults: %d injected, %d pages changed, %d false successes\n", batch_faults.injected,
              batch_faults.pages_changed, batch_faults.false_successes);
  std::printf("thread creation faults: %d injected, %d pages not done, %d failed runs\n", thread_faults.injected,
              thread_faults.pages_not_done, thread_faults.failed_runs);
});

// What a save of `page` writes, for pages too small to hold a keywords line.
std::string NewBytesFor(const std::string& page) { return "<p>Neu</p>\r\n" + page + page; }

bool HasKeywordsLine(const std::string& page) { return page.find(kKeywordsMarker) != std::string::npos; }

// Saves `path` the way Norvane does: the whole rewrite for a page with a
// keywords line, the bare save otherwise.
void SavePage(const std::string& path, const std::string& page) {
  if (HasKeywordsLine(page)) {
    UpdateKeywordLine(path, NoExclusions());
  } else {
    SaveFileAtomically(path, NewBytesFor(page));
  }
}

std::string ExpectedNewPage(const std::string& path, const std::string& page) {
  return HasKeywordsLine(page) ? RewriteKeywordLine(page, NoExclusions(), path).page : NewBytesFor(page);
}

// Fills the file system holding `directory` until no byte is left, then
// frees `free_bytes` again.
void FillFileSystem(const std::string& directory, std::size_t free_bytes) {
  const std::string filler = directory + "/filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string chunk(65536, 'f');
  for (std::size_t size = chunk.size(); size > 0; size /= 2) {
    while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  const off_t full = ::lseek(fd, 0, SEEK_END);
  ASSERT_EQ(::ftruncate(fd, full - static_cast<off_t>(std::min<std::size_t>(free_bytes, full))), 0);
  ::close(fd);
}

struct DiskCase {
  std::size_t page_size;
  std::size_t free_bytes;
};

class FullDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(FullDisk, SaveFailsAndPageStaysByteIdentical) {
  if (!WhyNoMounts().empty()) GTEST_SKIP() << "full disk test skipped: " << WhyNoMounts();
  const TempDir dir;
  std::string error;
  const auto tmpfs = Mount::Tmpfs(dir.path(), "size=3m,mode=0755", error);
  ASSERT_NE(tmpfs, nullptr) << error;
  const std::string page = PageOfSize(GetParam().page_size);
  const std::string path = dir.Write("page.html", page);
  ASSERT_LT(GetParam().free_bytes, ExpectedNewPage(path, page).size());
  FillFileSystem(dir.path(), GetParam().free_bytes);
  const FileState before = StateOf(path);

  ++full_disk.saves;
  try {
    SavePage(path, page);
    ++full_disk.false_successes;
    ADD_FAILURE() << "the save reported success on a full disk";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), kStreamWriteError);
  }
  const bool unchanged = StateOf(path) == before;
  full_disk.pages_changed += unchanged ? 0 : 1;
  EXPECT_TRUE(unchanged) << "the page changed";
  EXPECT_TRUE(LeftoverTemporaryFiles(dir.path()).empty());
}

constexpr std::size_t kMiB = 1 << 20;
INSTANTIATE_TEST_SUITE_P(PageSizes, FullDisk,
                         ::testing::Values(DiskCase{0, 0}, DiskCase{1, 0}, DiskCase{4095, 0}, DiskCase{4096, 0},
                                           DiskCase{16384, 0}, DiskCase{16384, 8192}, DiskCase{kMiB, 0},
                                           DiskCase{kMiB, kMiB / 2}, DiskCase{kMiB, kMiB - 4096}));

// A file-size limit of k bytes lets the save write exactly k bytes of the
// temporary file; for every k the page is either untouched with the write
// error, or saved whole.
TEST(FileSizeLimit, EveryLimitGivesTheOldPageWithErrorOrTheNewPage) {
  const TempDir dir;
  const std::string page = PageOfSize(4096);
  const std::string path = dir.Write("page.html", page);
  const std::string new_page = ExpectedNewPage(path, page);
  const FileState before = StateOf(path);
  auto limit_to = [](std::size_t limit) {
    return [limit] {
      const rlimit rl{limit, limit};
      return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
    };
  };
  // Every limit; under the sanitizers, where each fork costs a copy of the
  // shadow memory's page tables, every limit near the ends and a sample
  // between them.
  const auto next_limit = [&](std::size_t k) {
    const bool near_an_end = k < 64 || k + 64 > new_page.size();
    return k + (kSanitized && !near_an_end ? 11 : 1);
  };
  for (std::size_t k = 0; k <= new_page.size() + 8; k = next_limit(k)) {
    ++size_limit.saves;
    const ChildOutcome outcome = RunInChild(limit_to(k), [&] { UpdateKeywordLine(path, NoExclusions()); });
    const FileState after = StateOf(path);
    if (k >= new_page.size()) {
      ASSERT_EQ(outcome.kind, Kind::kSucceeded) << "limit " << k << ": " << outcome.message;
      ASSERT_EQ(after.bytes, new_page) << "limit " << k;
      ASSERT_TRUE(dir.Write("page.html", page).size() > 0);
      continue;
    }
    if (outcome.kind == Kind::kSucceeded) ++size_limit.false_successes;
    if (!(after == before)) ++size_limit.pages_changed;
    ASSERT_EQ(outcome.kind, Kind::kFailed) << "limit " << k;
    ASSERT_EQ(outcome.message, kStreamWriteError) << "limit " << k;
    ASSERT_TRUE(after == before) << "limit " << k;
    ASSERT_TRUE(LeftoverTemporaryFiles(dir.path()).empty()) << "limit " << k;
  }
}

// The page set up for one run of the fault sweep.
struct SweepPage {
  const char* name;
  bool needs_root;
  // Creates the page (and whatever it needs) in `dir`; returns the path to
  // save, and the path whose bytes must be checked.
  std::pair<std::string, std::string> (*create)(const TempDir& dir, const std::string& page);
};

std::pair<std::string, std::string> PlainPage(const TempDir& dir, const std::string& page) {
  const std::string path = dir.Write("page.html", page);
  return {path, path};
}

// Mode 0640, owner nobody:nogroup, an ACL and a user attribute: the save
// copies all of them, so each copying call is a point of failure.
std::pair<std::string, std::string> RichPage(const TempDir& dir, const std::string& page) {
  const std::string path = dir.Write("page.html", page);
  ::chmod(path.c_str(), 0640);
  if (::chown(path.c_str(), NobodyUid(), NogroupGid()) != 0) ADD_FAILURE() << "chown";
  if (::setxattr(path.c_str(), "user.norvane", "probe", 5, 0) != 0) ADD_FAILURE() << "user xattr";
  const std::string acl = AccessAcl(0640, NobodyUid(), 6, 4);
  if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) ADD_FAILURE() << "ACL";
  return {path, path};
}

std::pair<std::string, std::string> LinkedPage(const TempDir& dir, const std::string& page) {
  const std::string target = dir.Write("real.html", page);
  const std::string link = dir.File("link.html");
  ::unlink(link.c_str());
  if (::symlink("real.html", link.c_str()) != 0) ADD_FAILURE() << "symlink";
  return {link, target};
}

// The save's two kinds of temporary file: unnamed until right before the
// rename, and named from the start where the file system has no O_TMPFILE
// (which the shim pretends).
enum class Temporary { kUnnamed, kNamed };

class SyscallFaults : public ::testing::TestWithParam<std::tuple<SweepPage, Temporary>> {};

// Injects a fault at call N of the save for N = 1, 2, ... until N lies past
// the last call, once as an error (EIO), once as a kill and once as a short
// write. Before the rename a kill or an error leaves the old page (and an
// error is reported); after it the new page is in place.
TEST_P(SyscallFaults, EveryCallFailingLeavesOldOrNewPageAndNoFalseSuccess) {
  const auto& [sweep_page, temporary] = GetParam();
  if (sweep_page.needs_root && !::norvane::testing::RunningAsRoot()) {
    GTEST_SKIP() << "needs root to give the page to nobody:nogroup";
  }
  const std::string no_tmpfile = temporary == Temporary::kNamed ? "NORVANE_NO_TMPFILE=1" : "NORVANE_NO_TMPFILE=0";
  const TempDir dir;
  const std::string page = PageOfSize(6000);
  const std::string report = dir.File("fault-report");
  for (const char* mode : {"fail", "kill", "short"}) {
    bool past_rename = false;
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 200) << "the sweep does not end";
      const auto [save_path, check_path] = sweep_page.create(dir, page);
      const std::string new_page = ExpectedNewPage(check_path, page);
      ::unlink(report.c_str());
      const int status = RunProgram(NORVANE_SAVE_PROBE, {save_path},
                                    {"LD_PRELOAD=" NORVANE_FAULT_SHIM, "NORVANE_FAULT_AT=" + std::to_string(n),
                                     std::string("NORVANE_FAULT_MODE=") + mode, "NORVANE_FAULT_REPORT=" + report,
                                     no_tmpfile, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"})
                             .wait_status;
      const std::string hit = ::access(report.c_str(), F_OK) == 0 ? ::norvane::testing::ReadFile(report) : "";
      const std::string after = ::norvane::testing::ReadFile(check_path);
      const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      const bool failed = WIFEXITED(status) && WEXITSTATUS(status) == 1;
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      if (hit.empty()) {  // past the last call: an undisturbed save
        ASSERT_TRUE(succeeded) << mode << " " << n;
        ASSERT_EQ(after, new_page);
        break;
      }
      ++syscall_faults.injected;
      const std::string where = std::string(mode) + " at call " + std::to_string(n) + " (" + hit + ")";
      ASSERT_TRUE(succeeded || failed || killed) << where << ": wait status " << status;
      if (succeeded && after != new_page) ++syscall_faults.false_successes;
      const bool must_fail = std::string_view(mode) == "fail" && !past_rename;
      if (must_fail && succeeded) ++syscall_faults.false_successes;
      const bool expect_old = std::string_view(mode) != "short" && !past_rename;
      if (expect_old && after != page) ++syscall_faults.pages_changed;
      if (std::string_view(mode) == "short") {
        EXPECT_TRUE(succeeded) << where << ": a short write must be resumed";
      } else if (must_fail) {
        EXPECT_TRUE(failed) << where << ": an unchecked failure";
      }
      EXPECT_EQ(after, expect_old ? page : new_page) << where;
      if (failed) {
        EXPECT_TRUE(LeftoverTemporaryFiles(dir.path()).empty()) << where;
      }
      if (hit == "renameat") past_rename = true;
      for (const std::string& name : LeftoverTemporaryFiles(dir.path())) ::unlink(dir.File(name).c_str());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, SyscallFaults,
                         ::testing::Combine(::testing::Values(SweepPage{"Plain", false, PlainPage},
                                                              SweepPage{"Rich", true, RichPage},
                                                              SweepPage{"Symlinked", false, LinkedPage}),
                                            ::testing::Values(Temporary::kUnnamed, Temporary::kNamed)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Temporary::kNamed ? "NamedTemporary" : "");
                         });

// A site norvane-cli saves in batches: six pages with one job make three
// batches of two, so a fault can land on either page of a batch, on its
// flush, its renames and its directory's flush.
class BatchSite {
 public:
  explicit BatchSite(Temporary temporary)
      : no_tmpfile_(temporary == Temporary::kNamed ? "NORVANE_NO_TMPFILE=1" : "NORVANE_NO_TMPFILE=0") {
    ::mkdir(dir_.File("site").c_str(), 0755);
    list_ = dir_.Write("liste.ini", "");
    for (int i = 0; i < 6; ++i) pages_.push_back(dir_.File("site/seite" + std::to_string(i) + ".html"));
    new_page_ = RewriteKeywordLine(page_, NoExclusions(), pages_.front()).page;
  }

  // Puts every page back to its old bytes, then runs norvane-cli over the
  // site with the shim's `settings`.
  ProgramOutcome Run(std::vector<std::string> settings) {
    for (const std::string& page : pages_) dir_.Write(page.substr(dir_.path().size() + 1), page_);
    for (const std::string& name : LeftoverTemporaryFiles(dir_.File("site"))) ::unlink(dir_.File("site/" + name).c_str());
    ::unlink(report_.c_str());
    settings.insert(settings.end(), {"LD_PRELOAD=" NORVANE_FAULT_SHIM, "NORVANE_FAULT_REPORT=" + report_, no_tmpfile_,
                                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
    return RunProgram(NORVANE_CLI_BINARY, {"-j", "1", "-x", list_, dir_.File("site")}, settings);
  }

  // The function the shim failed in the last run, or "" when none.
  std::string Hit() const { return ::access(report_.c_str(), F_OK) == 0 ? ::norvane::testing::ReadFile(report_) : ""; }

  const std::vector<std::string>& pages() const { return pages_; }
  bool IsOld(const std::string& page) const { return BytesOf(page) == page_; }
  bool IsNew(const std::string& page) const { return BytesOf(page) == new_page_; }
  std::vector<std::string> Leftovers() const { return LeftoverTemporaryFiles(dir_.File("site")); }

 private:
  TempDir dir_;
  std::string no_tmpfile_;
  std::string list_;
  std::string report_ = dir_.File("fault-report");
  std::string page_ = PageOfSize(3000);
  std::string new_page_;
  std::vector<std::string> pages_;
};

bool Reported(const ProgramOutcome& outcome, const std::string& page, std::string_view message) {
  return outcome.err.find(page + ": " + std::string(message)) != std::string::npos;
}

class BatchFlushFault : public ::testing::TestWithParam<Temporary> {};

// Every flush fails, as on a disk that has gone bad: no page of any batch is
// renamed, each is named with the write error, and no temporary file stays.
TEST_P(BatchFlushFault, NoPageIsRenamedAndEachIsReported) {
  BatchSite site(GetParam());
  const ProgramOutcome outcome = site.Run({"NORVANE_FAULT_EVERY=fsync"});
  ASSERT_EQ(site.Hit(), "fsync");
  ++batch_faults.injected;
  EXPECT_TRUE(WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == 2) << outcome.err;
  for (const std::string& page : site.pages()) {
    if (!site.IsOld(page)) ++batch_faults.pages_changed;
    EXPECT_TRUE(site.IsOld(page)) << page;
    EXPECT_TRUE(Reported(outcome, page, kStreamWriteError)) << page << " not reported: " << outcome.err;
  }
  EXPECT_EQ(site.Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Temporaries, BatchFlushFault, ::testing::Values(Temporary::kUnnamed, Temporary::kNamed),
                         [](const auto& info) { return info.param == Temporary::kNamed ? "Named" : "Unnamed"; });

class BatchFaults : public ::testing::TestWithParam<Temporary> {};

// An error or a kill at call N of the run, for N = 1, 2, ... until N lies
// past the last call. Every page holds its old or its new bytes; a page the
// run does not name holds its new bytes; a page it names holds its old ones,
// unless only the flush of its directory failed, after its rename; an error
// is never lost; a run that ended by itself leaves no temporary file.
TEST_P(BatchFaults, EachPageIsOldOrNewAsTheRunReportsIt) {
  BatchSite site(GetParam());
  for (const char* mode : {"fail", "kill"}) {
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 400) << "the sweep does not end";
      const ProgramOutcome outcome =
          site.Run({"NORVANE_FAULT_AT=" + std::to_string(n), std::string("NORVANE_FAULT_MODE=") + mode});
      const std::string hit = site.Hit();
      const int status = outcome.wait_status;
      const bool exited = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2);
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      if (hit.empty()) {  // past the last call: an undisturbed run
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode << " " << n << ": " << outcome.err;
        for (const std::string& page : site.pages()) ASSERT_TRUE(site.IsNew(page)) << page;
        break;
      }
      ++batch_faults.injected;
      const std::string where = std::string(mode) + " at call " + std::to_string(n) + " (" + hit + ")";
      ASSERT_TRUE(exited || killed) << where << ": wait status " << status << " " << outcome.err;
      bool any_reported = false;
      for (const std::string& page : site.pages()) {
        const bool is_old = site.IsOld(page), is_new = site.IsNew(page);
        EXPECT_TRUE(is_old || is_new) << where << ": " << page << " damaged";
        if (!is_old && !is_new) ++batch_faults.pages_changed;
        if (!exited) continue;
        // Named in a message of its own ("Datei PFAD ...") or before one.
        const bool reported = outcome.err.find(page) != std::string::npos;
        any_reported = any_reported || reported;
        if (!reported && !is_new) ++batch_faults.false_successes;
        EXPECT_TRUE(reported || is_new) << where << ": " << page << " kept its old bytes without a message";
        if (reported && is_new) {
          EXPECT_TRUE(hit == "fsync" || hit.starts_with("openat")) << where << ": " << page << " renamed, then failed";
          EXPECT_TRUE(Reported(outcome, page, kStreamWriteError)) << where << ": " << outcome.err;
        }
      }
      if (exited) {
        const bool failed = WEXITSTATUS(status) == 2;
        if (any_reported != failed) ++batch_faults.false_successes;
        EXPECT_EQ(any_reported, failed) << where << ": exit status against messages: " << outcome.err;
        EXPECT_EQ(site.Leftovers(), std::vector<std::string>{}) << where;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, BatchFaults, ::testing::Values(Temporary::kUnnamed, Temporary::kNamed),
                         [](const auto& info) { return info.param == Temporary::kNamed ? "Named" : "Unnamed"; });

// A page of at least 4 MiB whose words are nearly all distinct, in short
// paragraphs: its scan is split over threads by word hashes.
std::string BigPageOfDistinctWords() {
  std::string page = "<html><head>\r\n<meta name=\"keywords\" content=\"\">\r\n</head><body>\r\n";
  for (int paragraph = 0; page.size() < (std::size_t{9} << 19); ++paragraph) {
    page += "<p>";
    for (int word = 0; word < 10; ++word) page += "Wort" + std::to_string(paragraph * 10 + word) + "x ";
    page += "</p>\r\n";
  }
  return page + "</body></html>\r\n";
}

struct ThreadFaultCase {
  const char* name;
  int pages;
  bool big;
  const char* jobs;
};

class ThreadFaults : public ::testing::TestWithParam<ThreadFaultCase> {};

// Thread creation N and every later one fail (as under a task limit), for
// N = 1, 2, ... until N lies past the last thread the run starts. The run
// goes on with the threads it has: it ends by itself, every page rewritten
// exactly as without the fault, nothing on standard error.
TEST_P(ThreadFaults, EveryPageIsDoneWithTheThreadsThereAre) {
  const ThreadFaultCase& fault_case = GetParam();
  const TempDir dir;
  ::mkdir(dir.File("site").c_str(), 0755);
  const std::string list = dir.Write("liste.ini", "");
  const std::string report = dir.File("fault-report");
  const std::string page = fault_case.big ? BigPageOfDistinctWords() : PageOfSize(3000);
  std::vector<std::string> pages;
  for (int i = 0; i < fault_case.pages; ++i) pages.push_back(dir.File("site/seite" + std::to_string(i) + ".html"));
  const std::string new_page = RewriteKeywordLine(page, NoExclusions(), pages.front()).page;
  // Three CPUs at most, so the number of threads a run starts does not
  // grow with the machine; a run that waits forever for a thread spins, so
  // a limit of CPU time ends it.
  const auto limited = [] {
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
      cpu_set_t three;
      CPU_ZERO(&three);
      for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 3; ++cpu) {
        if (CPU_ISSET(cpu, &cpus)) CPU_SET(cpu, &three), ++kept;
      }
      ::sched_setaffinity(0, sizeof three, &three);
    }
    const rlimit cpu_time{120, 120};
    ::setrlimit(RLIMIT_CPU, &cpu_time);
  };
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 400) << "the sweep does not end";
    for (const std::string& path : pages) dir.Write(path.substr(dir.path().size() + 1), page);
    ::unlink(report.c_str());
    const ProgramOutcome outcome =
        RunProgram(NORVANE_CLI_BINARY, {"-q", "-j", fault_case.jobs, "-x", list, dir.File("site")},
                   {"LD_PRELOAD=" NORVANE_FAULT_SHIM, "NORVANE_THREAD_FAULT_AT=" + std::to_string(n),
                    "NORVANE_FAULT_REPORT=" + report, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
                   limited);
    const bool failed_thread = ::access(report.c_str(), F_OK) == 0;
    const std::string where = "threads failing from creation " + std::to_string(n);
    if (failed_thread) ++thread_faults.injected;
    const bool succeeded = WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == 0;
    if (!succeeded) ++thread_faults.failed_runs;
    EXPECT_TRUE(succeeded) << where << ": wait status " << outcome.wait_status << " " << outcome.err;
    EXPECT_EQ(outcome.err, "") << where;
    for (const std::string& path : pages) {
      const bool done = BytesOf(path) == new_page;
      if (!done) ++thread_faults.pages_not_done;
      EXPECT_TRUE(done) << where << ": " << path;
    }
    if (!failed_thread || ::testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ThreadFaults,
                         ::testing::Values(ThreadFaultCase{"BigPage", 1, true, "1"},
                                           ThreadFaultCase{"TwoBigPages", 2, true, "2"},
                                           ThreadFaultCase{"Site", 24, false, "3"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvane::safety
