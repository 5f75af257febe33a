/*
 * Runs page rewrites under varied options and compares the results byte for byte with the page
 * wanted. A table row passes through three tests: RewriteKeywordLine in memory,
 * DescribeKeywordRewrite for its changed flag, and UpdateKeywordLine on a file in a temporary
 * directory. All three take their expectation from the same string, so the result in memory, the
 * prediction and the saved file cannot drift apart unnoticed. Two plain tests after the table
 * cover what a row cannot express: a thrown error and the reported word lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/error.h"
#include "engine/keywords/keyword_line.h"
#include "engine/update/update_batch.h"
#include "tests/support/temp_dir.h"
#include "tests/support/word_lists.h"

namespace norvane {
namespace {

using testing::ExclusionList;

// Holds no line end of its own; the rows add the one they expect around it, or none where the page
// ends with this line.
const std::string kComment = CommentLine(Encoding::kWindows1252);
// Stops inside the open content value, so a row must go on with the keywords and close it with a
// quote and a greater-than sign.
const std::string kTag = "<meta name=\"keywords\" content=\"";

struct OptionsCase {
  const char* name;
  RewriteOptions options;
  std::string page;
  // Serves all three tests; the changed flag is not stored but follows from comparing this with
  // the page.
  std::string expected;
  // Empty unless a row gives it, so rows without exclusions can leave it out.
  std::vector<std::string> exclusions = {};
};

// GoogleTest finds this by argument lookup when it prints a parameter. The suite below passes no
// name generator, so its tests are numbered and this is what shows which row failed.
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class RewriteOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(RewriteOptionsTest, WritesWhatTheOptionsAskFor) {
  const OptionsCase& c = GetParam();
  EXPECT_EQ(RewriteKeywordLine(c.page, ExclusionList(c.exclusions), "seite.html", {}, c.options).page, c.expected);
}

TEST_P(RewriteOptionsTest, TellsWhetherThePageChangesWithoutWritingIt) {
  const OptionsCase& c = GetParam();
  EXPECT_EQ(DescribeKeywordRewrite(c.page, ExclusionList(c.exclusions), "seite.html", false, {}, c.options).changed,
            c.expected != c.page);
}

TEST_P(RewriteOptionsTest, SavesTheSameBytesIntoThePage) {
  const OptionsCase& c = GetParam();
  const testing::TempDir dir;
  const std::string path = dir.Write("seite.html", c.page);
  // Works on the file in place, so the same path is read back afterwards and compared with the
  // result expected in memory.
  UpdateKeywordLine(path, ExclusionList(c.exclusions), {}, c.options);
  EXPECT_EQ(testing::ReadFile(path), c.expected);
}

// Each constant sets just the options it is about and leaves the others at their defaults. The
// rows show those defaults: line ends become CR LF, the comment line is written, and existing
// keywords stay in front.
constexpr RewriteOptions kKeep{.line_endings = LineEndings::kKeep};
constexpr RewriteOptions kRegenerate{.existing = ExistingKeywords::kRegenerate};
constexpr RewriteOptions kFrequency{.order = WordOrder::kFrequency};
constexpr RewriteOptions kNoComment{.comment = false};
constexpr RewriteOptions kInsert{.missing_tag = MissingTag::kInsert};
constexpr RewriteOptions kKeepInsert{.line_endings = LineEndings::kKeep, .missing_tag = MissingTag::kInsert};

// In KeptMixedLineEnds the keywords line ends in a lone CR, so the comment line gets a CR too,
// while the other line ends stay. Limits count existing keywords first: with max 3, Alt and Eins
// leave room for Baum but not for Haus or Zelt. Frequency sorts the new words alone: after the
// existing Zelt and Alt comes Haus, found twice, then Baum, found once. Rows with umlauts hold
// windows-1252 bytes, and the literal is split after \xDC because the b of "bung" would otherwise
// be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Pages, RewriteOptionsTest,
    ::testing::Values(
        OptionsCase{"KeptLfLineEnds", kKeep, "<html>\n" + kTag + "\">\n<body>Haus</body>\n",
                    "<html>\n" + kTag + "Haus, \">\n" + kComment + "\n<body>Haus</body>\n"},
        OptionsCase{"KeptMixedLineEndsTheWrittenLinesTakeTheKeywordsLines", kKeep,
                    "Kopf\r\n" + kTag + "\">\rHaus\nEnde\r\n",
                    "Kopf\r\n" + kTag + "Ende, Haus, Kopf, \">\r" + kComment + "\rHaus\nEnde\r\n"},
        OptionsCase{"KeptMissingLineEndAtTheEnd", kKeep, kTag + "\">\nHaus",
                    kTag + "Haus, \">\n" + kComment + "\nHaus"},
        OptionsCase{"KeptKeywordsLineAtTheEndTakesThePagesFirstLineEnd", kKeep, "Haus\n" + kTag + "\">",
                    "Haus\n" + kTag + "Haus, \">\n" + kComment},
        OptionsCase{"KeptOneLinePageGetsCrLfBetweenTheLinesWritten", kKeep, kTag + "\"> Haus",
                    kTag + "Haus, \"> Haus\r\n" + kComment},
        OptionsCase{"KeptOldCommentReplaced", kKeep, kTag + "\">\n" + kComment + "\nHaus\n",
                    kTag + "Haus, \">\n" + kComment + "\nHaus\n"},
        OptionsCase{"RegenerateDropsTheOldKeywords", kRegenerate, kTag + "Alt, Haus\">\nHaus Neu\n",
                    kTag + "Haus, Neu, \">\r\n" + kComment + "\r\nHaus Neu\r\n"},
        OptionsCase{"RegenerateAppliesTheExclusionsToAll", kRegenerate, kTag + "Alt, Haus\">\nHaus Neu\n",
                    kTag + "Neu, \">\r\n" + kComment + "\r\nHaus Neu\r\n", {"haus"}},
        OptionsCase{"ExclusionsLeaveExistingKeywordsByDefault", {}, kTag + "Alt, Haus\">\nHaus Neu\n",
                    kTag + "Alt, Haus, Neu, \">\r\n" + kComment + "\r\nHaus Neu\r\n", {"haus"}},
        OptionsCase{"FrequencyMostFirstTiesInCollationOrder", kFrequency,
                    kTag + "\">\nZelt Birne Haus Zelt Apfel HAUS Zelt haus\n",
                    kTag + "Zelt, Haus, Apfel, Birne, \">\r\n" + kComment +
                        "\r\nZelt Birne Haus Zelt Apfel HAUS Zelt haus\r\n"},
        OptionsCase{"FrequencyAfterTheExistingKeywords", kFrequency, kTag + "Zelt, Alt\">\nBaum Zelt Zelt Haus Haus\n",
                    kTag + "Zelt, Alt, Haus, Baum, \">\r\n" + kComment + "\r\nBaum Zelt Zelt Haus Haus\r\n"},
        OptionsCase{"MaxCountsTheExistingKeywordsFirst", {.max = 3}, kTag + "Alt, Eins\">\nBaum Haus Zelt\n",
                    kTag + "Alt, Eins, Baum, \">\r\n" + kComment + "\r\nBaum Haus Zelt\r\n"},
        OptionsCase{"MaxBelowTheExistingKeywords", {.max = 1}, kTag + "Alt, Eins\">\nBaum\n",
                    kTag + "Alt, \">\r\n" + kComment + "\r\nBaum\r\n"},
        OptionsCase{"MaxOfTheMostFrequent", {.order = WordOrder::kFrequency, .max = 2},
                    kTag + "\">\nBaum Haus Haus Zelt Zelt Zelt\n",
                    kTag + "Zelt, Haus, \">\r\n" + kComment + "\r\nBaum Haus Haus Zelt Zelt Zelt\r\n"},
        OptionsCase{"NoCommentLine", kNoComment, kTag + "\">\nHaus\n", kTag + "Haus, \">\r\nHaus\r\n"},
        OptionsCase{"NoCommentRemovesAnOldOne", kNoComment, kTag + "\">\r\n" + kComment + "\r\nHaus\r\n",
                    kTag + "Haus, \">\r\nHaus\r\n"},
        OptionsCase{"NoCommentKeptLineEndAtTheEnd", {.line_endings = LineEndings::kKeep, .comment = false},
                    "Haus\n" + kTag + "\">", "Haus\n" + kTag + "Haus, \">"},
        OptionsCase{"InsertedOnALineOfItsOwnAfterHead", kInsert,
                    "<html>\n<head>\n<title>Titel</title>\n</head>\n<body>Haus</body>\n",
                    "<html>\r\n<head>\r\n" + kTag + "Haus, Titel, \">\r\n" + kComment +
                        "\r\n<title>Titel</title>\r\n</head>\r\n<body>Haus</body>\r\n"},
        OptionsCase{"InsertedInTheMiddleOfTheHeadLine", kKeepInsert,
                    "<html><HEAD lang=\"de\"><title>Titel</title></head><body> Haus</body>\n",
                    "<html><HEAD lang=\"de\">\n" + kTag + "Haus, Titel, \">\n" + kComment +
                        "\n<title>Titel</title></head><body> Haus</body>\n"},
        OptionsCase{"InsertedAfterHeadNotHeader", kKeepInsert, "<header>Kopf</header>\r\n<head>\r\nHaus\r\n",
                    "<header>Kopf</header>\r\n<head>\r\n" + kTag + "Haus, Kopf, \">\r\n" + kComment + "\r\nHaus\r\n"},
        OptionsCase{"InsertLeavesAPageWithTagAsItWouldBe", kInsert, kTag + "\">\nHaus\n",
                    kTag + "Haus, \">\r\n" + kComment + "\r\nHaus\r\n"},
        OptionsCase{"WordRulesReachTheTag",
                    {.words = {.capitals = Capitals::kUnicode, .entities = Entities::kDecode, .skip = {.script = true}}},
                    kTag + "\">\n\xC4rzte &Uuml;bung <script>Math</script>\n",
                    kTag + "\xC4rzte, \xDC" "bung, \">\r\n" + kComment + "\r\n\xC4rzte &Uuml;bung <script>Math</script>\r\n"}));

// Plain tests may share the fixture's name, since the table's tests are registered under the
// prefix Pages and so form a suite of their own.
TEST(RewriteOptionsTest, InsertFailsAsBeforeWithoutHead) {
  try {
    RewriteKeywordLine("<body>Haus</body>\n", ExclusionList(), "seite.html", {}, kInsert);
    // FAIL records the failure and returns, so it never reaches the handler below.
    FAIL() << "no error";
  } catch (const Error& error) {
    // Compared with the message of the error a page without a keywords line gives, not with a
    // literal, so the wording can change in one place.
    EXPECT_STREQ(error.what(), NoKeywordsLine().what());
  }
}

// With room for two words, Alt takes the first place and Baum the second. Haus and Zelt are on the
// page but must be missing from added_words, which lists what was written and not what was found.
TEST(RewriteOptionsTest, ReportsTheWordsWrittenUnderALimit) {
  const KeywordRewrite rewrite =
      RewriteKeywordLine(kTag + "Alt\">\nBaum Haus Zelt\n", ExclusionList(), "seite.html", {}, {.max = 2});
  EXPECT_EQ(rewrite.existing_keywords, (std::vector<std::string>{"Alt"}));
  EXPECT_EQ(rewrite.added_words, (std::vector<std::string>{"Baum"}));
}

}  // namespace
}  // namespace norvane
