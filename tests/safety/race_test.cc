// Other programs at work on a page while Norvane saves it: a writer acting
// at each named point of the save, a link planted in a shared directory, two
// Norvane runs over one site, and a reader watching for the temporary file.
// What the others did is never overwritten, no file but the page is ever
// written, and the temporary file never grants more than the page.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/keywords/keyword_line.h"
#include "engine/update/scan_file_testing.h"
#include "engine/update/update_batch.h"
#include "engine/words/collator.h"
#include "engine/words/word_scanner.h"
#include "tests/safety/safety_support.h"
#include "tests/support/errors.h"
#include "tests/support/figures.h"
#include "tests/support/temp_dir.h"

namespace norvane::safety {
namespace {

using ::norvane::testing::ErrorOf;
using ::norvane::testing::RunningAsRoot;
using ::norvane::testing::TempDir;
using Kind = ChildOutcome::Kind;

int tried = 0, pages_lost = 0, false_successes = 0, temporary_files_opened = 0;
int walks = 0, leases = 0;  // of those tried: walks through a tree, writers a lease must see

[[maybe_unused]] ::testing::Environment* const figures_printer = testing::PrintAtEnd([] {
  std::printf("races: %d tried (%d walks, %d leases), %d pages lost, %d false successes, %d temporary files opened\n",
              tried, walks, leases, pages_lost, false_successes, temporary_files_opened);
});

constexpr std::string_view kPage =
    "<html><head>\r\n<meta name=\"keywords\" content=\"\">\r\n</head>Haus Garten</html>\r\n";
constexpr std::string_view kSecret = "root only\n";

bool IsLink(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// A shared sticky directory "site" (as /tmp is) holding nobody's page, and a
// file only root may read elsewhere.
struct Scene {
  TempDir dir;
  std::string site = dir.File("site");
  std::string page = site + "/page.html";
  std::string secret = dir.File("secret/page.html");

  Scene() {
    ::chmod(dir.path().c_str(), 0755);
    ::mkdir(site.c_str(), 01777);
    ::chmod(site.c_str(), 01777);
    ::mkdir(dir.File("secret").c_str(), 0700);
    dir.Write("secret/page.html", kSecret);
    ::chmod(secret.c_str(), 0600);
    dir.Write("site/page.html", kPage);
    if (::chown(page.c_str(), NobodyUid(), NogroupGid()) != 0) ADD_FAILURE() << "chown";
  }

  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const std::string& directory : {dir.path(), site, dir.File("site.old"), dir.File("secret")}) {
      for (const std::string& name : LeftoverTemporaryFiles(directory)) found.push_back(directory + "/" + name);
    }
    return found;
  }
};

// What another program does to the page, and how to tell that it is still
// as that program left it.
struct OtherWriter {
  const char* name;
  std::function<void(const Scene&)> act;
  std::function<bool(const Scene&)> intact;
  bool save_succeeds = false;  // the page Norvane read is still there, under another path
  bool needs_lease = false;    // leaves no trace but the lease's break
};

void PrintTo(const OtherWriter& writer, std::ostream* out) { *out << writer.name; }

// Same size as the page: only the times can tell the write.
const std::string kInPlace = [] {
  std::string bytes(kPage);
  bytes.replace(bytes.find("Haus"), 4, "Hof!");
  return bytes;
}();
const std::string kEditorsPage = "<p>Der Editor speicherte.</p>\r\n";

// A writer that opens the page and writes only later, in place, through
// the descriptor it holds: nothing shows in the page's times until it
// writes, after the save.
int writer_fd = -1;

const OtherWriter kOtherWriters[] = {
    {"RenamesOverIt",
     [](const Scene& s) {
       s.dir.Write("site/.editor~", kEditorsPage);
       ::rename((s.site + "/.editor~").c_str(), s.page.c_str());
     },
     [](const Scene& s) { return BytesOf(s.page) == kEditorsPage; }},
    {"WritesItInPlace",
     [](const Scene& s) {
       const int fd = ::open(s.page.c_str(), O_WRONLY | O_TRUNC);
       if (fd < 0 || ::write(fd, kInPlace.data(), kInPlace.size()) != static_cast<ssize_t>(kInPlace.size())) {
         ADD_FAILURE() << "write in place";
       }
       ::close(fd);
     },
     [](const Scene& s) { return BytesOf(s.page) == kInPlace; }},
    {"OpensItForWritingAndWritesLater",
     [](const Scene& s) { writer_fd = ::open(s.page.c_str(), O_WRONLY); },
     [](const Scene& s) {
       const bool written = ::pwrite(writer_fd, kInPlace.data(), kInPlace.size(), 0) ==
                            static_cast<ssize_t>(kInPlace.size());
       ::close(std::exchange(writer_fd, -1));
       return written && BytesOf(s.page) == kInPlace;
     },
     false,
     true},
    {"MovesItAway", [](const Scene& s) { ::rename(s.page.c_str(), s.dir.File("moved.html").c_str()); },
     [](const Scene& s) { return !BytesOf(s.page) && BytesOf(s.dir.File("moved.html")) == kPage; }},
    {"ChmodsIt", [](const Scene& s) { ::chmod(s.page.c_str(), 0600); },
     [](const Scene& s) {
       struct stat status {};
       return ::stat(s.page.c_str(), &status) == 0 && (status.st_mode & 07777) == 0600 && BytesOf(s.page) == kPage;
     }},
    {"DeletesIt", [](const Scene& s) { ::unlink(s.page.c_str()); },
     [](const Scene& s) { return !BytesOf(s.page) && !IsLink(s.page); }},
    {"SwapsItForALinkToARootOnlyFile",
     [](const Scene& s) {
       ::unlink(s.page.c_str());
       if (::symlink(s.secret.c_str(), s.page.c_str()) != 0 ||
           ::lchown(s.page.c_str(), NobodyUid(), NogroupGid()) != 0) {
         ADD_FAILURE() << "symlink";
       }
     },
     [](const Scene& s) { return IsLink(s.page) && BytesOf(s.secret) == kSecret; }},
    {"SwapsTheDirectoryForALink",
     [](const Scene& s) {
       ::rename(s.site.c_str(), s.dir.File("site.old").c_str());
       if (::symlink(s.dir.File("secret").c_str(), s.site.c_str()) != 0) ADD_FAILURE() << "symlink";
     },
     [](const Scene& s) {
       const std::string moved = s.dir.File("site.old/page.html");
       return BytesOf(s.secret) == kSecret && BytesOf(moved) == RewriteKeywordLine(kPage, NoExclusions(), moved).page;
     },
     true},
};

const SavePoint kSavePoints[] = {SavePoint::kAfterOpen, SavePoint::kAfterRead, SavePoint::kBeforeRename};

std::string NameOf(SavePoint point) {
  switch (point) {
    case SavePoint::kAfterOpen:
      return "AfterOpen";
    case SavePoint::kAfterRead:
      return "AfterRead";
    case SavePoint::kBeforeRename:
      return "BeforeRename";
  }
  return "";
}

class Races : public ::testing::TestWithParam<std::tuple<OtherWriter, SavePoint>> {};

TEST_P(Races, WhatTheOtherWriterDidIsNeverOverwritten) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for a file only root may read and a page of nobody's";
  const auto& [writer, point] = GetParam();
  const Scene scene;
  bool acted = false;
  SetSavePointHookForTesting([&, point = point, &writer = writer](SavePoint reached) {
    if (reached != point || acted) return;
    acted = true;
    writer.act(scene);
  });
  const std::string error = ErrorOf([&] { UpdateKeywordLine(scene.page, NoExclusions()); });
  SetSavePointHookForTesting({});

