/*
 * Tests which file names count as pages, and what the discovery walk returns for a directory tree:
 * the order of entries, hidden names, links, exclude patterns, ignore files and unreadable
 * directories. The walk tests build a small tree in a temporary directory, run DiscoverPages on it
 * and compare entry paths with that directory's prefix cut off. Later tests also read the found
 * pages through their entries, after directories were swapped or under a low descriptor limit. The
 * current directory and the descriptor limit belong to the whole process, so a test that changes
 * one puts it back before it ends.
 */
#include "cli/page_discovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>

#include "engine/base/error.h"
#include "engine/io/file_io.h"

#include "tests/support/temp_dir.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;

// The temporary HeldFile lives until the end of the full expression, so the file is held for as
// long as ReadAll runs.
std::string ReadAllOf(const FileLocation& where) { return HeldFile(where, FileAccess::kRead).ReadAll(); }

const DiscoveryOptions kRecursive{true, {}};

struct NameCase {
  // Becomes the suffix of the test's name, so it must be unique among the cases and made of
  // letters, digits or underscores.
  const char* name;
  std::string file_name;
  bool is_page;
};

class IsPageNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(IsPageNameTest, MatchesHtmAndHtmlEndingsInAnyLetterCase) {
  EXPECT_EQ(IsPageName(GetParam().file_name), GetParam().is_page);
}

