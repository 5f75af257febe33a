#include "engine/keywords/keyword_line.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/base/error.h"
#include "engine/base/program_info.h"
#include "engine/text/html_text.h"
#include "engine/text/lines.h"
#include "engine/words/word_scanner.h"

namespace norvane {
namespace {

constexpr std::string_view kTagStart = R"(<meta name="keywords" content=")";
constexpr std::string_view kLineEnd = "\r\n";

// Where the old keywords tag lies in the page, as offsets into it.
struct OldTag {
  std::size_t begin = 0;  // the marker
  std::size_t end = 0;    // just past the tag
  bool self_closing = false;
  bool has_value = false;
  std::string_view value;  // the content attribute's value, without quotes
};

// If a content attribute starts at `pos` (content, blanks, "=", blanks, a
// quote), returns the offset of its value and sets `quote`.
std::size_t ContentValueStart(std::string_view page, std::size_t pos, char& quote) {
  constexpr std::string_view kName = "content";
  if (pos == 0 || !(IsHtmlSpace(page[pos - 1]) || page[pos - 1] == '"' || page[pos - 1] == '\'')) {
    return std::string_view::npos;
  }
  if (!StartsWithIgnoringAsciiCase(page, pos, kName)) return std::string_view::npos;
  std::size_t i = SkipHtmlSpace(page, pos + kName.size());
  if (i >= page.size() || page[i] != '=') return std::string_view::npos;
  i = SkipHtmlSpace(page, i + 1);
  if (i >= page.size() || (page[i] != '"' && page[i] != '\'')) return std::string_view::npos;
  quote = page[i];
  return i + 1;
}

// The first `quote` or "<" at or after `pos`, else the end of the page: a
// quoted value ends at its closing quote, over as many lines as it takes, but
// never past a "<", the start of other markup.
std::size_t QuoteOrTagStart(std::string_view page, std::size_t pos, char quote) {
  const char stops[] = {quote, '<'};
  return std::min(page.find_first_of(std::string_view(stops, 2), pos), page.size());
}

// Reads the tag that starts with the marker at `marker`. It ends after its
// first ">" outside quoted values, or else just before the first "<" (the
// start of other markup) or at the end of the page; without a ">" it never
// goes past the end of the line holding the marker or its last closed value,
// so a tag left open swallows no markup and no line after it. A content value
// that meets a "<" or the end of the page before its closing quote is
// unclosed: it is read up to the first "<" on its line or the line's end, and
// the tag ends there, so the text from that "<" on stays.
OldTag ParseOldTag(std::string_view page, std::size_t marker) {
  OldTag tag;
  tag.begin = marker;
  std::size_t last_closed = marker;  // without a ">" the tag ends on this line
  std::size_t i = marker + kKeywordsMarker.size();
  while (i < page.size()) {
    const char c = page[i];
    if (c == '>') {
      tag.end = i + 1;
      tag.self_closing = page[i - 1] == '/';
      return tag;
    }
    if (c == '<') break;
    char quote = c;
    std::size_t value_start = tag.has_value ? std::string_view::npos : ContentValueStart(page, i, quote);
    const bool is_content = value_start != std::string_view::npos;
    if (!is_content) {
      if (c != '"' && c != '\'') {
        ++i;
        continue;
      }
      value_start = i + 1;
    }
    const std::size_t stop = QuoteOrTagStart(page, value_start, quote);
    const bool closed = stop < page.size() && page[stop] == quote;
    if (is_content) {
      tag.has_value = true;
      if (!closed) {
        tag.end = std::min(stop, EndOfLine(page, value_start));
        tag.value = page.substr(value_start, tag.end - value_start);
        return tag;
      }
      tag.value = page.substr(value_start, stop - value_start);
    }
    if (!closed) {
      i = stop;
      break;
    }
    last_closed = stop;
    i = stop + 1;
  }
  tag.end = std::min(i, EndOfLine(page, last_closed));
  return tag;
}

// The keywords of a content value: split at ",", blanks and line breaks
// dropped wherever they stand, an empty keyword kept before a ",", the last
// one kept only when not empty.
std::vector<std::string> ParseKeywords(std::string_view value) {
  std::vector<std::string> keywords;
  std::string pending;
  for (char c : value) {
    if (c == ',') {
      keywords.push_back(std::move(pending));
      pending.clear();
    } else if (c != ' ' && c != '\r' && c != '\n') {
      pending.push_back(c);
    }
  }
  if (!pending.empty()) keywords.push_back(std::move(pending));
  return keywords;
}

// A keyword read from a single-quoted value may hold a double quote; written
// bare it would end the new double-quoted value early, leave the tag broken,
// and lose the rest of the keyword on the next run. As "&quot;" it means the
// same to a browser and reads back unchanged.
void AppendAttributeText(std::string_view keyword, std::string& tag) {
  for (char c : keyword) {
    if (c == '"') {
      tag += "&quot;";
    } else {
      tag += c;
    }
  }
}

// The new tag: the existing keywords first, exactly as read; then each new
// word that no existing keyword equals, also appended to `added` when given
// (the in-memory rewrite reports them; a save does not need the copies). The new
// words are distinct among themselves already (a sorted list), so only the
// existing keywords' keys need looking up, and the words go straight into the
// tag without a copy each. The keys are looked up in a sorted vector: a page
// holds few keywords and many words, and a comparison that the first bytes
// decide costs less than hashing every word's whole key.
std::string ComposeTag(const std::vector<std::string>& keywords, const WordList& new_words, bool self_closing,
                       std::vector<std::string>* added) {
  std::vector<std::string> present;
  present.reserve(keywords.size());
  for (const std::string& keyword : keywords) {
    present.push_back(new_words.collator().SortKey(keyword, new_words.encoding()));
  }
  std::sort(present.begin(), present.end());
  std::string tag(kTagStart);
  const auto append = [&](std::string_view keyword) {
    AppendAttributeText(keyword, tag);
    tag += ", ";
  };
  for (const std::string& keyword : keywords) append(keyword);
  for (const WordList::Entry& entry : new_words.entries()) {
    if (std::binary_search(present.begin(), present.end(), entry.key)) continue;
    append(entry.word);
    if (added != nullptr) added->emplace_back(entry.word);
  }
  tag += self_closing ? "\" />" : "\">";
  return tag;
}

struct SizeOutput {
  void Write(std::string_view bytes) { size += bytes.size(); }
  std::size_t size = 0;
};

struct StringOutput {
  void Write(std::string_view bytes) { out += bytes; }
  std::string& out;
};

}  // namespace

