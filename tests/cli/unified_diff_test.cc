// The diff of --diff, applied by the real patch(1) and set beside GNU
// diff's own output for the same two pages.
#include "cli/unified_diff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/keywords/keyword_line.h"
#include "engine/words/collator.h"
#include "engine/words/word_list.h"
#include "tests/support/temp_dir.h"

namespace norvane::cli {
namespace {

using namespace std::string_literals;
using testing::ReadFile;

const std::string kTag = R"(<meta name="keywords" content="">)";

// Lines "Zeile 1" ... "Zeile <count>", each followed by `end`.
std::string Numbered(int from, int to, std::string_view end) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "Zeile " + std::to_string(i) + std::string(end);
  return text;
}

// Makes the new page with the engine's own rewrite, so the diffs cover what it really changes: the
// tag, the comment line and line ends. No words are added to the exclusions.
std::string NewPage(std::string_view old_page) {
  const WordList exclusions(Encoding::kUtf8, Collator::ForLocale("de_DE"));
  return RewriteKeywordLine(old_page, exclusions, "site/p.htm").page;
}

// Returns what std::system gives, which on POSIX is a wait status and not the plain exit code.
// Compare it with 0 only.
int Shell(const std::string& command) { return std::system(command.c_str()); }

struct PageShape {
  const char* name;
  std::string old_page;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const PageShape& shape, std::ostream* out) { *out << shape.name; }

class UnifiedDiffShapeTest : public ::testing::TestWithParam<PageShape> {
 protected:
  testing::TempDir dir_;
};

// patch, run in the site's parent, turns the old page into exactly the new
// one, and the diff is the one GNU diff writes (same hunks, same context).
TEST_P(UnifiedDiffShapeTest, PatchGivesTheRewriteAndTheHunksAreDiffs) {
  const std::string& old_page = GetParam().old_page;
  const std::string new_page = NewPage(old_page);
  const std::string diff = UnifiedDiff("site/p.htm", old_page, new_page);
  // -p1 strips the leading a/ or b/ from the header names, so patch looks for site/p.htm below the
  // directory it runs in.
  std::filesystem::create_directory(dir_.File("site"));
  const std::string page = dir_.Write("site/p.htm", old_page);
  dir_.Write("neu.htm", new_page);
  dir_.Write("norvane.patch", diff);
  // --batch keeps patch from waiting for an answer when it cannot place a hunk.
  ASSERT_EQ(Shell("cd " + dir_.path() + " && patch -p1 --batch --quiet < norvane.patch"), 0) << diff;
  // Compared as a bool so that a failure prints the diff instead of two whole pages.
  EXPECT_TRUE(ReadFile(page) == new_page) << diff;

  // patch has overwritten site/p.htm by now, so GNU diff needs the old page again under another
  // name.
  dir_.Write("alt.htm", old_page);
  // The status is left unchecked because diff returns 1 when the files differ. -a keeps the page
  // with a NUL byte from being treated as binary, and the labels replace file names and times.
  Shell("cd " + dir_.path() +
        " && diff -u -a --label a/site/p.htm --label b/site/p.htm alt.htm neu.htm > gnu.patch");
  EXPECT_EQ(diff, ReadFile(dir_.File("gnu.patch")));
}

// The hunk cases turn on three lines of context on each side of a change. With six unchanged lines
// between the tag and "Mitte" the contexts meet (3 + 3) and one hunk holds both; with seven there
// are two hunks. In a CRLF page a lone LF line is a second change because the rewrite gives it
// CRLF. A page with CR alone has no LF, so patch sees one line. The s suffix keeps the bytes after
// the NUL in the literal.
INSTANTIATE_TEST_SUITE_P(
    Pages, UnifiedDiffShapeTest,
    ::testing::Values(
        PageShape{"CrLfPage", Numbered(1, 4, "\r\n") + kTag + "\r\n" + Numbered(5, 12, "\r\n")},
        PageShape{"LfPageChangesEveryLine", Numbered(1, 4, "\n") + kTag + "\n" + Numbered(5, 12, "\n")},
        PageShape{"CrPageIsOneLineToPatch", Numbered(1, 4, "\r") + kTag + "\r" + Numbered(5, 12, "\r")},
        PageShape{"LastLineWithoutLineEnd", Numbered(1, 2, "\r\n") + kTag + "\r\n" + Numbered(3, 20, "\r\n") + "Ende"},
        PageShape{"LfLineFarBelowTheTag",
                  Numbered(1, 2, "\r\n") + kTag + "\r\n" + Numbered(3, 10, "\r\n") + "Mitte\n" + Numbered(11, 20, "\r\n")},
        PageShape{"LfLineSixLinesBelowTheTagSharesItsHunk",
                  Numbered(1, 4, "\r\n") + kTag + "\r\n" + Numbered(5, 10, "\r\n") + "Mitte\n" + Numbered(11, 20, "\r\n")},
        PageShape{"LfLineSevenLinesBelowTheTagGetsItsOwnHunk",
                  Numbered(1, 4, "\r\n") + kTag + "\r\n" + Numbered(5, 11, "\r\n") + "Mitte\n" + Numbered(12, 20, "\r\n")},
        PageShape{"TagOnTheFirstLine", kTag + "\r\n" + Numbered(1, 9, "\r\n")},
        PageShape{"TagOnTheLastLineWithoutLineEnd", Numbered(1, 9, "\r\n") + kTag},
        PageShape{"TagOverTwoLinesWithAnOldComment",
                  Numbered(1, 4, "\r\n") + "<meta name=\"keywords\"\r\ncontent=\"Alt\">\r\n" +
                      "<!-- Keywords automatisch erzeugt mit Norvane! alt -->\r\n" + Numbered(5, 9, "\r\n")},
        PageShape{"OnlyTheCommentIsNew",
                  Numbered(1, 4, "\r\n") + R"(<meta name="keywords" content="Zeile, ">)" "\r\n" + Numbered(5, 9, "\r\n")},
        PageShape{"OnlyTheCommentIsNewAtTheEnd", Numbered(1, 4, "\r\n") + R"(<meta name="keywords" content="Zeile, ">)" "\r\n"},
        PageShape{"CrEndedLineJoinsTheTag", Numbered(1, 4, "\r\n") + "vorher\r" + kTag + "\r\n" + Numbered(5, 9, "\r\n")},
        PageShape{"LfThenCr", Numbered(1, 4, "\r\n") + "a\n\rb\r\n" + kTag + "\r\n" + Numbered(5, 9, "\r\n")},
        PageShape{"LastLineEndsInCr", Numbered(1, 4, "\r\n") + kTag + "\r\n" + Numbered(5, 9, "\r\n") + "Ende\r"},
        PageShape{"NulAndCtrlZBytes", Numbered(1, 4, "\r\n") + kTag + "\r\nVor\0her\x1A Nach\r\n"s + Numbered(5, 9, "\r\n")}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is wholly empty, without even the two header lines.
TEST(UnifiedDiffTest, EqualPagesGiveNoDiff) {
  const std::string page = NewPage(kTag + "\r\nHaus\r\n");
  EXPECT_EQ(UnifiedDiff("site/p.htm", page, page), "");
}

// The old side counts 2 lines, tag and Haus; the new side counts 3, as the comment line is added.
// That gives -1,2 +1,3. Each line keeps its CR before the LF.
TEST(UnifiedDiffTest, HeadersNameThePageAfterAAndB) {
  const std::string old_page = kTag + "\r\nHaus\r\n";
  EXPECT_EQ(UnifiedDiff("site/p.htm", old_page, NewPage(old_page)),
            "--- a/site/p.htm\n"
            "+++ b/site/p.htm\n"
            "@@ -1,2 +1,3 @@\n"
            "-" + kTag + "\r\n"
            "+<meta name=\"keywords\" content=\"Haus, \">\r\n"
            "+" + CommentLine(Encoding::kWindows1252) + "\r\n"
            " Haus\r\n");
}

class UnifiedDiffNameTest : public ::testing::TestWithParam<std::string> {};

// patch finds the page whatever its name holds.
TEST_P(UnifiedDiffNameTest, PatchFindsThePage) {
  testing::TempDir dir;
  const std::string& name = GetParam();
  std::filesystem::create_directory(dir.File("site"));
  const std::string old_page = kTag + "\r\nHaus\r\n";
  const std::string page = dir.Write("site/" + name, old_page);
  dir.Write("norvane.patch", UnifiedDiff("site/" + name, old_page, NewPage(old_page)));
  // The name is not on the command line, so patch can learn it only from the headers of the diff.
  ASSERT_EQ(Shell("cd " + dir.path() + " && patch -p1 --batch --quiet < norvane.patch"), 0) << name;
  EXPECT_EQ(ReadFile(page), NewPage(old_page)) << name;
}

// A raw line break in a name would split its header line, and tabs, quotes and backslashes need
// care too. The literal of the umlaut name is split because "b" and "e" would otherwise be read as
// part of the hex escape.
INSTANTIATE_TEST_SUITE_P(Names, UnifiedDiffNameTest,
                         ::testing::Values("seite.htm", "mit blank.htm", "tab\there.htm", "zeilen\numbruch.htm",
                                           "an\"f\\hrung.htm", "cr\r.htm", "\xC3\xBC" "ber.htm", " blank vorn.htm"));

}  // namespace
}  // namespace norvane::cli
