/*
 * Pins down, byte for byte, how the keywords tag of a page is rewritten: existing keywords first,
 * new words of the page after them in sorted order, Norvane's comment on the line below and CR LF
 * as line end. A table of pages and expected results feeds three parameterised tests, which send
 * the same rows through the rewrite in memory, the update of a file and the dry run, so that the
 * three paths cannot drift apart. The plain tests after the table cover what a row cannot show:
 * thread counts, repeated runs, very long words, exclusions, encodings and the error for a page
 * without the tag.
 */
#include "engine/keywords/keyword_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/update/update_batch.h"
#include "tests/support/errors.h"
#include "tests/support/temp_dir.h"
#include "tests/support/word_lists.h"

namespace norvane {
namespace {

using namespace std::string_literals;

// The pages in the table carry no byte order mark and expect the Windows-1252 form of the comment,
// in which the ü is the single byte FC; pages of pure ASCII expect it too. The string has no line
// end of its own, so the expected pages add CR LF after it.
const std::string kComment = CommentLine(Encoding::kWindows1252);

using testing::ExclusionList;

// Keeps just the page of the result, for tests that compare whole pages; a test that needs the
// keywords, the encoding or the changed flag calls RewriteKeywordLine itself. With the second
// argument left out, no exclusions are passed on. A page without a keywords tag makes the call
// throw, which the last test relies on.
std::string Rewrite(std::string_view page, std::vector<std::string> exclusions = {}) {
  return RewriteKeywordLine(page, ExclusionList(std::move(exclusions)), "seite.html").page;
}

// One row of the table. Where expected equals page, the row stands for a page that must not be
// saved, and the file test derives its status from that.
struct RewriteCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits and underscores, as gtest demands.
  const char* name;
  // A std::string and not a C string because some pages contain NUL bytes. Those rows use literals
  // with the s suffix, as a plain literal would be cut at its first NUL when converted.
  std::string page;
  // The whole page after the rewrite, including the comment line and the CR LF added to a last
  // line that had no line end.
  std::string expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RewriteCase. Without it a failure would dump the raw bytes of the struct instead of the row's
// name.
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

// The tests made from the table run as Pages/RewriteKeywordLineTest. The plain tests further down
// use the same suite name without that prefix; they form a suite of their own, do not derive from
// this class and have no GetParam.
class RewriteKeywordLineTest : public ::testing::TestWithParam<RewriteCase> {};

// Comparing the whole page also catches a change outside the tag. In
// ExistingKeywordsStayInFrontWithBlanksDropped the value "HTML, Web Design" is split at the comma
// and loses its inner blank, giving HTML and WebDesign; then come Apfel and Zebra, sorted although
// Zebra stands first in the text. A value that is not empty ends with a comma and a blank. Read
// again, that tail adds no empty keyword, whereas the gap in "a,,b" is kept and written as "a, ,
// b".
TEST_P(RewriteKeywordLineTest, WritesTheKeywordsLine) { EXPECT_EQ(Rewrite(GetParam().page), GetParam().expected); }

// The page streamed into its file comes out as the rewrite in memory, and a
// page that comes out as it was is not saved at all.
TEST_P(RewriteKeywordLineTest, SavesTheSameBytesIntoThePage) {
  // Within norvane, testing means norvane::testing, so this is the support class and not gtest's
  // function of the same name. gtest's own names need the leading colons here.
  const testing::TempDir dir;
  const std::string path = dir.Write("seite.html", GetParam().page);
  // Works on the file in place and returns just what became of it, so the content has to be read
  // back afterwards.
  const PageUpdate update = UpdateKeywordLine(path, ExclusionList());
  EXPECT_EQ(testing::ReadFile(path), GetParam().expected);
  // Equal strings in the row mean kUnchanged, as in OwnCommentBelowIsReplacedOlderOnesStay, where
  // the comment to be written is already there. A single LF that becomes CR LF is enough for
  // kRewritten, as in UnchangedButForOneLfAtTheEnd.
  EXPECT_EQ(update, GetParam().expected == GetParam().page ? PageUpdate::kUnchanged : PageUpdate::kRewritten);
}

// The dry run's lines are the rewrite's, and it tells a page that would
// change from one that would not without building the new page: on the page
// and on its rewritten form, which a second run leaves as it is.
TEST_P(RewriteKeywordLineTest, DescribesTheRewriteWithoutBuildingThePage) {
  // The braces copy both strings into a list that lives as long as the loop, so the reference
  // stays valid in each round.
  for (const std::string& page : {GetParam().page, GetParam().expected}) {
    const KeywordRewrite rewrite = RewriteKeywordLine(page, ExclusionList(), "seite.html");
    // Has to get the same page and exclusions as the rewrite above, because the checks below
    // compare the two results field by field.
    const KeywordRewrite described = DescribeKeywordRewrite(page, ExclusionList(), "seite.html", true);
    // An empty page is the dry run's normal result, even for a page that would change. Callers
    // have to look at changed and must not write this page to a file.
    EXPECT_TRUE(described.page.empty());
    EXPECT_EQ(described.keyword_line, rewrite.keyword_line);
    EXPECT_EQ(described.comment_line, rewrite.comment_line);
    EXPECT_EQ(described.existing_keywords, rewrite.existing_keywords);
    EXPECT_EQ(described.added_words, rewrite.added_words);
    // Whether a change is due is worked out from the rewritten page and not fixed per round, so
    // one check serves both the original and the rewritten form. PrintToString escapes NUL, CR and
    // LF, which plain output would hide.
    EXPECT_EQ(described.changed, rewrite.page != page) << ::testing::PrintToString(page);
    // The full rewrite sets the flag by the same measure: true exactly when its page differs from
    // the input in at least one byte.
    EXPECT_EQ(rewrite.changed, rewrite.page != page);
  }
}

// Where a tag lacks its closing bracket, the rows settle where it ends: before the next tag on its
// line, or else with the line, so that following markup is not swallowed. The tag is built anew
// from the keywords, so attributes such as lang are not carried over. Text after the tag stays on
// its line unless it opens markup that runs on past the line; then it moves below the comment,
// which would otherwise land inside that markup. For the same reason a marker inside a comment, a
// script, a title or a quoted value does not count as the tag.
INSTANTIATE_TEST_SUITE_P(
    Pages, RewriteKeywordLineTest,
    ::testing::Values(
        RewriteCase{"NewWordsFillAnEmptyValue",
                    "<html>\r\n<meta name=\"keywords\" content=\"\">\r\n<body>Haus T\xFCr</body>\r\n",
                    "<html>\r\n<meta name=\"keywords\" content=\"Haus, T\xFCr, \">\r\n" + kComment +
                        "\r\n<body>Haus T\xFCr</body>\r\n"},
        RewriteCase{"ExistingKeywordsStayInFrontWithBlanksDropped",
                    "<meta name=\"keywords\" content=\"HTML, Web Design\">\nZebra Apfel\n",
                    "<meta name=\"keywords\" content=\"HTML, WebDesign, Apfel, Zebra, \">\r\n" + kComment +
                        "\r\nZebra Apfel\r\n"},
        RewriteCase{"OwnSeparatorAfterTheLastKeywordAddsNothing",
                    "<meta name=\"keywords\" content=\"A, B, \">\n",
                    "<meta name=\"keywords\" content=\"A, B, \">\r\n" + kComment + "\r\n"},
        RewriteCase{"EmptyKeywordBetweenCommasIsKept",
                    "<meta name=\"keywords\" content=\"a,,b\">\nNeu\n",
                    "<meta name=\"keywords\" content=\"a, , b, Neu, \">\r\n" + kComment + "\r\nNeu\r\n"},
        RewriteCase{"OnlyTheLastMarkerLineIsRewritten",
                    "<meta name=\"keywords\" content=\"eins\">\n<meta name=\"keywords\" content=\"zwei\">\n",
                    "<meta name=\"keywords\" content=\"eins\">\r\n<meta name=\"keywords\" content=\"zwei, \">\r\n" +
                        kComment + "\r\n"},
        RewriteCase{"LineEndsBecomeCrLfAndTheLastLineGetsOne",
                    "a\rb\n<meta name=\"keywords\" content=\"\">\r\n\nc",
                    "a\r\nb\r\n<meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\n\r\nc\r\n"},
        RewriteCase{"TextAroundTheTagStaysOnItsLine",
                    "<head><meta name=\"keywords\" content=\"x\"><title>Titel</title>\n",
                    "<head><meta name=\"keywords\" content=\"x, Titel, \"><title>Titel</title>\r\n" + kComment +
                        "\r\n"},
        RewriteCase{"SelfClosingTagStaysSelfClosing",
                    "<meta name=\"keywords\" content=\"x\" />\nNeu\n",
                    "<meta name=\"keywords\" content=\"x, Neu, \" />\r\n" + kComment + "\r\nNeu\r\n"},
        RewriteCase{"ValueOverSeveralLinesBecomesOneLine",
                    "<meta name=\"keywords\" content=\"a,\r\n  b,\r\n  c\"> rest\r\nNeu\r\n",
                    "<meta name=\"keywords\" content=\"a, b, c, Neu, \"> rest\r\n" + kComment + "\r\nNeu\r\n"},
        RewriteCase{"UnterminatedValueReadsToTheEndOfItsLine",
                    "<meta name=\"keywords\" content=\"a, b\n<p>Neu</p>\n",
                    "<meta name=\"keywords\" content=\"a, b, Neu, \">\r\n" + kComment + "\r\n<p>Neu</p>\r\n"},
        RewriteCase{"ContentAttributeInAnyCaseWithSingleQuotes",
                    "<meta name=\"keywords\" CONTENT = 'x, \"y\"'>\n",
                    "<meta name=\"keywords\" content=\"x, &quot;y&quot;, \">\r\n" + kComment + "\r\n"},
        RewriteCase{"ContentBeforeTheMarkerIsNotTheKeywords",
                    "<meta name=\"description\" content=\"Beschreibung\"><meta name=\"keywords\">\n",
                    "<meta name=\"description\" content=\"Beschreibung\"><meta name=\"keywords\" content=\"\">\r\n" +
                        kComment + "\r\n"},
        RewriteCase{"OtherAttributesDoNotCountAsContent",
                    "<meta name=\"keywords\" data-content=\"nein\" lang=\"a>b\" content=\"ja\">\n",
                    "<meta name=\"keywords\" content=\"ja, \">\r\n" + kComment + "\r\n"},
        RewriteCase{"TagWithoutCloserSwallowsNoFollowingMarkup",
                    "<meta name=\"keywords\" content=\"x\"\n<p>Text</p>\n",
                    "<meta name=\"keywords\" content=\"x, Text, \">\r\n" + kComment + "\r\n<p>Text</p>\r\n"},
        RewriteCase{"TagWithoutValueOrCloserEndsBeforeTheNextTag",
                    "<meta name=\"keywords\"<title>Titel</title>\r\n<body>Haus</body>\r\n",
                    "<meta name=\"keywords\" content=\"Haus, Titel, \"><title>Titel</title>\r\n" + kComment +
                        "\r\n<body>Haus</body>\r\n"},
        RewriteCase{"ContentAfterOtherMarkupIsNotTheTags",
                    "<meta name=\"keywords\" <b>Fett</b> content=\"Alt\">\n",
                    "<meta name=\"keywords\" content=\"Alt, Fett, \"><b>Fett</b> content=\"Alt\">\r\n" + kComment +
                        "\r\n"},
        RewriteCase{"ClosedValueThenTagBeforeAnyCloser",
                    "<meta name=\"keywords\" content=\"Alt\"<link rel=\"x\">\nNeu\n",
                    "<meta name=\"keywords\" content=\"Alt, Neu, \"><link rel=\"x\">\r\n" + kComment + "\r\nNeu\r\n"},
        RewriteCase{"UnclosedValueLeavesTheFollowingLinesAlone",
                    "<meta name=\"keywords\" content=\"Alt, Berg\n<title>Titel</title>\n<link rel=\"x\">\n",
                    "<meta name=\"keywords\" content=\"Alt, Berg, Titel, \">\r\n" + kComment +
                        "\r\n<title>Titel</title>\r\n<link rel=\"x\">\r\n"},
        RewriteCase{"UnclosedValueEndsAtATagOnItsLine",
                    "<meta name=\"keywords\" content=\"Alt, Berg <title>Titel</title>\n",
                    "<meta name=\"keywords\" content=\"Alt, Berg, Titel, \"><title>Titel</title>\r\n" + kComment +
                        "\r\n"},
        RewriteCase{"UnclosedValueAtTheEndOfThePage",
                    "<meta name=\"keywords\" content=\"Alt, Berg\nText Ende",
                    "<meta name=\"keywords\" content=\"Alt, Berg, \">\r\n" + kComment + "\r\nText Ende\r\n"},
        RewriteCase{"UnclosedOtherValueEndsAtTheNextTag",
                    "<meta name=\"keywords\" lang=\"de <b>Fett</b>\n",
                    "<meta name=\"keywords\" content=\"Fett, \"><b>Fett</b>\r\n" + kComment + "\r\n"},
        RewriteCase{"TagWithoutCloserOrTagEndsWithItsLine",
                    "<meta name=\"keywords\"\nText Seite\n",
                    "<meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\nText Seite\r\n"},
        RewriteCase{"TagWithoutCloserEndsWithTheLineOfItsValue",
                    "<meta name=\"keywords\" content=\"a,\n b\"\n<p>Neu</p>\n",
                    "<meta name=\"keywords\" content=\"a, b, Neu, \">\r\n" + kComment + "\r\n<p>Neu</p>\r\n"},
        RewriteCase{"AttributesOnTheNextLineCountUpToTheCloser",
                    "<meta name=\"keywords\"\n  content=\"Alt\">\nNeu\n",
                    "<meta name=\"keywords\" content=\"Alt, Neu, \">\r\n" + kComment + "\r\nNeu\r\n"},
        RewriteCase{"NewWordEqualToAnExistingKeywordIsNotRepeated",
                    "<meta name=\"keywords\" content=\"haus, haus\">\nHaus Dach\n",
                    "<meta name=\"keywords\" content=\"haus, haus, Dach, \">\r\n" + kComment + "\r\nHaus Dach\r\n"},
        RewriteCase{"OwnCommentBelowIsReplacedOlderOnesStay",
                    "<meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\nx\r\n" + kComment + "\r\n",
                    "<meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\nx\r\n" + kComment + "\r\n"},
        RewriteCase{"NulAndCtrlZBytesAreCarriedThrough",
                    "<meta name=\"keywords\" content=\"\">\nVor\0her\x1A Nach\n"s,
                    "<meta name=\"keywords\" content=\"Vor\0her, \">\r\n"s + kComment + "\r\nVor\0her\x1A Nach\r\n"s},
        RewriteCase{"NulBytesAroundTheTag",
                    "\0\r\n\0<meta name=\"keywords\" content=\"x\0y\">\0\n"s,
                    "\0\r\n\0<meta name=\"keywords\" content=\"x\0y, \">\0\r\n"s + kComment + "\r\n"},
        RewriteCase{"NoLineEndAtTheEnd",
                    "<meta name=\"keywords\" content=\"\">\r\nHaus",
                    "<meta name=\"keywords\" content=\"Haus, \">\r\n" + kComment + "\r\nHaus\r\n"},
        RewriteCase{"CrOnlyLineEnds",
                    "a\r<meta name=\"keywords\" content=\"\">\rHaus\r\r",
                    "a\r\n<meta name=\"keywords\" content=\"Haus, \">\r\n" + kComment + "\r\nHaus\r\n\r\n"},
        RewriteCase{"MixedLineEndsAfterTheTag",
                    "<meta name=\"keywords\" content=\"\">\nX\r\rY\n\r\nZ",
                    "<meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\nX\r\n\r\nY\r\n\r\nZ\r\n"},
        RewriteCase{"ValueOverCrOnlyLines",
                    "<meta name=\"keywords\" content=\"a,\r b\">\rNeu",
                    "<meta name=\"keywords\" content=\"a, b, Neu, \">\r\n" + kComment + "\r\nNeu\r\n"},
        RewriteCase{"MarkerOnTheLastLine",
                    "<p>Haus</p>\n<meta name=\"keywords\" content=\"\">",
                    "<p>Haus</p>\r\n<meta name=\"keywords\" content=\"Haus, \">\r\n" + kComment + "\r\n"},
        RewriteCase{"OnlyTheMarker",
                    "<meta name=\"keywords\"",
                    "<meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\n"},
        RewriteCase{"OwnCommentAsTheLastLineWithoutLineEnd",
                    "<meta name=\"keywords\" content=\"\">\r\n" + kComment,
                    "<meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\n"},
        RewriteCase{"OwnCommentBelowALineEndingInLf",
                    "<meta name=\"keywords\" content=\"\">\n" + kComment + "\r\nx\r\n",
                    "<meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\nx\r\n"},
        RewriteCase{"UnchangedButForOneLfAtTheStart",
                    "<html>\n<meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\n",
                    "<html>\r\n<meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\n"},
        RewriteCase{"UnchangedButForOneLfAtTheEnd",
                    "<meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\nx\r\ny\n",
                    "<meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\nx\r\ny\r\n"},
        // Only a marker where a browser sees a tag is the keywords tag.
        RewriteCase{"MarkerInACommentIsNotTheTag",
                    "<meta name=\"keywords\" content=\"Alt\">\n<!--\n<meta name=\"keywords\" content=\"\">\nalte "
                    "Navigation\n-->\n",
                    "<meta name=\"keywords\" content=\"Alt, Navigation, \">\r\n" + kComment +
                        "\r\n<!--\r\n<meta name=\"keywords\" content=\"\">\r\nalte Navigation\r\n-->\r\n"},
        RewriteCase{"MarkerInAnotherTagIsNotTheTag",
                    "<meta name=\"keywords\" content=\"\">\n<a title='<meta name=\"keywords\" content=\"\">'>Haus</a>\n",
                    "<meta name=\"keywords\" content=\"Haus, \">\r\n" + kComment +
                        "\r\n<a title='<meta name=\"keywords\" content=\"\">'>Haus</a>\r\n"},
        RewriteCase{"MarkerInTitleOrScriptIsNotTheTag",
                    "<meta name=\"keywords\" content=\"\">\n<title><meta name=\"keywords\"></title>\n"
                    "<script><!--<script></script><meta name=\"keywords\"></script>\n",
                    "<meta name=\"keywords\" content=\"\">\r\n" + kComment +
                        "\r\n<title><meta name=\"keywords\"></title>\r\n"
                        "<script><!--<script></script><meta name=\"keywords\"></script>\r\n"},
        RewriteCase{"MarkerAfterAClosedCommentIsTheTag",
                    "<!-- Kopf --><!--><meta name=\"keywords\" content=\"x\">\n",
                    "<!-- Kopf --><!--><meta name=\"keywords\" content=\"x, \">\r\n" + kComment + "\r\n"},
        RewriteCase{"MarkerInNoscriptIsTheTag",
                    "<noscript><meta name=\"keywords\" content=\"x\"></noscript>\n",
                    "<noscript><meta name=\"keywords\" content=\"x, \"></noscript>\r\n" + kComment + "\r\n"},
        RewriteCase{"FirstTagOnTheLineAfterAMarkerInAComment",
                    "<!-- <meta name=\"keywords\"> --><meta name=\"keywords\" content=\"a\"><meta name=\"keywords\" "
                    "content=\"b\">\n",
                    "<!-- <meta name=\"keywords\"> --><meta name=\"keywords\" content=\"a, \"><meta name=\"keywords\" "
                    "content=\"b\">\r\n" +
                        kComment + "\r\n"},
        // The comment line goes where it stays a comment.
        RewriteCase{"TagOpenedAfterTheTagMovesBelowTheComment",
                    "<meta name=\"keywords\" content=\"\"><link rel=\"stylesheet\"\n href=\"stil.css\">\n",
                    "<meta name=\"keywords\" content=\"\">\r\n" + kComment +
                        "\r\n<link rel=\"stylesheet\"\r\n href=\"stil.css\">\r\n"},
        RewriteCase{"CommentOpenedAfterTheTagMovesBelowTheComment",
                    "<head><meta name=\"keywords\" content=\"\"> <!-- Kopf\n-->\n",
                    "<head><meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\n <!-- Kopf\r\n-->\r\n"},
        RewriteCase{"TitleOpenedAfterTheTagMovesBelowTheComment",
                    "<meta name=\"keywords\" content=\"\"><title>Die\nSeite</title>\n",
                    "<meta name=\"keywords\" content=\"Die, Seite, \">\r\n" + kComment +
                        "\r\n<title>Die\r\nSeite</title>\r\n"},
        RewriteCase{"ValueOpenedAfterTheTagMovesBelowTheComment",
                    "<meta name=\"keywords\" content=\"\"><a title=\"Eins\nZwei\">Drei</a>\r\n",
                    "<meta name=\"keywords\" content=\"Drei, \">\r\n" + kComment +
                        "\r\n<a title=\"Eins\r\nZwei\">Drei</a>\r\n"},
        RewriteCase{"ScriptOpenedAtTheEndOfThePageMovesBelowTheComment",
                    "<meta name=\"keywords\" content=\"\"><script>",
                    "<meta name=\"keywords\" content=\"\">\r\n" + kComment + "\r\n<script>\r\n"},
        RewriteCase{"MarkupAfterAnUnclosedValueMovesBelowTheComment",
                    "<meta name=\"keywords\" content=\"Alt <title>Titel\n</title>\n",
                    "<meta name=\"keywords\" content=\"Alt, Titel, \">\r\n" + kComment +
                        "\r\n<title>Titel\r\n</title>\r\n"},
        RewriteCase{"MarkupClosedOnTheLineStaysOnIt",
                    "<meta name=\"keywords\" content=\"\"><script>a<b</script><!-- c --> 1 < 2\n",
                    "<meta name=\"keywords\" content=\"\"><script>a<b</script><!-- c --> 1 < 2\r\n" + kComment +
                        "\r\n"},
        // A quoted value ends at its closing quote.
        RewriteCase{"OneLineValueWithMarkupIsAValue",
                    "<meta name=\"keywords\" content=\"C++, <html>, Tags\">\n",
                    "<meta name=\"keywords\" content=\"C++, <html>, Tags, \">\r\n" + kComment + "\r\n"},
        RewriteCase{"OneLineValueWithGreaterThanIsAValue",
                    "<meta name=\"keywords\" content='Pfeil -> rechts, a<b'>\n",
                    "<meta name=\"keywords\" content=\"Pfeil->rechts, a<b, \">\r\n" + kComment + "\r\n"},
        RewriteCase{"OtherOneLineValueWithMarkupIsAValue",
                    "<meta name=\"keywords\" lang=\"<de>\" content=\"x\">\n",
                    "<meta name=\"keywords\" content=\"x, \">\r\n" + kComment + "\r\n"},
        RewriteCase{"ValueOverLinesWithGreaterThanIsAValue",
                    "<meta name=\"keywords\" content=\"a,\n b > c\">\n",
                    "<meta name=\"keywords\" content=\"a, b>c, \">\r\n" + kComment + "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A list long enough to be written into the tag on several threads comes
// out as on one: every word once, in order, each share where it belongs.
TEST(RewriteKeywordLineTest, ALongListIsWrittenAsOnOneThread) {
  // Has to stay below 26 to the fourth power, 456976, because the words have four letters after
  // the W. Beyond that they would repeat, and the count of added words checked below would no
  // longer hold.
  constexpr int kWords = 100000;
  // The single quotes let the old value contain double quotes, which are written back as entities.
  // Each grows from one byte to six, so new words placed by the length of the value as read would
  // land ten bytes too early.
  std::string page = "<meta name=\"keywords\" content='Alt, \"Zitat\"'>\n";
  for (int i = 0; i < kWords; ++i) {
    std::string word = "W";
    // Writes the number in base 26 with its lowest digit first, so the page is not in sorted
    // order: 0 gives Waaaa and 1 gives Wbaaa, while Waaab, second in the sorted list, comes from
    // 17576. The result is right only if the words are really sorted.
    for (int rest = i, digit = 0; digit < 4; ++digit, rest /= 26) word += static_cast<char>('a' + rest % 26);
    page += word + ' ';
  }
  const WordList exclusions = ExclusionList();
  // The run on one thread is the yardstick for the others; the checks on its own content follow
  // after the loop, so that agreement between equally wrong results is not enough.
  const KeywordRewrite one = RewriteKeywordLine(page, exclusions, "seite.html", ScanOptions{.threads = 1});
  for (const unsigned threads : {2u, 5u}) {
    const KeywordRewrite several = RewriteKeywordLine(page, exclusions, "seite.html", ScanOptions{.threads = threads});
    EXPECT_EQ(several.page, one.page) << threads << " threads";
    // The dry run has no page to compare, so its keyword line stands in for it; that line holds
    // the complete list and has to come out the same for each thread count too.
    EXPECT_EQ(DescribeKeywordRewrite(page, exclusions, "seite.html", false, ScanOptions{.threads = threads}).keyword_line,
              one.keyword_line);
  }
  // Stops the test on failure, since back() below must not be called on an empty list. As the
  // words on the page are distinct, an equal count also means that none was dropped.
  ASSERT_EQ(one.added_words.size(), static_cast<std::size_t>(kWords));
  // Waaab directly after Waaaa shows the sorting, and both come after the old keywords. The
  // message is cut to 80 characters because the line is long: 100000 words of five letters, each
  // with a comma and a blank, make about 700000 bytes.
  EXPECT_TRUE(one.keyword_line.starts_with("<meta name=\"keywords\" content=\"Alt, &quot;Zitat&quot;, Waaaa, Waaab, "))
      << one.keyword_line.substr(0, 80);
  // Guards the end of the last share: the last word is preceded and followed by a separator, and
  // the tag closes right after it.
  EXPECT_TRUE(one.keyword_line.ends_with(", " + one.added_words.back() + ", \">"));
}

// A rewritten page has to be a fixed point. The second run meets its own words as existing
// keywords, its own separator at the end of the value and its own comment below the tag, and none
// of them may be added once more.
TEST(RewriteKeywordLineTest, SecondRunChangesNothing) {
  const std::string page =
      "<html><head><meta name=\"keywords\" content=\"Alt, Web Seite\"><title>Neue Seite</title>\n"
      "</head><body>Text mit Haus und Garten.</body></html>\n";
  const std::string once = Rewrite(page);
  EXPECT_EQ(Rewrite(once), once);
  // Without this check a rewrite that did nothing would pass as well. Seite from the title is
  // still added beside WebSeite, because the joined keyword is a different word; the words of
  // title and body are sorted into one list, and "mit", "und" and "von" style lower-case words of
  // the text do not enter it.
  EXPECT_NE(once.find("content=\"Alt, WebSeite, Garten, Haus, Neue, Seite, Text, \""), std::string::npos) << once;
}

// Text moved below the comment line stays there: the tag's line then ends
// with the tag.
TEST(RewriteKeywordLineTest, SecondRunKeepsTheMovedText) {
  // The three pages leave something open at the end of the tag's line: a tag, a title after an
  // unclosed value, and a script that is never closed.
  for (const char* page : {"<meta name=\"keywords\" content=\"\"><link rel=\"stylesheet\"\n href=\"stil.css\">\n",
                           "<meta name=\"keywords\" content=\"Alt <title>Titel\n</title>\n",
                           "<meta name=\"keywords\" content=\"\"><script>"}) {
    const std::string once = Rewrite(page);
    // After the first run the comment stands directly below the tag, which is where the second run
    // replaces it. If the moved text went back up or the comment were written again, the pages
    // would differ.
    EXPECT_EQ(Rewrite(once), once) << page;
  }
}

// A long word is known by only the first bytes of its key: a keyword equal
// to it, and one that differs only at its end, are still told apart.
TEST(RewriteKeywordLineTest, ALongWordAlreadyAKeywordIsNotAddedAgain) {
  // 2005 bytes, so that the words built from it agree in far more than their first bytes and can
  // be told apart only by comparing them to the end.
  const std::string word = "Donau" + std::string(2000, 'a');
  // The old keywords are the word with b at its end, beginning in capitals, and the plain word.
  // The text offers the plain word, the one with b and the one with c.
  const KeywordRewrite rewrite =
      RewriteKeywordLine("<meta name=\"keywords\" content=\"DONAU" + word.substr(5) + "b, " + word.substr(0, 5) +
                             word.substr(5) + "\">\n" + word + " " + word + "b " + word + "c\n",
                         ExclusionList(), "seite.html");
  // The plain word matches its keyword exactly and the one with b matches without regard to case,
  // so only the one with c is new. Comparing just the beginnings would have dropped that one as
  // well.
  EXPECT_EQ(rewrite.added_words, std::vector<std::string>{word + "c"});
}

// The exclusion is given as "das" and still keeps out "Das", so case does not matter. It affects
// the keywords alone; the text of the page keeps the word.
TEST(RewriteKeywordLineTest, ExclusionsAreApplied) {
  EXPECT_EQ(Rewrite("<meta name=\"keywords\" content=\"\">\nDas Haus\n", {"das"}),
            "<meta name=\"keywords\" content=\"Haus, \">\r\n" + kComment + "\r\nDas Haus\r\n");
}

TEST(RewriteKeywordLineTest, Utf8PageGetsAUtf8Comment) {
  // Starts with the UTF-8 byte order mark. The literal is split before the last e because e is a
  // hexadecimal digit and would otherwise be read as part of the escape.
  const std::string page = "\xEF\xBB\xBF<meta name=\"keywords\" content=\"\">\nGr\xC3\xBC\xC3\x9F" "e\n";
  const KeywordRewrite rewrite = RewriteKeywordLine(page, ExclusionList(), "seite.html");
  EXPECT_EQ(rewrite.comment_line, CommentLine(Encoding::kUtf8));
  // The ü of the comment has to be the two bytes C3 BC here, not the single byte FC of the
  // Windows-1252 form.
  EXPECT_NE(rewrite.comment_line.find("f\xC3\xBCr mehr Informationen -->"), std::string::npos);
  // The keyword line is the whole line of the tag, so the byte order mark in front of it is part
  // of it and has to be kept.
  EXPECT_EQ(rewrite.keyword_line, "\xEF\xBB\xBF<meta name=\"keywords\" content=\"Gr\xC3\xBC\xC3\x9F" "e, \">");
  // Checks the page as a whole: a comment in the wrong encoding would put a lone FC into it and
  // make it invalid.
  EXPECT_TRUE(IsValidUtf8(rewrite.page));
}

// The lists in the result hold the keywords as they are written, not as they stood on the page:
// blanks within a keyword are already gone.
TEST(RewriteKeywordLineTest, ReportsTheKeywordsItKeptAndTheWordsItAdded) {
  const KeywordRewrite rewrite = RewriteKeywordLine(
      "<meta name=\"keywords\" content=\"haus, Web Seite,,\">\nHaus Garten \xC4pfel Baum\n", ExclusionList(),
      "seite.html");
  EXPECT_EQ(rewrite.encoding, Encoding::kWindows1252);
  // The value "haus, Web Seite,," has two commas at its end. The empty keyword between them is
  // kept, while nothing is added for the end of the value after the last one.
  EXPECT_EQ(rewrite.existing_keywords, (std::vector<std::string>{"haus", "WebSeite", ""}));
  // Sorted, so Baum comes before Garten although it stands last in the text. The old keyword keeps
  // its spelling "haus"; Haus from the text does not replace it.
  EXPECT_EQ(rewrite.added_words, (std::vector<std::string>{"Baum", "Garten"})) << "Haus is there as haus already";
  // The byte order mark alone settles the encoding, as the rest of this page is ASCII. The tag has
  // no content attribute, which is no error.
  EXPECT_EQ(RewriteKeywordLine("\xEF\xBB\xBF<meta name=\"keywords\">\n", ExclusionList(), "s.htm").encoding,
            Encoding::kUtf8);
}

// Checks the beginning and the end of the comment and leaves the part between them open. The ü is
// one byte because kComment is the Windows-1252 form.
TEST(RewriteKeywordLineTest, CommentNamesNorvaneAndItsHomePage) {
  EXPECT_TRUE(kComment.starts_with("<!-- Keywords automatisch erzeugt mit Norvane! Besuche "));
  EXPECT_TRUE(kComment.ends_with(" f\xFCr mehr Informationen -->"));
}

// A missing tag is an error and not an unchanged page, so callers have to be ready for the
// exception; an empty page fails in the same way.
TEST(RewriteKeywordLineTest, PageWithoutKeywordsLineFailsWithTheListIndexMessage) {
  // The marker is matched exactly, so META in capitals or a name in single quotes is not found,
  // although the content attribute is accepted in any case. The later pages hold the exact marker
  // where it is comment, attribute value or raw text. Some depend on fine points of HTML: a
  // comment may end with an exclamation mark before its bracket, a script tag inside a commented
  // part of a script keeps the outer script open, and plaintext has no end.
  for (const char* page : {"", "<html><body>Nichts</body></html>\n", "<META name=\"keywords\" content=\"x\">\n",
                           "<meta name='keywords' content=\"x\">\n",
                           // Markers where a browser sees no tag.
                           "<!--\n<meta name=\"keywords\" content=\"\">\nalte Navigation\n-->\n",
                           "<!--><!--->\n<!-- <meta name=\"keywords\"> --!> <?x <meta name=\"keywords\"?>\n",
                           "<!x <meta name=\"keywords\">>\n<!DOCTYPE html <meta name=\"keywords\">\n",
                           "<a title=\"<meta name=&quot;keywords&quot;>\" alt='\n<meta name=\"keywords\">'>\n",
                           "<title><meta name=\"keywords\"></title><textarea>\n<meta name=\"keywords\"></TEXTAREA>\n",
                           "<style><meta name=\"keywords\"></style><xmp><meta name=\"keywords\"></xmp>\n",
                           "<iframe><meta name=\"keywords\"></iframe><noembed><meta name=\"keywords\"></noembed>\n",
                           "<noframes><meta name=\"keywords\"></noframes>\n",
                           "<script>document.write('<meta name=\"keywords\">')</script>\n",
                           "<script><!--<script></script><meta name=\"keywords\"></script>-->\n",
                           "<plaintext></plaintext>\n<meta name=\"keywords\">\n"}) {
    // The result of Rewrite is dropped because what counts is the error it throws. The message is
    // the same for each page and does not tell why no tag was found.
    EXPECT_EQ(testing::ErrorOf([&] { Rewrite(page); }), "Der Index der Liste überschreitet das Maximum (-1)") << page;
  }
}

}  // namespace
}  // namespace norvane