PlannedRewrite PlanRewrite(std::string_view page, const WordList& exclusions, std::string_view file_name,
                           bool report_words, const ScanOptions& scan) {
  const Encoding encoding = DetectPageEncoding(page, file_name);
  const std::optional<LineMatch> found = FindLine(kKeywordsMarker, page);
  if (!found) throw NoKeywordsLine();

  const OldTag tag = ParseOldTag(page, found->match);
  const std::size_t last_end = EndOfLine(page, tag.end);  // of the last line the tag reaches into
  std::vector<std::string> keywords;
  if (tag.has_value) keywords = ParseKeywords(tag.value);

  PlannedRewrite plan;
  plan.encoding = encoding;
  plan.line_start = found->line_start;
  plan.keyword_line = std::string(page.substr(plan.line_start, tag.begin - plan.line_start));
  plan.keyword_line +=
      ComposeTag(keywords, ScanWords(page, encoding, exclusions, scan), tag.self_closing,
                 report_words ? &plan.added_words : nullptr);
  plan.existing_keywords = std::move(keywords);
  plan.keyword_line += page.substr(tag.end, last_end - tag.end);
  plan.comment_line = CommentLine(encoding);
  plan.rest = StartOfNextLine(page, last_end);
  if (page.substr(plan.rest).starts_with(kOwnCommentStart)) {
    plan.rest = StartOfNextLine(page, EndOfLine(page, plan.rest));
  }
  return plan;
}

std::string CommentLine(Encoding encoding) {
  const std::string_view u_umlaut = encoding == Encoding::kUtf8 ? "\xC3\xBC" : "\xFC";
  std::string comment(kOwnCommentStart);
  comment += " Besuche " NORVANE_HOMEPAGE " f";
  comment += u_umlaut;
  comment += "r mehr Informationen -->";
  return comment;
}

KeywordRewrite RewriteKeywordLine(std::string_view page, const WordList& exclusions, std::string_view file_name,
                                  const ScanOptions& scan) {
  PlannedRewrite plan = PlanRewrite(page, exclusions, file_name, /*report_words=*/true, scan);
  // Reserved exactly: a page with LF line ends grows by a byte a line, and
  // growing a string of its size would copy it and double its memory.
  SizeOutput size;
  WriteRewrite(page, plan, size);
  KeywordRewrite rewrite;
  rewrite.page.reserve(size.size);
  StringOutput output{rewrite.page};
  WriteRewrite(page, plan, output);
  rewrite.keyword_line = std::move(plan.keyword_line);
  rewrite.comment_line = std::move(plan.comment_line);
  rewrite.encoding = plan.encoding;
  rewrite.existing_keywords = std::move(plan.existing_keywords);
  rewrite.added_words = std::move(plan.added_words);
  return rewrite;
}
}  // namespace norvane
