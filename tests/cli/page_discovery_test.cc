#include "cli/page_discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;

const DiscoveryOptions kRecursive{true, {}};

struct NameCase {
  const char* name;
  std::string file_name;
  bool is_page;
};

class IsPageNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(IsPageNameTest, MatchesHtmAndHtmlEndingsInAnyLetterCase) {
  EXPECT_EQ(IsPageName(GetParam().file_name), GetParam().is_page);
}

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
    for (const char* dir : {"site", "site/b", "site/b/tief", "site/.versteckt", "site/c.html", "extern"}) {
      fs::create_directory(dir_.File(dir));
    }
    for (const char* page : {"site/a.htm", "site/B.HTM", "site/d.html", "site/notiz.txt", "site/.alt.htm",
                             "site/b/x.htm", "site/b/tief/y.html", "site/.versteckt/z.htm", "site/c.html/w.htm",
                             "extern/e.htm"}) {
      dir_.Write(page, "");
    }
    fs::create_directory_symlink(dir_.File("extern"), dir_.File("site/link"));
    fs::create_symlink(dir_.File("extern/e.htm"), dir_.File("site/verweis.htm"));
  }

  std::vector<std::string> Paths(const Discovery& discovery) const {
    std::vector<std::string> paths;
    for (const PageEntry& entry : discovery.entries) {
      EXPECT_EQ(entry.error, 0) << entry.path;
      paths.push_back(entry.path.substr(dir_.path().size() + 1));
    }
    return paths;
  }

  testing::TempDir dir_;
};

TEST_F(DiscoverPagesTest, DirectoryGivesItsPagesSortedByName) {
  EXPECT_EQ(Paths(DiscoverPages({dir_.File("site")}, {})),
            (std::vector<std::string>{"site/B.HTM", "site/a.htm", "site/d.html", "site/verweis.htm"}));
}

TEST_F(DiscoverPagesTest, RecursiveRunDescendsInOrderButNeverThroughLinksOrHiddenEntries) {
  EXPECT_EQ(Paths(DiscoverPages({dir_.File("site")}, kRecursive)),
            (std::vector<std::string>{"site/B.HTM", "site/a.htm", "site/b/tief/y.html", "site/b/x.htm",
                                      "site/c.html/w.htm", "site/d.html", "site/verweis.htm"}));
}

TEST_F(DiscoverPagesTest, PathsGivenExplicitlyAreTakenAsTheyAreInTheirOrder) {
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
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[2].path, dir_.File("site/b"));
  EXPECT_EQ(entries[2].error, EACCES);
}

// The pages it would leave out are not known, so none of the directory's
// pages is taken.
TEST_F(DiscoverPagesTest, UnreadableIgnoreFileStandsForItsDirectory) {
  if (testing::RunningAsRoot()) GTEST_SKIP() << "root reads every file";
  const std::string ignore_file = dir_.Write("site/b/.norvaneignore", "x.htm\n");
  ::chmod(ignore_file.c_str(), 0);
  const std::vector<PageEntry> entries = DiscoverPages({dir_.File("site")}, kRecursive).entries;
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[2].path, ignore_file);
  EXPECT_EQ(entries[2].error, EACCES);
  EXPECT_EQ(entries[3].path, dir_.File("site/c.html/w.htm"));
}

}  // namespace
}  // namespace norvane::cli
