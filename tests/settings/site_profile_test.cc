/*
 * Checks site profiles at three levels: a file's text parsed into a layer of optional settings,
 * single keys set from command-line text, and the lookup that merges the layers found in a page's
 * folder and the folders above it. The parsing tests pass file name and folder as plain strings
 * and need neither on disk, while the lookup tests write small trees below a temporary folder.
 * Most of those trees hold a profile with root = true, which ends the upward search inside the
 * tree, so a profile lying above the temporary folder cannot change the result.
 */
#include "settings/site_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/word_lists.h"

namespace norvane {
namespace {

using testing::ExclusionList;
using testing::TempDir;

// Returns the message instead of letting the Error out, so the table of wrong profiles can compare
// whole texts. A profile that parses gives "(no error)", which matches no expected message and so
// fails the comparison.
std::string ParseError(std::string_view text) {
  try {
    ParseProfile(text, "site/norvane.toml", "/site");
  } catch (const Error& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(ParseProfileTest, ReadsEveryKey) {
  const ProfileLayer layer = ParseProfile(
      "# Eine Site\n"
      "line-endings = \"keep\"\ncapitals = \"unicode\"\nentities = \"decode\"\n"
      "skip = [\"comments\", \"style\"]\nexisting = \"regenerate\"\norder = \"frequency\"\nmax = 30\n"
      "comment = false\nmissing-tag = \"insert\"\nexclude-words = [\"Impressum\", \"Datenschutz\"]\n"
      "exclusion-file = \"woerter.txt\"\nexclude = [\"archiv/*\"]\nroot = true\n",
      "norvane.toml", "/site");
  EXPECT_EQ(layer.line_endings, LineEndings::kKeep);
  EXPECT_EQ(layer.capitals, Capitals::kUnicode);
  EXPECT_EQ(layer.entities, Entities::kDecode);
  // The list switches on the parts it names and leaves the others off: "comments" and "style" are
  // set, script stays false.
  EXPECT_EQ(layer.skip, (SkipParts{.comments = true, .script = false, .style = true}));
  EXPECT_EQ(layer.existing, ExistingKeywords::kRegenerate);
  EXPECT_EQ(layer.order, WordOrder::kFrequency);
  EXPECT_EQ(layer.max, 30u);
  // Compared with false, not tested with EXPECT_FALSE: an unset value would pass that too, though
  // the key had never been read.
  EXPECT_EQ(layer.comment, false);
  EXPECT_EQ(layer.missing_tag, MissingTag::kInsert);
  EXPECT_EQ(layer.exclude_words, (std::vector<std::string>{"Impressum", "Datenschutz"}));
  // A relative path is joined to the folder given as third argument: "woerter.txt" in "/site"
  // becomes "/site/woerter.txt".
  EXPECT_EQ(layer.exclusion_file, "/site/woerter.txt");
  EXPECT_EQ(layer.exclude, (std::vector<std::string>{"archiv/*"}));
  EXPECT_TRUE(layer.root);
}

TEST(ParseProfileTest, AnEmptyFileSetsNothing) {
  const ProfileLayer layer = ParseProfile("", "norvane.toml", "/site");
  // This asks whether each setting is present, not what it holds: max = 0 or comment = false would
  // count as set. The merge needs that difference, since an unset key leaves the choice to a
  // profile farther up.
  EXPECT_FALSE(layer.line_endings || layer.capitals || layer.skip || layer.max || layer.comment || layer.exclude);
  EXPECT_FALSE(layer.root);
}

struct BadProfile {
  const char* text;
  const char* message;
};

TEST(ParseProfileTest, AWrongProfileNamesTheFileTheLineAndTheKey) {
  const BadProfile cases[] = {
      {"max = 3\n\nzeilenende = \"keep\"\n", "Profil site/norvane.toml, Zeile 3: unbekannter Schlüssel „zeilenende“"},
      {"line-endings = \"lf\"\n", "Profil site/norvane.toml, Zeile 1: ungültiger Wert für „line-endings“"},
      {"comment = \"false\"\n", "Profil site/norvane.toml, Zeile 1: ungültiger Wert für „comment“"},
      {"max = -1\n", "Profil site/norvane.toml, Zeile 1: ungültiger Wert für „max“"},
      {"max = 1.5\n", "Profil site/norvane.toml, Zeile 1: ungültiger Wert für „max“"},
      {"\nskip = [\"scripts\"]\n", "Profil site/norvane.toml, Zeile 2: ungültiger Wert für „skip“"},
      {"skip = \"script\"\n", "Profil site/norvane.toml, Zeile 1: ungültiger Wert für „skip“"},
      {"exclude-words = [\"a\", 1]\n", "Profil site/norvane.toml, Zeile 1: ungültiger Wert für „exclude-words“"},
      {"root = 1\n", "Profil site/norvane.toml, Zeile 1: ungültiger Wert für „root“"},
      {"[site]\nmax = 3\n", "Profil site/norvane.toml, Zeile 1: unbekannter Schlüssel „site“"},
      {"max = 3\norder = frequency\n", "Profil site/norvane.toml, Zeile 2: kein gültiges TOML"},
      {"max = 3\nmax = 4\n", "Profil site/norvane.toml, Zeile 2: kein gültiges TOML"},
  };
  for (const BadProfile& c : cases) EXPECT_EQ(ParseError(c.text), c.message) << c.text;
}

TEST(SetProfileKeyTest, TakesTheValuesAsACommandLineWritesThem) {
  ProfileLayer layer;
  EXPECT_TRUE(SetProfileKey(layer, "skip", "comments,script"));
  EXPECT_TRUE(SetProfileKey(layer, "max", "12"));
  EXPECT_TRUE(SetProfileKey(layer, "comment", "false"));
  EXPECT_TRUE(SetProfileKey(layer, "exclude-words", "Impressum,Kontakt"));
  EXPECT_TRUE(SetProfileKey(layer, "exclusion-file", "liste.txt"));
  // An unknown key is reported by the return value; a bad value for a known key throws Error
  // instead, as the last two checks show.
  EXPECT_FALSE(SetProfileKey(layer, "zeilenende", "keep"));
  EXPECT_EQ(layer.skip, (SkipParts{.comments = true, .script = true, .style = false}));
  EXPECT_EQ(layer.max, 12u);
  EXPECT_EQ(layer.comment, false);
  EXPECT_EQ(layer.exclude_words, (std::vector<std::string>{"Impressum", "Kontakt"}));
  // No folder is passed here, so the path is taken from the current folder, where a parsed profile
  // would supply its own.
  EXPECT_EQ(layer.exclusion_file, "./liste.txt");
  // An empty list is a value like any other: it replaces the two parts set above and leaves the
  // key set, to no parts at all.
  EXPECT_TRUE(SetProfileKey(layer, "skip", ""));
  EXPECT_EQ(layer.skip, SkipParts{});
  EXPECT_THROW(SetProfileKey(layer, "max", "zwölf"), Error);
  EXPECT_THROW(SetProfileKey(layer, "order", "haeufig"), Error);
}

// A site below a temporary folder that holds no profile itself: each test's
// files, written with the folders they need.
class ProfileLookupTest : public ::testing::Test {
 protected:
  // TempDir::Write creates no folders, so the missing ones are made first. Folders that already
  // exist are no error, which lets several files share one.
  std::string Write(const std::string& name, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir_.File(name)).parent_path());
    return dir_.Write(name, bytes);
  }
  std::string Page(const std::string& name) { return Write(name, "<html></html>\n"); }

  TempDir dir_;
  // The lookup is handed this list and may give out its address, so it has to outlive every
  // lookup; as a fixture member it does.
  WordList user_ = ExclusionList({"und"});
};

TEST_F(ProfileLookupTest, WithoutAFileEveryKeyHasItsDefault) {
  Write("norvane.toml", "root = true\n");
  ProfileLookup lookup({}, true, user_);
  const auto profile = lookup.ForPage(Page("seite.html"));
  EXPECT_EQ(profile->options, RewriteOptions{});
  // With no site words to add, the profile points to the user's list itself, hence the comparison
  // by address and not by content.
  EXPECT_EQ(profile->exclusions.get(), &user_);
}

// Each key is resolved by itself: comment comes from site/blog, max is 7 from site and not 5 from
// the top, and order comes from the top because neither nearer file sets it.
TEST_F(ProfileLookupTest, TheNearestFileThatSetsAKeyGivesIt) {
  Write("norvane.toml", "root = true\nmax = 5\norder = \"frequency\"\n");
  Write("site/norvane.toml", "max = 7\n");
  Write("site/blog/norvane.toml", "comment = false\n");
  ProfileLookup lookup({}, true, user_);
  const auto profile = lookup.ForPage(Page("site/blog/seite.html"));
  EXPECT_EQ(profile->options.max, 7u);
  EXPECT_EQ(profile->options.order, WordOrder::kFrequency);
  EXPECT_FALSE(profile->options.comment);
  // The files that took part are listed nearest first.
  EXPECT_EQ(profile->files, (std::vector<std::string>{dir_.File("site/blog/norvane.toml"),
                                                       dir_.File("site/norvane.toml"), dir_.File("norvane.toml")}));
}

TEST_F(ProfileLookupTest, RootEndsTheSearch) {
  Write("norvane.toml", "root = true\nmax = 5\n");
  Write("site/norvane.toml", "root = true\ncomment = false\n");
  ProfileLookup lookup({}, true, user_);
  const auto profile = lookup.ForPage(Page("site/seite.html"));
  // The file that says root still counts, but nothing above it does: max is the default 0, not the
  // 5 one folder up.
  EXPECT_EQ(profile->options.max, 0u);
  EXPECT_FALSE(profile->options.comment);
}

TEST_F(ProfileLookupTest, TheCommandLineWinsAndNoProfileReadsNoFile) {
  Write("norvane.toml", "root = true\nmax = 5\ncomment = false\n");
  ProfileLayer command_line;
  SetProfileKey(command_line, "max", "9");
  ProfileLookup with_files(command_line, true, user_);
  // Only max is on the command line, so 9 beats the file's 5 while comment = false still comes
  // from the file.
  const auto profile = with_files.ForPage(Page("seite.html"));
  EXPECT_EQ(profile->options.max, 9u);
  EXPECT_FALSE(profile->options.comment);
  // With false as second argument no profile is read: comment falls back to its default, true, and
  // max keeps the command line's 9.
  ProfileLookup without_files(command_line, false, user_);
  const auto plain = without_files.ForPage(dir_.File("seite.html"));
  EXPECT_EQ(plain->options.max, 9u);
  EXPECT_TRUE(plain->options.comment);
  EXPECT_TRUE(plain->files.empty());
}

TEST_F(ProfileLookupTest, SiteWordsJoinTheUserListWhichStaysAsItWas) {
  Write("site/norvane.toml", "root = true\nexclude-words = [\"Impressum\"]\nexclusion-file = \"liste/woerter.txt\"\n");
  // The lines end in CRLF, so a carriage return left on a word would show in the list below. The
  // file's path is relative to site, the folder of the profile that names it.
  Write("site/liste/woerter.txt", "Kontakt\r\nDatenschutz\r\n");
  ProfileLookup lookup({}, true, user_);
  const auto profile = lookup.ForPage(Page("site/seite.html"));
  EXPECT_EQ(profile->exclusions->Words(), (std::vector<std::string>{"Datenschutz", "Impressum", "Kontakt", "und"}));
  // The joined list is a separate one. Adding to the user's list instead would carry one site's
  // words into the pages of another.
  EXPECT_EQ(user_.Words(), (std::vector<std::string>{"und"}));
}

TEST_F(ProfileLookupTest, ExcludePatternsMatchBelowTheProfilesFolder) {
  Write("site/norvane.toml", "root = true\nexclude = [\"archiv/*\", \"*.shtml\"]\n");
  ProfileLookup lookup({}, true, user_);
  const auto profile = lookup.ForPage(Page("site/seite.html"));
  EXPECT_TRUE(profile->Excludes(dir_.File("site/archiv/2019/alt.html")));
  EXPECT_TRUE(profile->Excludes(dir_.File("site/blog/neu.shtml")));
  EXPECT_FALSE(profile->Excludes(dir_.File("site/seite.html")));
  // The patterns hold only below site, so a folder of the same name beside it is not excluded.
  EXPECT_FALSE(profile->Excludes(dir_.File("archiv/seite.html")));
}

// The message names the file as the page was named: from the folder the
// command runs in, however many folders up the file lies.
TEST_F(ProfileLookupTest, AFileIsNamedAsThePageWas) {
  Write("site/norvane.toml", "zeilenende = \"keep\"\n");
  Page("site/sub/seite.html");
  // Each case gives the folder to run in, below the temporary one, the page as typed there, and
  // the expected name. From site/sub the page ../sub/seite.html must give ../norvane.toml, without
  // the detour through sub.
  const struct {
    std::string current_folder;
    std::string page;
    std::string name;
  } cases[] = {
      {"", "site/sub/seite.html", "site/norvane.toml"},
      {"site", "sub/seite.html", "norvane.toml"},
      {"site/sub", "seite.html", "../norvane.toml"},
      {"site/sub", "./seite.html", "../norvane.toml"},
      {"site/sub", "../sub/seite.html", "../norvane.toml"},
  };
  // The current folder belongs to the whole process, so it is put back in every round before the
  // check, and before the temporary folder is removed.
  const std::filesystem::path here = std::filesystem::current_path();
  for (const auto& c : cases) {
    std::filesystem::current_path(dir_.path() + "/" + c.current_folder);
    ProfileLookup lookup({}, true, user_);
    // Stays empty when nothing is thrown, which then fails the comparison.
    std::string message;
    try {
      lookup.ForPage(c.page);
    } catch (const Error& error) {
      message = error.what();
    }
    std::filesystem::current_path(here);
    EXPECT_EQ(message, "Profil " + c.name + ", Zeile 1: unbekannter Schlüssel „zeilenende“") << c.page;
  }
}

// Each folder of a deep tree is looked at once, and a page far below the
// file still finds it, whichever of its pages is looked up first.
TEST_F(ProfileLookupTest, EveryFolderOfADeepTreeFindsTheFileAboveIt) {
  Write("site/norvane.toml", "root = true\nmax = 3\n");
  std::string folder = "site";
  std::vector<std::string> pages;
  for (int level = 0; level < 40; ++level) {
    folder += "/d";
    pages.push_back(Page(folder + "/seite.html"));
  }
  // Deepest first, one lookup has to climb through all 40 folders; the other way round, each page
  // adds one folder to those already seen. The lookup is made anew per round so that nothing
  // remembered from one order helps the other.
  for (const bool deepest_first : {true, false}) {
    ProfileLookup lookup({}, true, user_);
    std::vector<std::string> order = pages;
    if (deepest_first) std::reverse(order.begin(), order.end());
    for (const std::string& page : order) EXPECT_EQ(lookup.ForPage(page)->options.max, 3u) << page;
  }
}

TEST_F(ProfileLookupTest, AnUnreadableProfileNamesItsFile) {
  // Permission bits do not stop root from reading, so the error under test could not occur.
  if (testing::RunningAsRoot()) GTEST_SKIP() << "root reads every file";
  const std::string file = Write("norvane.toml", "root = true\n");
  std::filesystem::permissions(file, std::filesystem::perms::none);
  ProfileLookup lookup({}, true, user_);
  try {
    lookup.ForPage(Page("seite.html"));
    FAIL() << "no error";
  } catch (const Error& error) {
    // Reading fails before any parsing, so the message has no line number. The full path appears
    // because the page was given by its full path.
    EXPECT_EQ(std::string(error.what()), "Profil " + file + " kann nicht gelesen werden");
  }
}

}  // namespace
}  // namespace norvane
