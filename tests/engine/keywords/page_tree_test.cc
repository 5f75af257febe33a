// What a browser reads of a page does not change with a rewrite, apart from
// the keywords: the trees an HTML parser builds of the page before and after
// are equal once the keywords, Norvane's own comments and white space in
// text are taken out. The page before is taken with its line ends made CR LF,
// as every save writes them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/base/error.h"
#include "engine/keywords/keyword_line.h"
#include "engine/text/lines.h"
#include "tests/html_tree/html_tree.h"
#include "tests/support/word_lists.h"

namespace norvane {
namespace {

std::string WithCrLf(std::string_view page) {
  std::string out;
  ForEachCrLfPiece(page, [&](std::string_view piece) { out += piece; });
  return out;
}

void ExpectSameTree(std::string_view page) {
  const std::string rewritten = RewriteKeywordLine(page, testing::ExclusionList(), "seite.html").page;
  EXPECT_EQ(testing::DocumentTree(rewritten), testing::DocumentTree(WithCrLf(page))) << "page:\n"
                                                                                     << page << "\nrewritten:\n"
                                                                                     << rewritten;
}

// The comparison sees what a misplaced comment line does.
TEST(PageTreeTest, TellsAPageWhoseTextChanged) {
  const std::string before = "<!--\n<meta name=\"keywords\" content=\"\">\nalte Navigation\n-->\n";
  const std::string after =
      "<!--\n<meta name=\"keywords\" content=\"\">\n" + CommentLine(Encoding::kUtf8) + "\nalte Navigation\n-->\n";
  EXPECT_NE(testing::DocumentTree(before), testing::DocumentTree(after));
  EXPECT_EQ(testing::DocumentTree("<meta name=\"keywords\" content=\"a\">\n<p>Text  und\nmehr</p>"),
            testing::DocumentTree("<meta name=\"keywords\" content=\"b\">\r\n" + CommentLine(Encoding::kUtf8) +
                                  "\r\n<p>Text und mehr</p>\r\n"));
}

class PageTreeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PageTreeTest, KeepsWhatABrowserReads) { ExpectSameTree(GetParam()); }

// A marker that is not a tag is not the keywords tag.
INSTANTIATE_TEST_SUITE_P(
    MarkersThatAreNoTag, PageTreeTest,
    ::testing::Values(
        "<meta name=\"keywords\" content=\"\">\n<!--\n<meta name=\"keywords\" content=\"\">\nalte "
        "Navigation\n-->\n",
        "<meta name=\"keywords\" content=\"\">\n<!-->\n<meta name=\"keywords\" content=\"\">\n<!--->\n"
        "<!-- -- <meta name=\"keywords\" content=\"\">\n--!>\n",
        "<meta name=\"keywords\" content=\"\">\n<?php\n<meta name=\"keywords\" content=\"\">\n?>\n<!x "
        "<meta name=\"keywords\">\n<!DOCTYPE html <meta name=\"keywords\">\n",
        "<meta name=\"keywords\" content=\"\">\n<a title=\"\n<meta name=\"keywords\" content=''>\">Haus</a>\n",
        "<meta name=\"keywords\" content=\"\">\n<title>\n<meta name=\"keywords\" content=\"\">\n</title>\n",
        "<meta name=\"keywords\" content=\"\">\n<textarea>\n<meta name=\"keywords\" content=\"\">\n</textarea>\n",
        "<meta name=\"keywords\" content=\"\">\n<style>\n<meta name=\"keywords\" content=\"\">\n</style>\n",
        "<meta name=\"keywords\" content=\"\">\n<script>\nx = '<meta name=\"keywords\" content=\"\">';\n"
        "</script>\n",
        "<meta name=\"keywords\" content=\"\">\n<script><!--\n<script></script>\n<meta name=\"keywords\" "
        "content=\"\">\n</script>-->\n",
        "<meta name=\"keywords\" content=\"\">\n<xmp>\n<meta name=\"keywords\">\n</xmp><iframe>\n<meta "
        "name=\"keywords\">\n</iframe><noembed>\n<meta name=\"keywords\">\n</noembed><noframes>\n<meta "
        "name=\"keywords\">\n</noframes>\n",
        "<meta name=\"keywords\" content=\"\">\n<plaintext>\n<meta name=\"keywords\" content=\"\">\n",
        "<noscript>\n<meta name=\"keywords\" content=\"\">\n</noscript>\n",
        "<!-- <meta name=\"keywords\"> --><meta name=\"keywords\" content=\"a\"><meta name=\"keywords\" "
        "content=\"b\">\n"));

// The comment line stays a comment.
INSTANTIATE_TEST_SUITE_P(
    MarkupOpenedAfterTheTag, PageTreeTest,
    ::testing::Values("<meta name=\"keywords\" content=\"\"><link rel=\"stylesheet\"\n href=\"stil.css\">\n",
                      "<head><meta name=\"keywords\" content=\"\"> <!-- Kopf\n-->\n",
                      "<meta name=\"keywords\" content=\"\"><!DOCTYPE html\n>Text\n",
                      "<meta name=\"keywords\" content=\"\"><title>Die\nSeite</title>\n",
                      "<meta name=\"keywords\" content=\"\"><textarea>Die\nSeite</textarea>\n",
                      "<meta name=\"keywords\" content=\"\"><a title=\"Eins\nZwei\">Drei</a>\n",
                      "<meta name=\"keywords\" content=\"\"><a title='Eins\nZwei'>Drei</a>\n",
                      "<meta name=\"keywords\" content=\"\"><script>\nvar a = 1;\n</script>\n",
                      "<meta name=\"keywords\" content=\"\"><style>",
                      "<meta name=\"keywords\" content=\"\"><plaintext>\nText\n",
                      "<meta name=\"keywords\" content=\"\"><script>a<b</script><!-- c --> 1 < 2\n<p>Text</p>\n",
                      "<p>Text</p><meta name=\"keywords\" content=\"\">"));

// A quoted value is read as a browser reads it.
INSTANTIATE_TEST_SUITE_P(
    ValuesWithMarkup, PageTreeTest,
    ::testing::Values("<meta name=\"keywords\" content=\"C++, <html>, Tags\">\n<p>Text</p>\n",
                      "<meta name=\"keywords\" content='Pfeil -> rechts, a<b'><title>Titel</title>\n",
                      "<meta name=\"keywords\" content=\"a,\n b > c\">\n<p>Text</p>\n",
                      "<meta name=\"keywords\" content=\"\" /><b title=\"<i>\">Fett</b>\n"));

// Pages made of markup's edge cases around well-formed keywords tags.
TEST(PageTreeTest, KeepsWhatABrowserReadsOfPiecedPages) {
  static constexpr std::string_view kKeywordsTags[] = {
      "<meta name=\"keywords\" content=\"Alt, <Neu>\">", "<meta name=\"keywords\" content='a>b'>",
      "<meta name=\"keywords\">", "<meta name=\"keywords\" content=\"x,\n y\"/>"};
  std::mt19937 random(20);
  int compared = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string page = testing::EdgeCasePage(random, 20, kKeywordsTags);
    if (testing::ParseMarkup(page).foreign_or_select) continue;
    try {
      ExpectSameTree(page);
    } catch (const Error&) {
      continue;  // no keywords tag
    }
    ++compared;
    if (HasFailure()) return;
  }
  EXPECT_GT(compared, 500);
}

}  // namespace
}  // namespace norvane