// The dot is required before htm but not before html: "xhtml" is a page while "xhtm" is not. The
// ending must also close the name, which rules out "seite.htmx" and "seite.htm~".
INSTANTIATE_TEST_SUITE_P(Names, IsPageNameTest,
                         ::testing::Values(NameCase{"Htm", "index.htm", true}, NameCase{"Html", "index.html", true},
                                           NameCase{"UpperCase", "INDEX.HTM", true},
                                           NameCase{"MixedCase", "Seite.HtMl", true},
                                           NameCase{"HtmlWithoutDot", "xhtml", true},
                                           NameCase{"Shtml", "seite.shtml", true},
                                           NameCase{"HtmWithoutDot", "xhtm", false},
                                           NameCase{"Text", "seite.txt", false},
                                           NameCase{"Htmx", "seite.htmx", false},
                                           NameCase{"Backup", "seite.htm~", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class DiscoverPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parents stand before their children because create_directory makes one level only.
    // "site/c.html" is a directory with a page's name, so a walk that judged by name alone would
    // list it as a page.
    for (const char* dir : {"site", "site/b", "site/b/tief", "site/.versteckt", "site/c.html", "extern"}) {
      fs::create_directory(dir_.File(dir));
    }
    for (const char* page : {"site/a.htm", "site/B.HTM", "site/d.html", "site/notiz.txt", "site/.alt.htm",
                             "site/b/x.htm", "site/b/tief/y.html", "site/.versteckt/z.htm", "site/c.html/w.htm",
                             "extern/e.htm"}) {
      dir_.Write(page, "");
    }
    // One link leads to a directory and one to a file. A walk lists "verweis.htm" like an ordinary
    // page but does not enter "link", so "extern/e.htm" turns up below "site/link" only when that
    // link is given itself.
    fs::create_directory_symlink(dir_.File("extern"), dir_.File("site/link"));
    fs::create_symlink(dir_.File("extern/e.htm"), dir_.File("site/verweis.htm"));
  }

  // Also fails the test for an entry that carries an error, so it suits only runs in which each
  // entry is expected to be a page.
  std::vector<std::string> Paths(const Discovery& discovery) const {
    std::vector<std::string> paths;
    for (const PageEntry& entry : discovery.entries) {
      EXPECT_EQ(entry.error, 0) << entry.path;
      // The extra one drops the slash after the temporary directory. Entries must begin with that
      // directory's path, so runs given relative paths cannot be compared this way.
      paths.push_back(entry.path.substr(dir_.path().size() + 1));
    }
    return paths;
  }

  testing::TempDir dir_;
};

TEST_F(DiscoverPagesTest, DirectoryGivesItsPagesSortedByName) {
  // Names sort by byte value, so the capital B comes before the small a. Without recursion the
  // pages in "b" and "c.html" are missing.
  EXPECT_EQ(Paths(DiscoverPages({dir_.File("site")}, {})),
            (std::vector<std::string>{"site/B.HTM", "site/a.htm", "site/d.html", "site/verweis.htm"}));
}

TEST_F(DiscoverPagesTest, RecursiveRunDescendsInOrderButNeverThroughLinksOrHiddenEntries) {
  // Files and directories are sorted together: the pages of "b" stand between "a.htm" and
  // "c.html", and inside "b" the directory "tief" comes before "x.htm".
  EXPECT_EQ(Paths(DiscoverPages({dir_.File("site")}, kRecursive)),
            (std::vector<std::string>{"site/B.HTM", "site/a.htm", "site/b/tief/y.html", "site/b/x.htm",
                                      "site/c.html/w.htm", "site/d.html", "site/verweis.htm"}));
}

TEST_F(DiscoverPagesTest, PathsGivenExplicitlyAreTakenAsTheyAreInTheirOrder) {
  // A path given by the caller skips the filters of the walk: a text file, a hidden page and a
  // link to a directory are accepted. "fehlt.htm" does not exist and still gets an entry without
  // an error, so discovery does not report a missing file.
  EXPECT_EQ(Paths(DiscoverPages({dir_.File("site/notiz.txt"), dir_.File("site/link"), dir_.File("site/.alt.htm"),
                                 dir_.File("fehlt.htm")},
                                {})),
            (std::vector<std::string>{"site/notiz.txt", "site/link/e.htm", "site/.alt.htm", "fehlt.htm"}));
}

// Run from the directory above the site, so a pattern may also name the
// path below the current directory.
TEST_F(DiscoverPagesTest, ExcludePatternsMatchThePathBelowTheGivenDirectoryAndBelowTheCurrentOne) {
  const std::vector<std::string> all = {"site/B.HTM",        "site/a.htm",  "site/b/tief/y.html", "site/b/x.htm",
                                        "site/c.html/w.htm", "site/d.html", "site/verweis.htm"};
  const struct {
    std::vector<std::string> patterns;
    std::vector<std::string> pages;
    std::vector<std::string> unmatched;
  } cases[] = {
      {{"b/*"}, {"site/B.HTM", "site/a.htm", "site/c.html/w.htm", "site/d.html", "site/verweis.htm"}, {}},
      {{"b"}, {"site/B.HTM", "site/a.htm", "site/c.html/w.htm", "site/d.html", "site/verweis.htm"}, {}},
      {{"*.html"}, {"site/B.HTM", "site/a.htm", "site/b/x.htm", "site/verweis.htm"}, {}},
      {{"b/tief", "[aB]*"}, {"site/b/x.htm", "site/c.html/w.htm", "site/d.html", "site/verweis.htm"}, {}},
      {{"site/b/*", "site/*.html"}, {"site/B.HTM", "site/a.htm", "site/verweis.htm"}, {}},
      {{"x.htm", "site/a.htm", "../*", "tief/*"},
       {"site/B.HTM", "site/b/tief/y.html", "site/b/x.htm", "site/c.html/w.htm", "site/d.html", "site/verweis.htm"},
       {"x.htm", "../*", "tief/*"}},
      {{"extern/*"}, all, {"extern/*"}},
  };
  const std::string cwd = fs::current_path();
  fs::current_path(dir_.path());
  for (const auto& [patterns, pages, unmatched] : cases) {
    const Discovery discovery = DiscoverPages({dir_.File("site")}, {true, patterns});
    EXPECT_EQ(Paths(discovery), pages) << patterns.front();
    EXPECT_EQ(discovery.unmatched_patterns, unmatched) << patterns.front();
  }
  fs::current_path(cwd);
}

TEST_F(DiscoverPagesTest, APatternBelowTheCurrentDirectoryMatchesHoweverTheDirectoryIsNamed) {
  const std::string cwd = fs::current_path();
  fs::current_path(dir_.path());
  for (const std::string& given : std::vector<std::string>{"site", "./site/", "site/b/..", dir_.File("site")}) {
    const Discovery discovery = DiscoverPages({given}, {true, {"site/b/*", "site/[Bc]*"}});
    EXPECT_EQ(discovery.entries.size(), 3u) << given;
    EXPECT_EQ(discovery.unmatched_patterns, std::vector<std::string>{}) << given;
  }
  fs::current_path(dir_.File("site"));
  EXPECT_EQ(DiscoverPages({"."}, {true, {"b/*", "[Bc]*"}}).entries.size(), 3u);
  fs::current_path(cwd);
}

// Each ignore file's patterns match the paths below its own directory.
TEST_F(DiscoverPagesTest, IgnoreFilesLeaveOutWhatTheirPatternsMatchBelowThem) {
  const std::vector<std::string> all = {"site/B.HTM",        "site/a.htm",  "site/b/tief/y.html", "site/b/x.htm",
                                        "site/c.html/w.htm", "site/d.html", "site/verweis.htm"};
  // The first case mixes a comment line, CRLF endings and a blank line, leaving "B.HTM" and
  // "b/tief" as patterns. "b/x.htm" inside "site/b" matches nothing, because that file's paths
  // start below "b". A last line without a newline still counts, and its carriage return is
  // dropped.
  const struct {
    std::vector<std::pair<std::string, std::string>> ignore_files;
    bool recursive;
    std::vector<std::string> pages;
  } cases[] = {
      {{{"site", "# alte Seiten\r\nB.HTM\r\n\r\nb/tief\n"}},
       true,
       {"site/a.htm", "site/b/x.htm", "site/c.html/w.htm", "site/d.html", "site/verweis.htm"}},
      {{{"site/b", "x.htm"}},
       true,
       {"site/B.HTM", "site/a.htm", "site/b/tief/y.html", "site/c.html/w.htm", "site/d.html", "site/verweis.htm"}},
      {{{"site/b", "*.htm*"}}, true, {"site/B.HTM", "site/a.htm", "site/c.html/w.htm", "site/d.html", "site/verweis.htm"}},
      {{{"site/b", "b/x.htm\n*.txt"}}, true, all},
      {{{"site", "#*\n"}, {"site/b/tief", "*"}}, true,
       {"site/B.HTM", "site/a.htm", "site/b/x.htm", "site/c.html/w.htm", "site/d.html", "site/verweis.htm"}},
      {{{"site", "a.htm\r"}}, false, {"site/B.HTM", "site/d.html", "site/verweis.htm"}},
      {{{"site", ""}}, true, all},
  };
  for (const auto& [ignore_files, recursive, pages] : cases) {
    for (const auto& [directory, patterns] : ignore_files) dir_.Write(directory + "/.norvaneignore", patterns);
    EXPECT_EQ(Paths(DiscoverPages({dir_.File("site")}, {recursive, {}})), pages) << ignore_files.front().second;
    // The cases share one tree, so an ignore file left behind would also filter the next case.
    for (const auto& [directory, patterns] : ignore_files) fs::remove(dir_.File(directory + "/.norvaneignore"));
  }
}

TEST_F(DiscoverPagesTest, PagesNamedOnTheCommandLineAreNeverExcluded) {
  EXPECT_EQ(Paths(DiscoverPages({dir_.File("site/a.htm")}, {false, {"*"}})), std::vector<std::string>{"site/a.htm"});
}

TEST_F(DiscoverPagesTest, ADashIsStandardInputEvenBesideADirectoryOfThatName) {
  fs::create_directory(dir_.File("-"));
  dir_.Write("-/innen.htm", "");
  const std::string cwd = fs::current_path();
  fs::current_path(dir_.path());
  const std::vector<PageEntry> entries = DiscoverPages({"-", "./-"}, {}).entries;
  // Restored before the ASSERT, which returns from the test on failure and would leave later tests
  // in the temporary directory.
  fs::current_path(cwd);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "-");
  EXPECT_EQ(entries[1].path, "./-/innen.htm");
}

