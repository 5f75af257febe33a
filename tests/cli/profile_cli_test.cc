// norvane-cli with site profiles: found for each page, overridden by the
// options of the same names, checked before any page is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/cli.h"
#include "engine/keywords/keyword_line.h"
#include "tests/support/temp_dir.h"

namespace norvane::cli {
namespace {

using testing::ReadFile;

// Taken from the engine rather than spelled out, so a new wording of the line does not break the
// expected pages.
const std::string kComment = CommentLine(Encoding::kWindows1252);
// The lines end in LF, so the saved bytes show which setting applied: under "keep" they stay LF,
// without a profile they come out as CRLF.
const std::string kPage = "<head>\n<meta name=\"keywords\" content=\"\">\n</head>\n<body>Haus</body>\n";

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

class ProfileCliTest : public ::testing::Test {
 protected:
  // dir_ is already built when this body runs, so every test begins with a profile at the top of
  // its temporary directory. Profiles in subfolders come on top of it.
  ProfileCliTest() { Write("norvane.toml", "root = true\n"); }

  // Creates the folders a name such as "site/archiv/alt.html" needs. For a bare name the parent is
  // the temporary directory itself, and nothing is created.
  std::string Write(const std::string& name, std::string_view bytes) const {
    std::filesystem::create_directories(std::filesystem::path(dir_.File(name)).parent_path());
    return dir_.Write(name, bytes);
  }

  // Runs the command inside the test process and captures both streams. args is a copy, so the
  // inserted options do not reach the caller.
  CliRun Cli(std::vector<std::string> args) const {
    std::ostringstream out;
    std::ostringstream err;
    // The collator and the ini path are fixed here, so the result does not hang on the locale or
    // settings of the machine.
    const CliContext context{Collator::ForLocale("de_DE"), dir_.File("norvane.ini")};
    args.insert(args.begin(), {"-x", Write("leer.txt", "")});
    const int status = RunCli(args, out, err, context);
    return {status, out.str(), err.str()};
  }

  testing::TempDir dir_;
};

// Both profile settings show in the page: its LF line ends survive and no comment line follows the
// tag.
TEST_F(ProfileCliTest, ThePagesProfileDecidesItsRewriteAndVerboseNamesIt) {
  Write("site/norvane.toml", "line-endings = \"keep\"\ncomment = false\n");
  const std::string page = Write("site/seite.html", kPage);
  const CliRun run = Cli({"-v", page});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(page), "<head>\n<meta name=\"keywords\" content=\"Haus, \">\n</head>\n<body>Haus</body>\n");
  EXPECT_NE(run.err.find("norvane-cli: Profil aus Datei " + dir_.File("site/norvane.toml") + ".\n"),
            std::string::npos)
      << run.err;
}

// The option overrides only its own setting: the first page gets the comment but keeps LF from the
// profile. The second run needs a fresh page, as the first is already rewritten; without the
// profile both the comment and CRLF come back.
TEST_F(ProfileCliTest, AnOptionWinsOverTheProfileAndNoProfileIgnoresIt) {
  Write("site/norvane.toml", "line-endings = \"keep\"\ncomment = false\n");
  const std::string page = Write("site/seite.html", kPage);
  EXPECT_EQ(Cli({"--comment", "true", page}).status, 0);
  EXPECT_EQ(ReadFile(page),
            "<head>\n<meta name=\"keywords\" content=\"Haus, \">\n" + kComment + "\n</head>\n<body>Haus</body>\n");
  const std::string other = Write("site/andere.html", kPage);
  const CliRun plain = Cli({"--no-profile", "-v", other});
  EXPECT_EQ(ReadFile(other), "<head>\r\n<meta name=\"keywords\" content=\"Haus, \">\r\n" + kComment +
                                 "\r\n</head>\r\n<body>Haus</body>\r\n");
  EXPECT_EQ(plain.err.find("Profil"), std::string::npos) << plain.err;
}

// The page with nothing wrong in its folder is named first, so a run that checked profiles page by
// page would have rewritten it before failing.
TEST_F(ProfileCliTest, AWrongProfileStopsTheRunBeforeAnyPage) {
  const std::string first = Write("a/seite.html", kPage);
  Write("b/norvane.toml", "max = 3\n\nzeilenende = \"keep\"\n");
  const std::string second = Write("b/seite.html", kPage);
  const CliRun run = Cli({first, second});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.err, "norvane-cli: Profil " + dir_.File("b/norvane.toml") +
                         ", Zeile 3: unbekannter Schl\xC3\xBCssel \xE2\x80\x9Ezeilenende\xE2\x80\x9C.\n");
  EXPECT_EQ(ReadFile(first), kPage);
  EXPECT_EQ(ReadFile(second), kPage);
}

// Both pages in archiv match the pattern. The one met only by walking the folder is left alone,
// while the one named on the command line is still rewritten.
TEST_F(ProfileCliTest, TheProfilesExcludeLeavesPagesOfItsFoldersAlone) {
  Write("site/norvane.toml", "exclude = [\"archiv/*\"]\n");
  const std::string kept = Write("site/archiv/alt.html", kPage);
  const std::string named = Write("site/archiv/genannt.html", kPage);
  const std::string done = Write("site/neu.html", kPage);
  EXPECT_EQ(Cli({"-r", dir_.File("site"), named}).status, 0);
  EXPECT_EQ(ReadFile(kept), kPage);
  EXPECT_NE(ReadFile(named), kPage);
  EXPECT_NE(ReadFile(done), kPage);
}

// The profile's lower-case "haus" also covers "Haus", so nothing is listed under the first
// heading. The page one folder up still lists the word, although both go through the same run.
TEST_F(ProfileCliTest, TheSitesWordsAreExcludedOnItsPagesOnly) {
  Write("site/norvane.toml", "exclude-words = [\"haus\"]\n");
  const std::string inside = Write("site/seite.html", kPage);
  const std::string outside = Write("seite.html", kPage);
  const CliRun run = Cli({"--scan", inside, outside});
  EXPECT_EQ(run.out, "==> " + inside + " <==\n\n==> " + outside + " <==\nHaus\n");
}

TEST_F(ProfileCliTest, AMissingTagIsInsertedAndADryRunShowsNoCommentWhenThereIsNone) {
  const std::string page = Write("seite.html", "<html><head><title>Titel</title></head></html>\n");
  const CliRun run = Cli({"-n", "--missing-tag", "insert", "--comment=false", page});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "<meta name=\"keywords\" content=\"Titel, \">\n");
}

// The page is never written: the bad value has to be reported before a page is looked for. Only
// the first line of the error output is compared, so text may follow it.
TEST_F(ProfileCliTest, AWrongOptionValueIsAUsageError) {
  const CliRun run = Cli({"--order", "haeufig", dir_.File("seite.html")});
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "norvane-cli: Ung\xC3\xBCltiger Wert f\xC3\xBCr \xE2\x80\x9E--order\xE2\x80\x9C: "
            "\xE2\x80\x9Ehaeufig\xE2\x80\x9C.");
}

}  // namespace
}  // namespace norvane::cli
