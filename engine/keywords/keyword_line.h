// The rewrite of a page's keywords line, on bytes in memory.
//
// Finds a page's keywords line (the last line holding the exact marker
// `<meta name="keywords"` where a browser reads it as a tag), keeps the
// keywords already written there in their order, appends the page's new candidate keywords (ScanWords) in collation
// order, and writes the tag back with a comment line below it naming
// Norvane. Saving the result is update_batch.h's job. Every failure is an
// Error with its German message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text/lines.h"
#include "engine/text/text_encoding.h"
#include "engine/words/word_list.h"
#include "engine/words/word_scanner.h"

namespace norvane {

inline constexpr std::string_view kKeywordsMarker = R"(<meta name="keywords")";
inline constexpr std::string_view kOwnCommentStart = "<!-- Keywords automatisch erzeugt mit Norvane!";

// Whether `page` has a keywords line: a marker where a browser reads a tag.
bool HasKeywordsLine(std::string_view page);

// The comment line written below the keywords line, in the page's encoding.
std::string CommentLine(Encoding encoding);

struct KeywordRewrite {
  std::string page;          // the whole new page, CR LF after every line
  std::string keyword_line;  // the line holding the new tag (no line end)
  std::string comment_line;  // the comment below it (no line end)
  Encoding encoding = Encoding::kWindows1252;   // the page's
  std::vector<std::string> existing_keywords;   // read from the old tag, in order
  std::vector<std::string> added_words;         // written after them, in order
  bool changed = false;  // whether the new page differs from the page
};

// The rewrite on bytes in memory; `file_name` only names the page in
// messages. Throws NoKeywordsLine for a page without keywords line
// and UnsupportedEncoding for a UTF-16/32 page.
//
// Beyond the bare tag: a marker inside a comment, a doctype, another tag or
// the text of title, textarea, style, script and the like (PageTokenizer)
// is no tag, and on the keywords line the first marker that is one is the
// tag; text before the marker and after the tag stays on the line, unless
// the text after it opens markup that goes on past the line's end: then it
// moves below the comment line, which stays a comment so; the tag ends
// after its first ">" outside quoted values, or else just before the first
// "<" and never past the line of the marker or of its last closed value, so
// a tag left open swallows no other markup; a quoted value ends at its
// closing quote, and one spanning lines becomes part of the one new line,
// but a value without closing quote, or spanning lines with a "<" before
// it, is read only up to the first "<" on its line or the line's end; the
// content attribute counts only inside the tag, in any letter case, with blanks
// around "=" and either quote; a tag ending in "/>" keeps it; a double quote
// inside a keyword (from a single-quoted value) is written as "&quot;"; a new
// word equal to a keyword already there is not added again; and a comment
// line of Norvane's own directly below the tag is replaced, so a second run
// on an unchanged page changes nothing.
// `scan` says how many threads the scan of a big page may use.
KeywordRewrite RewriteKeywordLine(std::string_view page, const WordList& exclusions,
                                  std::string_view file_name, const ScanOptions& scan = {});

// RewriteKeywordLine without the new page (`page` stays empty): the two new
// lines, whether the page would change, the keywords read, and with
// `report_words` the words added (otherwise none). The page is compared with
// what its rewrite would be, never copied: this costs about what ScanWords
// does. Throws as RewriteKeywordLine.
KeywordRewrite DescribeKeywordRewrite(std::string_view page, const WordList& exclusions, std::string_view file_name,
                                      bool report_words, const ScanOptions& scan = {});

// The rewrite of one page before its bytes are written: the two new lines
// and where the page is cut for them.
struct PlannedRewrite {
  std::string keyword_line;
  std::string comment_line;
  Encoding encoding = Encoding::kWindows1252;
  std::vector<std::string> existing_keywords;
  std::vector<std::string> added_words;
  std::size_t line_start = 0;  // the keywords line starts here
  std::size_t rest = 0;        // the page goes on here after the lines replaced
};

// Parses the keywords line and its tag, and scans the page for new words.
// Only the tag region is parsed; the rest of the page is left as it is.
// With `report_words`, the plan also lists the keywords read and the words
// added, for a report of the rewrite. Throws as RewriteKeywordLine.
PlannedRewrite PlanRewrite(std::string_view page, const WordList& exclusions, std::string_view file_name,
                           bool report_words, const ScanOptions& scan);

// The new page into `output` (anything with Write(std::string_view), called
// with consecutive pieces): the lines before the keywords line, the keywords
// line, the comment line, and the lines after the lines replaced, each
// followed by CR LF. The page is streamed, never split into lines.
template <typename Output>
void WriteRewrite(std::string_view page, const PlannedRewrite& plan, Output& output) {
  constexpr std::string_view kLineEnd = "\r\n";
  const auto write = [&output](std::string_view piece) { output.Write(piece); };
  ForEachCrLfPiece(page.substr(0, plan.line_start), write);
  output.Write(plan.keyword_line);
  output.Write(kLineEnd);
  output.Write(plan.comment_line);
  output.Write(kLineEnd);
  ForEachCrLfPiece(page.substr(plan.rest), write);
}

}  // namespace norvane