TEST_F(DiscoverPagesTest, SeveralPagesAreNamedByTwoPathsOrADirectory) {
  EXPECT_FALSE(MayNameSeveralPages({dir_.File("site/a.htm")}));
  EXPECT_FALSE(MayNameSeveralPages({"-"}));
  EXPECT_TRUE(MayNameSeveralPages({dir_.File("site/a.htm"), dir_.File("site/d.html")}));
  EXPECT_TRUE(MayNameSeveralPages({dir_.File("site/b/tief")})) << "even when it holds one page";
}

TEST_F(DiscoverPagesTest, UnreadableDirectoryBecomesAnEntryWithItsMessage) {
  if (testing::RunningAsRoot()) GTEST_SKIP() << "root reads every directory";
  ::chmod(dir_.File("site/b").c_str(), 0);
  const std::vector<PageEntry> entries = DiscoverPages({dir_.File("site")}, kRecursive).entries;
  ::chmod(dir_.File("site/b").c_str(), 0755);
  // Seven pages less the two below "b", plus one entry for "b" itself, make six. That entry takes
  // the place in the order where the directory's pages would have stood.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[2].path, dir_.File("site/b"));
  EXPECT_EQ(entries[2].error, EACCES);
}

// What the walk's descriptors give for the page: its bytes, or the message.
std::string ContentOf(const PageEntry& entry) {
  try {
    // Bytes and error message come back as the same kind of string, so a test must compare with
    // the exact text it expects.
    return WithLocation(entry, [](const FileLocation& where) { return ReadAllOf(where); });
  } catch (const Error& error) {
    return error.what();
  }
}

