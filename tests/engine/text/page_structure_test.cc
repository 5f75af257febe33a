/*
 * Checks how PageTokenizer divides a page into text, tags, comments, doctypes and element text.
 * RegionsOf drains a tokenizer, checks on the way that the regions join without gaps, and returns
 * them for comparison with the table; EndState asks for the state a page stops in. Further tests
 * start in the middle of a page and query single positions. The last one compares random pages
 * with an HTML parser, which guards against rules the table overlooks.
 */
#include "engine/text/page_structure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/html_tree/html_tree.h"

namespace norvane {
namespace {

// One-letter names keep the expected regions below short enough to read beside their pages.
constexpr PageState T = PageState::kText;
constexpr PageState G = PageState::kTag;
constexpr PageState C = PageState::kComment;
constexpr PageState D = PageState::kDoctype;
constexpr PageState E = PageState::kElementText;
constexpr PageState P = PageState::kPlaintext;

using Regions = std::vector<std::pair<PageState, std::string>>;

// The page's regions; they must cover it without gap, none empty.
Regions RegionsOf(std::string_view page, std::size_t start = 0) {
  Regions regions;
  PageTokenizer tokenizer(page, start);
  // Starting from the given offset makes the first region begin exactly there; afterwards this
  // holds the end of the previous region.
  std::size_t end = start;
  while (const std::optional<PageRegion> region = tokenizer.Next()) {
    // A larger begin would mean a gap, a smaller one an overlap.
    EXPECT_EQ(region->begin, end) << page;
    EXPECT_LT(region->begin, region->end) << page;
    // The element name is set exactly for element text, the state whose end depends on which
    // element it is in.
    EXPECT_EQ(region->element.empty(), region->state != E) << page;
    regions.emplace_back(region->state, std::string(page.substr(region->begin, region->end - region->begin)));
    end = region->end;
  }
  // Catches a tokenizer that stops early. For an empty page no region is read and both sides are
  // 0.
  EXPECT_EQ(end, page.size()) << page;
  return regions;
}

// Asks one position past the last byte, which is the state that further text would be read in.
// This can differ from the last region: "<title>" is a single tag region, yet the state after it
// is element text.
PageState EndState(std::string_view page) { return PageTokenizer(page).StateAt(page.size()); }

struct RegionCase {
  const char* name;
  std::string page;
  Regions regions;
  // Rows whose page ends in ordinary text leave this out.
  PageState end = T;
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class PageTokenizerTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(PageTokenizerTest, SplitsThePageIntoRegions) {
  EXPECT_EQ(RegionsOf(GetParam().page), GetParam().regions);
  // Uses a tokenizer of its own, because the one in RegionsOf has already read the page.
  EXPECT_EQ(EndState(GetParam().page), GetParam().end);
}

// A quote opens a value just where a value may begin: in <a b"c>d" it belongs to the name, so the
// tag ends at the first greater-than sign. In a script, <!-- followed by <script> makes the next
// </script> close just that inner level: "<!--<script></script>a</script>b" is element text up to
// the a, and the second end tag ends the script. A page cut off inside markup yields the
// unfinished piece as its last region. Row names become test names, so they must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageTokenizerTest,
    ::testing::Values(
        RegionCase{"TextAndTags", "a<b>c</b>d", {{T, "a"}, {G, "<b>"}, {T, "c"}, {G, "</b>"}, {T, "d"}}},
        RegionCase{"LessThanThatStartsNoMarkup", "1 < 2 <3 <= x </", {{T, "1 < 2 <3 <= x </"}}},
        RegionCase{
            "QuotedValuesHoldGreaterThan", "<a title=\"x>y\" b = '>'>t", {{G, "<a title=\"x>y\" b = '>'>"}, {T, "t"}}},
        RegionCase{"QuoteInANameOpensNoValue", "<a b\"c>d\"", {{G, "<a b\"c>"}, {T, "d\""}}},
        RegionCase{"QuoteInAnUnquotedValue", "<a b=c\"d>e\"", {{G, "<a b=c\"d>"}, {T, "e\""}}},
        RegionCase{"QuoteAfterQuotedValue", "<a b=\"c\"\"d>e\"", {{G, "<a b=\"c\"\"d>"}, {T, "e\""}}},
        RegionCase{"EqualsAfterSlashStartsAName", "<a /=\"x>y\">", {{G, "<a /=\"x>"}, {T, "y\">"}}},
        RegionCase{"EqualsAfterNameStartsAValue", "<a b =\"x>y\">", {{G, "<a b =\"x>y\">"}}},
        RegionCase{"ValueOverLines", "<a b=\"x\r\n>y\">z", {{G, "<a b=\"x\r\n>y\">"}, {T, "z"}}},
        RegionCase{"EmptyComments", "<!-->a<!--->b", {{C, "<!-->"}, {T, "a"}, {C, "<!--->"}, {T, "b"}}},
        RegionCase{"CommentEnds",
                   "<!---->a<!-- - -- --!>b<!-- --!x -- - --->c",
                   {{C, "<!---->"}, {T, "a"}, {C, "<!-- - -- --!>"}, {T, "b"}, {C, "<!-- --!x -- - --->"}, {T, "c"}}},
        RegionCase{"CommentHoldsTags", "<!-- <a href=\"-->\"> -->", {{C, "<!-- <a href=\"-->"}, {T, "\"> -->"}}},
        RegionCase{"BogusComments",
                   "<!x>a<?php b ?>c</1>d<!->e",
                   {{C, "<!x>"}, {T, "a"}, {C, "<?php b ?>"}, {T, "c"}, {C, "</1>"}, {T, "d"}, {C, "<!->"}, {T, "e"}}},
        RegionCase{"CdataIsABogusComment", "<![CDATA[a>b]]>", {{C, "<![CDATA[a>"}, {T, "b]]>"}}},
        RegionCase{"DoctypeEndsAtItsFirstGreaterThan",
                   "<!DocType html PUBLIC \"a>b\">",
                   {{D, "<!DocType html PUBLIC \"a>"}, {T, "b\">"}}},
        RegionCase{"EmptyEndTag", "</>x", {{G, "</>"}, {T, "x"}}},
        RegionCase{"TitleText",
                   "<title>a<b>c</titles></title >d",
                   {{G, "<title>"}, {E, "a<b>c</titles>"}, {G, "</title >"}, {T, "d"}}},
        RegionCase{"EndTagInAnyCaseWithAttributes",
                   "<TextArea x=1><!--</TEXTAREA a=\"'>\">b",
                   {{G, "<TextArea x=1>"}, {E, "<!--"}, {G, "</TEXTAREA a=\"'>\">"}, {T, "b"}}},
        RegionCase{"EmptyElementText", "<style></style/>", {{G, "<style>"}, {G, "</style/>"}}},
        RegionCase{"SelfClosingTitleStillHasText", "<title/>a</title>", {{G, "<title/>"}, {E, "a"}, {G, "</title>"}}},
        RegionCase{"NoscriptIsContent",
                   "<noscript><!--a--></noscript>",
                   {{G, "<noscript>"}, {C, "<!--a-->"}, {G, "</noscript>"}}},
        RegionCase{"ScriptText",
                   "<script>if (a<b) x='</p>'</script>c",
                   {{G, "<script>"}, {E, "if (a<b) x='</p>'"}, {G, "</script>"}, {T, "c"}}},
        RegionCase{"ScriptEndsInsideItsComment",
                   "<script><!--a</script>-->",
                   {{G, "<script>"}, {E, "<!--a"}, {G, "</script>"}, {T, "-->"}}},
        RegionCase{"ScriptInScriptCommentIsDoubleEscaped",
                   "<script><!--<script></script>a</script>b",
                   {{G, "<script>"}, {E, "<!--<script></script>a"}, {G, "</script>"}, {T, "b"}}},
        RegionCase{"CommentEndLeavesDoubleEscaped",
                   "<script><!--<SCRIPT>--></script>b",
                   {{G, "<script>"}, {E, "<!--<SCRIPT>-->"}, {G, "</script>"}, {T, "b"}}},
        RegionCase{"EndTagLeavesDoubleEscaped",
                   "<script><!--<script\n></script\t>--></script>b",
                   {{G, "<script>"}, {E, "<!--<script\n></script\t>-->"}, {G, "</script>"}, {T, "b"}}},
        RegionCase{"OtherWordIsNotDoubleEscaped",
                   "<script><!--<scripts></script>b",
                   {{G, "<script>"}, {E, "<!--<scripts>"}, {G, "</script>"}, {T, "b"}}},
        RegionCase{"EmptyScriptComment", "<script><!-->x</script>", {{G, "<script>"}, {E, "<!-->x"}, {G, "</script>"}}},
        RegionCase{"DashesInEscapedText",
                   "<script><!-- a-->b<!--- -<script>-- ->x</script>--->y</script>z",
                   {{G, "<script>"}, {E, "<!-- a-->b<!--- -<script>-- ->x</script>--->y"}, {G, "</script>"}, {T, "z"}}},
        RegionCase{"PlaintextToTheEnd", "<plaintext></plaintext><b>", {{G, "<plaintext>"}, {P, "</plaintext><b>"}}, P},
        RegionCase{"EndsInATag", "a<b c=\"d>", {{T, "a"}, {G, "<b c=\"d>"}}, G},
        RegionCase{"EndsInATagName", "<b", {{G, "<b"}}, G},
        RegionCase{"EndsInAComment", "<!-- a -", {{C, "<!-- a -"}}, C},
        RegionCase{"EndsInABogusComment", "<!", {{C, "<!"}}, C},
        RegionCase{"EndsInADoctype", "<!doctype", {{D, "<!doctype"}}, D},
        RegionCase{"EndsAfterATitleTag", "<title>", {{G, "<title>"}}, E},
        RegionCase{
            "EndsInScriptText", "<script><!--<script></script>", {{G, "<script>"}, {E, "<!--<script></script>"}}, E},
        RegionCase{"EndsAfterTheEndTag", "<script></script>", {{G, "<script>"}, {G, "</script>"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each element whose text is not markup keeps a comment start and a tag in
// its text up to its own end tag.
TEST(PageTokenizerTest, EveryTextElementEndsAtItsEndTag) {
  // The elements are std::string so that the plus signs below join text instead of adding to
  // pointers. Two names are left out on purpose of the rule tested: noscript holds markup, and
  // plaintext has no end tag.
  for (std::string element : {"title", "textarea", "style", "xmp", "iframe", "noembed", "noframes", "script"}) {
    // The <b> must not become a tag, nor the <!-- a comment that would swallow the end tag. In a
    // script the <!-- alone does not keep </script> from ending it.
    const std::string page = "<" + element + "><b><!--</" + element + ">c";
    EXPECT_EQ(RegionsOf(page), (Regions{{G, "<" + element + ">"}, {E, "<b><!--"}, {G, "</" + element + ">"}, {T, "c"}}))
        << element;
  }
}

// Offset 10 is the < of <!--, inside the quoted href value. Read from 0 it would be part of the
// tag; read from here it counts as text, so the comment is found, the leftover quote and
// greater-than sign are text, and <b> is a tag.
TEST(PageTokenizerTest, ReadsFromAStartInText) {
  EXPECT_EQ(RegionsOf("<a href=\"x<!--y-->\"><b>", 10), (Regions{{C, "<!--y-->"}, {T, "\">"}, {G, "<b>"}}));
}

TEST(PageTokenizerTest, TellsTheStateAtPositions) {
  const std::string page = "ab<!--c-->d<title>e";
  PageTokenizer tokenizer(page);
  // The pairs lie on both sides of each border: the comment covers 2 to 9, the title tag 11 to 17.
  // Position 19 is the page's size and still has a state, that of the unclosed title.
  const std::pair<std::size_t, PageState> expected[] = {{0, T},  {1, T},  {2, C},  {9, C}, {10, T},
                                                        {11, G}, {17, G}, {18, E}, {19, E}};
  for (const auto& [pos, state] : expected) EXPECT_EQ(tokenizer.StateAt(pos), state) << pos;
  // StateAt and Next share one reading position, so asking for the state at the end leaves no
  // region to fetch.
  EXPECT_FALSE(tokenizer.Next()) << "the page is read";
}

// Where the parser of a browser saw a start tag, a comment or text, the
// tokenizer reads the same, on pages made of markup's edge cases.
TEST(PageTokenizerTest, AgreesWithAnHtmlParser) {
  // This fragment ends inside an open quoted value, so what follows it depends on where the next
  // quote comes.
  static constexpr std::string_view kKeywordsTag[] = {"<meta name=\"keywords\" content=\""};
  // A fixed seed gives the same random numbers on each run, so a failing page can be reproduced.
  std::mt19937 random(20);
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string page = testing::EdgeCasePage(random, 24, kKeywordsTag);
    const testing::ParsedMarkup parsed = testing::ParseMarkup(page);
    // Pages the parser marks this way are left out of the comparison and do not count towards the
    // minimum checked at the end.
    if (parsed.foreign_or_select) continue;
    ++compared;
    std::vector<PageRegion> regions;
    PageTokenizer tokenizer(page);
    while (const std::optional<PageRegion> region = tokenizer.Next()) regions.push_back(*region);
    const auto region_at = [&](std::size_t pos) {
      // Regions are in page order and without gaps, so the first one ending after pos contains it.
      // The position must lie inside the page, because the result is dereferenced without a check.
      return *std::find_if(regions.begin(), regions.end(), [&](const PageRegion& r) { return pos < r.end; });
    };
    for (std::size_t pos : parsed.elements) {
      const PageRegion region = region_at(pos);
      // The check runs one way: a tag the parser saw must be a tag region starting at the same
      // place, but a tag region the parser did not list is no failure.
      EXPECT_TRUE(region.state == G && region.begin == pos)
          << "a tag at " << pos << " in " << ::testing::PrintToString(page);
    }
    // (The parser's end of a comment the page ends inside may leave out a
    // last CR.)
    for (std::size_t end : parsed.comment_ends) {
      // The end is exclusive, so the comment's last byte is one before it; the end itself would
      // find the next region.
      const PageRegion region = region_at(end - 1);
      // For a page "<!--a" plus CR, six bytes long, the parser may report 5 while the region ends
      // at 6; that difference of one is accepted at the page's end and nowhere else.
      EXPECT_TRUE(region.state == C &&
                  (region.end == end || (region.end == page.size() && end + 1 == page.size() && page.back() == '\r')))
          << "a comment up to " << end << " in " << ::testing::PrintToString(page);
    }
    for (const testing::ParsedMarkup::Range& text : parsed.texts) {
      // Checks each byte, since a stretch of text may run over several regions.
      for (std::size_t pos = text.begin; pos < text.end; ++pos) {
        // A range does not say which kind of text it is, so the three text states are all
        // accepted.
        const PageState state = region_at(pos).state;
        EXPECT_TRUE(state == T || state == E || state == P)
            << "text at " << pos << " in " << ::testing::PrintToString(page);
      }
    }
    // The expectations above do not stop the test, so this ends it after the first page that
    // disagrees instead of repeating similar failures.
    if (HasFailure()) return;
  }
  // Without a minimum, the test would also pass if nearly all pages were skipped.
  EXPECT_GT(compared, 5000);
}

}  // namespace
}  // namespace norvane