  ++tried;
  if (writer.needs_lease) ++leases;
  ASSERT_TRUE(acted) << "the save never reached " << NameOf(point);
  const bool intact = writer.intact(scene);
  if (!intact) ++pages_lost;
  if (!writer.save_succeeds && error.empty()) ++false_successes;
  EXPECT_TRUE(intact) << "what the other writer did was overwritten";
  EXPECT_EQ(error, writer.save_succeeds ? "" : ChangedDuringProcessing(scene.page).what());
  EXPECT_EQ(scene.Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(OtherWriters, Races,
                         ::testing::Combine(::testing::ValuesIn(kOtherWriters), ::testing::ValuesIn(kSavePoints)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + NameOf(std::get<1>(info.param));
                         });

// Three pages saved in one batch, the other writer acting on the middle one
// after the batch's flush, between the first page's rename and its own:
// that page fails as on its own, the pages on either side land.
class BatchRaces : public ::testing::TestWithParam<OtherWriter> {};

TEST_P(BatchRaces, OnlyThePageTheOtherWriterTouchedFails) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for a file only root may read and a page of nobody's";
  const OtherWriter& writer = GetParam();
  const Scene scene;
  const std::string before = scene.dir.Write("site/before.html", kPage);
  const std::string after = scene.dir.Write("site/after.html", kPage);
  int renames = 0;
  SetSavePointHookForTesting([&](SavePoint reached) {
    if (reached == SavePoint::kBeforeRename && ++renames == 2) writer.act(scene);
  });
  UpdateBatch batch(NoExclusions());
  for (const std::string& page : {before, scene.page, after}) batch.Add(page);
  batch.Commit();
  SetSavePointHookForTesting({});

  ++tried;
  if (writer.needs_lease) ++leases;
  ASSERT_EQ(renames, 3);
  std::vector<std::string> errors;
  for (const UpdateBatch::Outcome& outcome : batch.outcomes()) {
    errors.push_back(ErrorOf([&] {
      if (outcome.error) std::rethrow_exception(outcome.error);
    }));
  }
  const bool intact = writer.intact(scene);
  if (!intact) ++pages_lost;
  if (!writer.save_succeeds && errors[1].empty()) ++false_successes;
  EXPECT_TRUE(intact) << "what the other writer did was overwritten";
  const std::string expected_error = writer.save_succeeds ? "" : ChangedDuringProcessing(scene.page).what();
  EXPECT_EQ(errors, (std::vector<std::string>{"", expected_error, ""}));
  // The neighbours moved with the directory when the writer swapped it.
  const std::string neighbours = IsLink(scene.site) ? scene.dir.File("site.old") : scene.site;
  for (const char* name : {"before.html", "after.html"}) {
    const std::string path = neighbours + "/" + name;
    EXPECT_EQ(BytesOf(path), RewriteKeywordLine(kPage, NoExclusions(), path).page) << name;
  }
  EXPECT_EQ(scene.Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(OtherWriters, BatchRaces, ::testing::ValuesIn(kOtherWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that ignores the lock cuts a page short while Norvane has it
// mapped: reading the part gone must not end the process (SIGBUS), and the
// page is reported as changed and left as that program left it, whichever
// way it was being read.
struct MappedReader {
  const char* name;
  std::function<void(const std::string&)> read;
};

void PrintTo(const MappedReader& reader, std::ostream* out) { *out << reader.name; }

const MappedReader kMappedReaders[] = {
    {"Rewrite", [](const std::string& path) { UpdateKeywordLine(path, NoExclusions()); }},
    {"Scan", [](const std::string& path) { ScanWords(path, NoExclusions()); }},
    {"DryRun",
     [](const std::string& path) {
       WithFileBytes(path, [&](std::string_view page) { return RewriteKeywordLine(page, NoExclusions(), path); });
     }},
};

constexpr std::size_t kMappedPageSize = kSmallestMappedFile + 1000;
// Nothing left, the head with the keywords line only, and half the page.
const std::size_t kCuts[] = {0, 100, kMappedPageSize / 2};

class CutShort : public ::testing::TestWithParam<std::tuple<MappedReader, std::size_t>> {};

TEST_P(CutShort, APageCutWhileMappedIsReportedAsChangedAndLeftAlone) {
  const auto& [reader, cut] = GetParam();
  const TempDir dir;
  const std::string page = PageOfSize(kMappedPageSize);
  const std::string path = dir.Write("page.html", page);
  SetSavePointHookForTesting([&, cut = cut](SavePoint reached) {
    if (reached == SavePoint::kAfterOpen && ::truncate(path.c_str(), static_cast<off_t>(cut)) != 0) {
      ADD_FAILURE() << "truncate";
    }
  });
  const std::string error = ErrorOf([&, &reader = reader] { reader.read(path); });
  SetSavePointHookForTesting({});

  ++tried;
  const bool intact = BytesOf(path) == page.substr(0, cut);
  if (!intact) ++pages_lost;
  if (error.empty()) ++false_successes;
  EXPECT_TRUE(intact) << "the page as the other program left it";
  EXPECT_EQ(error, ChangedDuringProcessing(path).what());
  EXPECT_EQ(LeftoverTemporaryFiles(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Readers, CutShort, ::testing::Combine(::testing::ValuesIn(kMappedReaders), ::testing::ValuesIn(kCuts)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "To" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Whether a link planted in a directory is followed: only where the kernel's
// protected_symlinks rule would follow it, whatever the system's setting.
struct LinkRule {
  const char* name;
  mode_t directory_mode;
  bool directory_of_nobody;
  bool link_of_nobody;
  bool as_nobody;
  bool link_to_directory;  // the link stands for the page's directory, not the page
  bool followed;
};

const LinkRule kLinkRules[] = {
    {"OthersLinkInSharedStickyDirectory", 01777, false, true, false, false, false},
    {"OthersLinkToADirectoryInSharedStickyDirectory", 01777, false, true, false, true, false},
    {"OwnLinkInSharedStickyDirectory", 01777, false, true, true, false, true},
    {"DirectoryOwnersLinkInSharedStickyDirectory", 01777, true, true, false, false, true},
    {"RootsLinkInSharedStickyDirectory", 01777, false, false, false, false, true},
    {"OthersLinkInWorldWritableDirectory", 0777, false, true, false, false, true},
    {"OthersLinkInStickyGroupDirectory", 01775, false, true, false, false, true},
};

void PrintTo(const LinkRule& rule, std::ostream* out) { *out << rule.name; }

class LinkRules : public ::testing::TestWithParam<LinkRule> {};

TEST_P(LinkRules, ALinkIsFollowedOnlyWhereTheKernelsRuleAllows) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to plant a link of nobody's";
  const LinkRule& rule = GetParam();
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string shared = dir.File("shared");
  const std::string targets = dir.File("targets");
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(targets.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), rule.directory_mode), 0);
  ASSERT_EQ(::chown(targets.c_str(), NobodyUid(), NogroupGid()), 0);
  if (rule.directory_of_nobody) {
    ASSERT_EQ(::chown(shared.c_str(), NobodyUid(), NogroupGid()), 0);
  }
  const std::string target = dir.Write("targets/page.html", kPage);
  ASSERT_EQ(::chown(target.c_str(), NobodyUid(), NogroupGid()), 0);
  const std::string link = shared + "/link";
  ASSERT_EQ(::symlink(rule.link_to_directory ? targets.c_str() : target.c_str(), link.c_str()), 0);
  if (rule.link_of_nobody) {
    ASSERT_EQ(::lchown(link.c_str(), NobodyUid(), NogroupGid()), 0);
  }
  const std::string path = rule.link_to_directory ? link + "/page.html" : link;

  const ChildOutcome outcome = RunInChild([&] { return !rule.as_nobody || BecomeNobody(); },
                                          [&] { UpdateKeywordLine(path, NoExclusions()); });
  ++tried;
  const std::string expected =
      rule.followed ? RewriteKeywordLine(kPage, NoExclusions(), target).page : std::string(kPage);
  const bool target_as_expected = BytesOf(target) == expected;
  if (!rule.followed && !target_as_expected) ++pages_lost;
  if (!rule.followed && outcome.kind == Kind::kSucceeded) ++false_successes;
  EXPECT_TRUE(target_as_expected);
  EXPECT_TRUE(IsLink(link));
  if (rule.followed) {
    EXPECT_EQ(outcome.kind, Kind::kSucceeded) << outcome.message;
  } else {
    EXPECT_EQ(outcome.kind, Kind::kFailed);
    EXPECT_EQ(outcome.message, CannotCreate(path).what());
    // Reading through the link is refused as well, so no run prints what a
    // planted link points at.
    EXPECT_EQ(ErrorOf([&] { ReadWholeFile(path); }), CannotOpen(path).what());
  }
}

INSTANTIATE_TEST_SUITE_P(Directories, LinkRules, ::testing::ValuesIn(kLinkRules),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether files in `directory` take read leases here (not on every file
// system).
bool LeasesWork(const TempDir& dir) {
  const std::string probe = dir.Write("lease-probe", "");
  const int fd = ::open(probe.c_str(), O_RDONLY);
  const bool works = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  ::close(fd);
  ::unlink(probe.c_str());
  return works;
}

// A program that holds the page open for writing before Norvane comes, and
// writes only afterwards, in place: through its descriptor, or through a
// shared writable mapping (whose writes to pages already dirty leave the
// page's times as they were).
struct WritingHolder {
  const char* name;
  bool mapped;
};

void PrintTo(const WritingHolder& holder, std::ostream* out) { *out << holder.name; }

class WritingHolders : public ::testing::TestWithParam<std::tuple<WritingHolder, bool>> {};

TEST_P(WritingHolders, APageHeldOpenForWritingIsLeftToItsWriter) {
  const auto& [holder, rewrite] = GetParam();
  const TempDir dir;
  if (!LeasesWork(dir)) GTEST_SKIP() << "the file system of " << dir.path() << " has no leases";
  const std::string page = dir.Write("page.html", kPage);
  const int fd = ::open(page.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* mapping = nullptr;
  if (holder.mapped) {
    mapping = ::mmap(nullptr, kPage.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    static_cast<char*>(mapping)[0] = '<';  // its page is dirty from here on
    ::close(fd);
  }
  const std::string error = ErrorOf([&, rewrite = rewrite] {
    if (rewrite) {
      UpdateKeywordLine(page, NoExclusions());
    } else {
      ReadWholeFile(page);
    }
  });
  if (holder.mapped) {
    std::memcpy(mapping, kInPlace.data(), kInPlace.size());
    ::munmap(mapping, kPage.size());
  } else {
    EXPECT_EQ(::pwrite(fd, kInPlace.data(), kInPlace.size(), 0), static_cast<ssize_t>(kInPlace.size()));
    ::close(fd);
  }

  ++tried;
  ++leases;
  const bool intact = BytesOf(page) == kInPlace;
  if (!intact) ++pages_lost;
  if (error.empty()) ++false_successes;
  EXPECT_TRUE(intact) << "the writer's change was lost";
  EXPECT_EQ(error, OpenForWritingElsewhere(page).what());
  EXPECT_EQ(LeftoverTemporaryFiles(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Holders, WritingHolders,
                         ::testing::Combine(::testing::Values(WritingHolder{"Descriptor", false},
                                                              WritingHolder{"SharedMapping", true}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Rewrite" : "Read");
                         });

// A recursive run of norvane-cli in this process, so a test can act at the
// save points of its pages.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Only the messages of the run on standard error, "norvane-cli: ..." (not
// the summary line).
CliRun RunCliHere(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const std::atomic<int> no_stop{0};
  const cli::CliContext context{Collator::ForLocale("de_DE"), "", 0, &no_stop, -1};
  const int status = cli::RunCli(args, out, err, context);
  std::istringstream lines(err.str());
  std::string messages;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("norvane-cli: ")) messages += line + "\n";
  }
  return {status, out.str(), messages};
}

// A tree of nobody's with a page in a subdirectory, a directory of
// nobody's beside it, and root's own secret page outside: what a walk
// through the tree may reach. Without root, all of it is the user's.
constexpr std::string_view kSecretPage =
    "<html><head>\r\n<meta name=\"keywords\" content=\"\">\r\n</head>Geheimnis Schluessel</html>\r\n";

struct Tree {
  TempDir dir;
  std::string site = dir.File("site");
  std::string inner = dir.File("site/sub/inner.htm");
  std::string nobodys = dir.File("other/page.htm");
  std::string secret = dir.File("secret/page.htm");
  std::string list = dir.Write("leer.ini", "");

  Tree() {
    ::chmod(dir.path().c_str(), 0755);
    for (const char* directory : {"site", "site/sub", "other", "secret"}) ::mkdir(dir.File(directory).c_str(), 0755);
    ::chmod(dir.File("secret").c_str(), 0700);
    dir.Write("site/sub/inner.htm", kPage);
    dir.Write("other/page.htm", kPage);
    dir.Write("secret/page.htm", kSecretPage);
    ::chmod(secret.c_str(), 0600);
    if (!RunningAsRoot()) return;  // the tree is the user's own then
    for (const std::string& path : {site, dir.File("site/sub"), inner, dir.File("other"), nobodys}) {
      if (::chown(path.c_str(), NobodyUid(), NogroupGid()) != 0) ADD_FAILURE() << "chown " << path;
    }
  }
};

// A link or a second name planted in the tree, and whether a walk run by
// root follows it.
struct PlantedName {
  const char* name;
  std::function<std::string(const Tree&)> target;  // what it leads to
  enum class Kind { kLinkOfNobodys, kLinkOfRoots, kHardLink } kind;
  std::string link_target;  // for a link: "" for target's absolute path
  bool followed;
};

void PrintTo(const PlantedName& planted, std::ostream* out) { *out << planted.name; }

using Planted = PlantedName::Kind;
const PlantedName kPlantedNames[] = {
    {"NobodysLinkOutOfTheTreeToRootsPage", [](const Tree& t) { return t.secret; }, Planted::kLinkOfNobodys, "", false},
    {"NobodysLinkOutOfTheTreeByDotDot", [](const Tree& t) { return t.secret; }, Planted::kLinkOfNobodys,
     "../secret/page.htm", false},
    {"NobodysLinkInsideTheTree", [](const Tree& t) { return t.inner; }, Planted::kLinkOfNobodys, "sub/inner.htm",
     true},
    {"NobodysLinkInsideTheTreeByDotDot", [](const Tree& t) { return t.inner; }, Planted::kLinkOfNobodys,
     "../site/sub/inner.htm", true},
    {"NobodysLinkToNobodysPageOutside", [](const Tree& t) { return t.nobodys; }, Planted::kLinkOfNobodys, "", true},
    {"RootsLinkOutOfTheTree", [](const Tree& t) { return t.secret; }, Planted::kLinkOfRoots, "", true},
    {"HardLinkOfRootsPage", [](const Tree& t) { return t.secret; }, Planted::kHardLink, "", false},
    {"HardLinkOfNobodysPage", [](const Tree& t) { return t.nobodys; }, Planted::kHardLink, "", true},
};

class PlantedNames : public ::testing::TestWithParam<PlantedName> {};

TEST_P(PlantedNames, AWalkFollowsOnlyWhatGainsTheNamesOwnerNothing) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for a tree of nobody's and a page only root may read";
  const PlantedName& planted = GetParam();
  const Tree tree;
  const std::string target = planted.target(tree);
  const std::string before = BytesOf(target).value_or("");
  const std::string name = tree.site + "/gepflanzt.htm";
  if (planted.kind == Planted::kHardLink) {
    ASSERT_EQ(::link(target.c_str(), name.c_str()), 0);
  } else {
    const std::string link_target = planted.link_target.empty() ? target : planted.link_target;
    ASSERT_EQ(::symlink(link_target.c_str(), name.c_str()), 0);
    if (planted.kind == Planted::kLinkOfNobodys) {
      ASSERT_EQ(::lchown(name.c_str(), NobodyUid(), NogroupGid()), 0);
    }
  }
  const CliRun scan = RunCliHere({"--scan", "-r", "-x", tree.list, tree.site});
  const CliRun rewrite = RunCliHere({"-r", "-x", tree.list, tree.site});

  tried += 2;
  walks += 2;
  // A second name gets the new bytes itself; a link writes through.
  const bool rewritten = BytesOf(planted.kind == Planted::kHardLink ? name : target) != before;
  const bool secret_read = scan.out.find("Geheimnis") != std::string::npos;
  if (!planted.followed && rewritten) ++pages_lost;
  if (!planted.followed && secret_read) ++false_successes;
  EXPECT_EQ(rewritten, planted.followed);
  EXPECT_EQ(BytesOf(target) != before, planted.followed && planted.kind != Planted::kHardLink);
  EXPECT_EQ(secret_read, planted.followed && target == tree.secret) << scan.out;
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(rewrite.status, 0) << rewrite.err;
  const std::string skipped =
      planted.kind == Planted::kHardLink ? ForeignHardLink(name).what() : LinkLeavesTree(name).what();
  const std::string message = planted.followed ? "" : "norvane-cli: " + skipped + ".\n";
  EXPECT_EQ(scan.err, message);
  EXPECT_EQ(rewrite.err, message);
}

INSTANTIATE_TEST_SUITE_P(Walks, PlantedNames, ::testing::ValuesIn(kPlantedNames),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program swaps a directory of the tree for a link to a directory
// outside it once the run has opened its first page, after the walk listed
// the tree: the pages listed in that directory are found where the walk saw
// them, and nothing outside the tree is read or written.
class WalkRaces : public ::testing::TestWithParam<const char*> {};

TEST_P(WalkRaces, ADirectorySwappedForALinkLeadsNowhereElse) {
  const Tree tree;
  tree.dir.Write("site/a.htm", kPage);
  tree.dir.Write("site/sub/page.htm", kPage);
  const std::string swap = tree.site + "/swap";
  ASSERT_EQ(::symlink(tree.dir.File("secret").c_str(), swap.c_str()), 0);
  std::atomic<bool> acted{false};
  SetSavePointHookForTesting([&](SavePoint reached) {
    if (reached == SavePoint::kAfterOpen && !acted.exchange(true)) {
      const std::string sub = tree.site + "/sub";
      if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) != 0) ADD_FAILURE() << "exchange";
    }
  });
  std::vector<std::string> args = {"-r", "-j", "1", "-x", tree.list, tree.site};
  if (std::string_view(GetParam()) != "-") args.insert(args.begin(), GetParam());
  const CliRun run = RunCliHere(args);
  SetSavePointHookForTesting({});

  ++tried;
  ++walks;
  ASSERT_TRUE(acted);
  const bool secret_intact = BytesOf(tree.secret) == kSecretPage;
  const bool secret_read = run.out.find("Geheimnis") != std::string::npos;
  if (!secret_intact) ++pages_lost;
  if (secret_read) ++false_successes;
  EXPECT_TRUE(secret_intact);
  EXPECT_FALSE(secret_read) << run.out;
  EXPECT_EQ(run.status, 0) << run.err;
  // The directory the walk listed now goes by the link's name.
  const std::string moved = swap + "/page.htm";
  const std::string expected =
      std::string_view(GetParam()) == "-" ? RewriteKeywordLine(kPage, NoExclusions(), moved).page : std::string(kPage);
  EXPECT_EQ(BytesOf(moved), expected);
  EXPECT_EQ(LeftoverTemporaryFiles(swap), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, WalkRaces, ::testing::Values("-", "--scan", "--diff"),
                         [](const auto& info) {
                           return std::string(info.param) == "-" ? std::string("Rewrite")
                                                                 : std::string(info.param + 2);
                         });

// Two runs over one site at once, each with its own exclusion list, so each
// adds a word the other does not: every page must end with both words, in
// the order of whichever run came second.
TEST(TwoRuns, OverOneSiteGiveEveryPageTheWorkOfBoth) {
  constexpr int kPages = 300;
  const TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("site").c_str(), 0755), 0);
  for (int i = 0; i < kPages; ++i) {
    dir.Write("site/seite" + std::to_string(i) + ".html",
              "<meta name=\"keywords\" content=\"\">\r\n<p>Alpha Beta " + std::to_string(i) + "</p>\r\n");
  }
  const std::string without_alpha = dir.Write("ohne-alpha.ini", "Alpha\r\n");
  const std::string without_beta = dir.Write("ohne-beta.ini", "Beta\r\n");
  RunningProgram first(NORVANE_CLI_BINARY, {"-r", "-j", "8", "-x", without_alpha, dir.File("site")}, {});
  RunningProgram second(NORVANE_CLI_BINARY, {"-r", "-j", "8", "-x", without_beta, dir.File("site")}, {});
  const ProgramOutcome first_outcome = first.Wait();
  const ProgramOutcome second_outcome = second.Wait();
  EXPECT_EQ(first_outcome.wait_status, 0) << first_outcome.err;
  EXPECT_EQ(second_outcome.wait_status, 0) << second_outcome.err;

  int lost = 0;
  for (int i = 0; i < kPages; ++i) {
    const std::string page = BytesOf(dir.File("site/seite" + std::to_string(i) + ".html")).value_or("");
    const bool both = page.starts_with("<meta name=\"keywords\" content=\"Beta, Alpha, \">") ||
                      page.starts_with("<meta name=\"keywords\" content=\"Alpha, Beta, \">");
    if (!both) ++lost;
    EXPECT_TRUE(both) << "seite" << i << ".html: " << page.substr(0, page.find('\r'));
  }
  tried += kPages;
  pages_lost += lost;
  EXPECT_TRUE(LeftoverTemporaryFiles(dir.File("site")).empty());
}

// A reader the page's ACL shuts out watches the directory during many saves
// and tries to open every temporary file it sees. The ACL denies the page's
// group, which the plain mode bits (0660) would let in: a temporary file
// that got the mode before the ACL, or lost the ACL, lets the reader in.
// A named temporary file is certain to be seen: the saves stop right after
// creating the first one until the reader has tried it.
enum class Temporary { kUnnamed, kNamed };

class AclWindow : public ::testing::TestWithParam<Temporary> {};

TEST_P(AclWindow, AReaderTheAclShutsOutNeverOpensTheTemporaryFile) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give the page to a group and watch as nobody";
  constexpr int kSaves = 500;
  const TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string page = dir.Write("page.html", kPage);
  ASSERT_EQ(::chown(page.c_str(), 0, NogroupGid()), 0);
  ASSERT_EQ(::chmod(page.c_str(), 0600), 0);
  const std::string acl = AccessAcl(0600, 4242, 6, 6);
  if (::setxattr(page.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system of " << dir.path() << " has no POSIX ACLs";
  }
  const std::string stop = dir.File("stop");

  int counts[2];  // temporary files seen, opened
  int tries[2];   // a byte for each temporary file tried
  ASSERT_EQ(::pipe(counts), 0);
  ASSERT_EQ(::pipe2(tries, O_NONBLOCK), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    int seen = 0, opened = 0;
    if (!BecomeNobody()) ::_exit(3);
    while (::access(stop.c_str(), F_OK) != 0) {
      for (const std::string& name : LeftoverTemporaryFiles(dir.path())) {
        ++seen;
        const int fd = ::open((dir.path() + "/" + name).c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) {
          ++opened;
          ::close(fd);
        }
        [[maybe_unused]] const ssize_t told = ::write(tries[1], "t", 1);  // a full pipe has told enough
      }
    }
    const int result[2] = {seen, opened};
    ::_exit(::write(counts[1], result, sizeof result) == sizeof result ? 0 : 4);
  }
  ::close(counts[1]);
  ::close(tries[1]);
  const bool named = GetParam() == Temporary::kNamed;
  std::vector<std::string> environment = {"LD_PRELOAD=" NORVANE_FAULT_SHIM,
                                          named ? "NORVANE_NO_TMPFILE=1" : "NORVANE_NO_TMPFILE=0",
                                          "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  if (named) environment.insert(environment.end(), {"NORVANE_SIGNAL_AT=1", "NORVANE_SIGNAL=" + std::to_string(SIGSTOP)});
  RunningProgram run(NORVANE_SAVE_PROBE, {"--saves", std::to_string(kSaves), page}, environment);
  bool tried_while_stopped = false;
  if (named) {
    int stop_status = 0;
    const bool stopped = ::waitpid(run.pid(), &stop_status, WUNTRACED) == run.pid() && WIFSTOPPED(stop_status);
    pollfd told{tries[0], POLLIN, 0};
    char byte = 0;
    tried_while_stopped = stopped && ::poll(&told, 1, 60'000) == 1 && ::read(tries[0], &byte, 1) == 1;
    ::kill(run.pid(), SIGCONT);
  }
  const ProgramOutcome saves = run.Wait();
  ::close(tries[0]);
  dir.Write("stop", "");
  int result[2] = {0, -1};
  const bool reported = ::read(counts[0], result, sizeof result) == sizeof result;
  ::close(counts[0]);
  int status = 0;
  ::waitpid(reader, &status, 0);

  ASSERT_EQ(saves.wait_status, 0) << saves.err;
  ASSERT_TRUE(reported) << "the reader did not report";
  tried += kSaves;
  temporary_files_opened += result[1];
  EXPECT_EQ(result[1], 0) << "the reader opened " << result[1] << " of " << result[0] << " temporary files seen";
  if (named) {
    EXPECT_TRUE(tried_while_stopped) << "the reader never tried the first temporary file";
  }
  char value[256];
  EXPECT_EQ(::getxattr(page.c_str(), "system.posix_acl_access", value, sizeof value), static_cast<ssize_t>(acl.size()));
}

INSTANTIATE_TEST_SUITE_P(Temporaries, AclWindow, ::testing::Values(Temporary::kUnnamed, Temporary::kNamed),
                         [](const auto& info) { return info.param == Temporary::kNamed ? "Named" : "Unnamed"; });

}  // namespace
}  // namespace norvane::safety