TEST_F(DiscoverPagesTest, AFoundPageIsOpenedInTheDirectoryTheWalkSawEvenWhenALinkTookItsPlace) {
  dir_.Write("site/b/x.htm", "b");
  dir_.Write("extern/x.htm", "extern");
  const std::vector<PageEntry> entries = DiscoverPages({dir_.File("site")}, kRecursive).entries;
  // The swap comes after the walk. Opening the page by its path would now go through the link and
  // read "extern", whereas the directory the walk saw still holds "b".
  fs::rename(dir_.File("site/b"), dir_.File("site/b.alt"));
  fs::create_directory_symlink(dir_.File("extern"), dir_.File("site/b"));
  const auto page = std::find_if(entries.begin(), entries.end(),
                                 [](const PageEntry& entry) { return entry.path.ends_with("site/b/x.htm"); });
  ASSERT_NE(page, entries.end());
  EXPECT_EQ(ContentOf(*page), "b");
}

// More directories than are held open at once: the first one's descriptor
// is let go and, when its page is opened, taken again from the one above,
// but only while it is still the directory the walk saw.
TEST_F(DiscoverPagesTest, ADirectoryLetGoIsOpenedAgainOnlyWhileItIsTheSame) {
  for (int i = 0; i < 200; ++i) {
    // Counting from 1000 gives each name four digits, so name order equals number order and entry
    // i is the page that holds i.
    const std::string directory = "viele/v" + std::to_string(1000 + i);
    fs::create_directories(dir_.File(directory));
    dir_.Write(directory + "/seite.htm", std::to_string(i));
  }
  const std::vector<PageEntry> entries = DiscoverPages({dir_.File("viele")}, kRecursive).entries;
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(ContentOf(entries[0]), "0");
  EXPECT_EQ(ContentOf(entries[199]), "199");
  // The replacement has the same path and a page of the same name, so only the directory's
  // identity tells them apart. The expected result is the error message, not "neu".
  fs::rename(dir_.File("viele/v1001"), dir_.File("viele/alt"));
  fs::create_directory(dir_.File("viele/v1001"));
  dir_.Write("viele/v1001/seite.htm", "neu");
  EXPECT_EQ(ContentOf(entries[1]), ChangedDuringProcessing(entries[1].path).what());
}

// Removes the tree below `parent`'s entry `name` by descriptors, however deep.
void RemoveTree(int parent, const char* name) {
  // O_NOFOLLOW makes the open fail on a link, so the link itself is unlinked and its target stays
  // untouched. Plain files fail on O_DIRECTORY and take the same branch.
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(parent, name, 0);
    return;
  }
  std::vector<std::string> children;
  // closedir also closes the descriptor the stream was made from, so the stream gets a duplicate
  // and fd stays usable for the children.
  if (DIR* stream = ::fdopendir(::dup(fd))) {
    while (const dirent* entry = ::readdir(stream)) {
      if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") {
        children.emplace_back(entry->d_name);
      }
    }
    ::closedir(stream);
  }
  // The names were collected first, so nothing is removed while the directory is being read. Each
  // level keeps its descriptor open until its children are gone, so depth costs descriptors.
  for (const std::string& child : children) RemoveTree(fd, child.c_str());
  ::close(fd);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Every page of a tree whose paths are far longer than the kernel takes is
// found and read: the walk and the opens go from directory to directory.
TEST_F(DiscoverPagesTest, ATreeDeeperThanAPathMayBeLongIsWalkedAndRead) {
  constexpr int kLevels = 1000;
  const std::string level = "verzeichnis";
  // Each level adds eleven letters and a slash, so 1000 levels give 12000 characters.
  ASSERT_GT(kLevels * (level.size() + 1), std::size_t{PATH_MAX});
  // Its destructor runs on each way out of the test, including a failed ASSERT, and before the
  // fixture's own directory is destroyed.
  struct Removed {
    std::string top;
    ~Removed() { RemoveTree(AT_FDCWD, top.c_str()); }
  } removed{dir_.File("tief")};
  ASSERT_EQ(::mkdir(removed.top.c_str(), 0755), 0);
  int fd = ::open(removed.top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < kLevels && fd >= 0; ++i) {
    const int page = ::openat(fd, "seite.htm", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string bytes = std::to_string(i);
    ASSERT_EQ(::write(page, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(page);
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
    // The next level is opened relative to the current one before that is closed, so no call needs
    // the long path and only a few descriptors are open.
    const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ::close(fd);

  // Far fewer descriptors than levels: the walk holds a few at a time.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Only the soft limit is lowered. With the hard limit unchanged, the process may raise the soft
  // one again afterwards.
  const rlimit few{std::min<rlim_t>(limit.rlim_cur, 256), limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  const std::vector<PageEntry> entries = DiscoverPages({removed.top}, kRecursive).entries;
  std::vector<std::string> contents;
  // The pages are read while the limit is still low, but checked only after it is restored, so a
  // failing check cannot leave it lowered.
  for (const PageEntry& entry : entries) contents.push_back(ContentOf(entry));
  ::setrlimit(RLIMIT_NOFILE, &limit);

  ASSERT_EQ(entries.size(), std::size_t{kLevels});
  // "seite.htm" sorts before "verzeichnis", so each level's page comes before the deeper ones and
  // entry i holds the number i.
  for (int i = 0; i < kLevels; ++i) {
    EXPECT_EQ(entries[i].error, 0) << entries[i].path.substr(0, 80);
    EXPECT_EQ(contents[i], std::to_string(i)) << "entry " << i;
  }
}

// The pages it would leave out are not known, so none of the directory's
// pages is taken.
TEST_F(DiscoverPagesTest, UnreadableIgnoreFileStandsForItsDirectory) {
  if (testing::RunningAsRoot()) GTEST_SKIP() << "root reads every file";
  const std::string ignore_file = dir_.Write("site/b/.norvaneignore", "x.htm\n");
  ::chmod(ignore_file.c_str(), 0);
  const std::vector<PageEntry> entries = DiscoverPages({dir_.File("site")}, kRecursive).entries;
  // One entry for the ignore file replaces both pages below "b", including the one in "tief" that
  // the pattern would not have matched. The walk then goes on with "c.html".
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[2].path, ignore_file);
  EXPECT_EQ(entries[2].error, EACCES);
  EXPECT_EQ(entries[3].path, dir_.File("site/c.html/w.htm"));
}

}  // namespace
}  // namespace norvane::cli
