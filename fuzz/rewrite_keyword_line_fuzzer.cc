// libFuzzer target: RewriteKeywordLine on arbitrary bytes in memory.
//
// Invariants, checked against the page itself rather than the rewriter's own
// parse where possible:
// - the keywords tag is the first on the last line of the start tags of meta
//   elements that begin with the marker, as an HTML parser (Gumbo) reads the
//   page; on a page with inline SVG or MathML, a select, a frameset or a
//   template, where the parser builds its tree otherwise, as the
//   page-structure tokenizer reads it;
// - it fails only for a UTF-16/32 page or a page without keywords tag, and
//   then with exactly that message;
// - with line ends normalised to CR LF, every line before the keywords line
//   and every line after the replaced region is byte-identical, and the new
//   keywords line and the comment line stand in between;
// - the text before the marker stays in front of the new tag, and the new
//   value holds no double quote of its own, so the tag is well formed;
// - the text after the old tag stays behind the new tag, or on the line
//   after the comment line, so every byte outside the old tag survives, also
//   after a tag or value left open; the old tag held no "<" but its own
//   outside a closed one-line value, and it ended with its ">", just before
//   a "<", or at a line end;
// - a page whose keywords tag is well formed (the marker, a closed content
//   value, ">" or "/>") keeps what a browser reads of it: the parser's tree
//   of the page before (line ends made CR LF) and after are equal but for
//   the keywords, Norvane's own comments and white space in text, where the
//   parser does as the tokenizer;
// - where the old tag is plain (`content="..."` right after the marker,
//   closed on its line) its keywords come first, in their
//   order, followed by exactly the scanner's new words that equal none
//   before them;
// - every new word starts with A-Z and has at least three characters;
// - a UTF-8 page that is valid UTF-8 stays valid UTF-8;
// - under rewrite options drawn from the input: it fails only as the plain
//   rewrite does (a missing tag inserted after <head> aside), the page
//   outside the lines written stays (line by line with CR LF, byte for byte
//   with kept line ends), no new word repeats a keyword, and max holds.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/base/error.h"
#include "engine/keywords/keyword_line.h"
#include "engine/text/lines.h"
#include "engine/text/page_structure.h"
#include "engine/text/text_encoding.h"
#include "engine/words/word_scanner.h"
#include "fuzz/fuzz_support.h"
#include "tests/html_tree/html_tree.h"

namespace norvane::fuzz {
namespace {

constexpr std::string_view kTagStart = R"(<meta name="keywords" content=")";

// The page as the rewriter writes lines back: CR LF after every line.
struct NormalisedPage {
  std::string text;
  std::vector<std::size_t> line_starts;  // offsets into text
  std::vector<std::string_view> lines;   // views into text, without line end
};

NormalisedPage Normalise(std::string_view page) {
  NormalisedPage n;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t pos = 0; pos < page.size();) {
    std::size_t end = pos;
    while (end < page.size() && page[end] != '\r' && page[end] != '\n') ++end;
    spans.emplace_back(n.text.size(), end - pos);
    n.text.append(page.substr(pos, end - pos));
    n.text += "\r\n";
    pos = end + 1;
    if (end + 1 < page.size() && page[end] == '\r' && page[end + 1] == '\n') ++pos;
  }
  for (const auto& [start, length] : spans) {
    n.line_starts.push_back(start);
    n.lines.push_back(std::string_view(n.text).substr(start, length));
  }
  return n;
}

// A page that starts with a UTF-16/32 byte order mark, or with "<?x" in
// UTF-16.
bool IsWidePage(std::string_view page) {
  return page.starts_with("\xFF\xFE") || page.starts_with("\xFE\xFF") ||
         page.starts_with(std::string_view("\x00\x00\xFE\xFF", 4)) ||
         page.starts_with(std::string_view("<\0?\0x\0", 6)) || page.starts_with(std::string_view("\0<\0?\0x", 6));
}

// The keywords of a plain content value: blanks dropped, split at ",", an
// empty keyword kept before a ",", the last one only when not empty.
std::vector<std::string> PlainKeywords(std::string_view value) {
  std::vector<std::string> keywords(1);
  for (char c : value) {
    if (c == ',') {
      keywords.emplace_back();
    } else if (c != ' ') {
      keywords.back() += c;
    }
  }
  if (keywords.back().empty()) keywords.pop_back();
  return keywords;
}

// The keywords list the new tag must start with, when the old tag is plain.
void CheckKeywords(std::string_view tag_line, std::string_view new_line, std::size_t before, std::string_view page,
                   Encoding encoding) {
  if (!tag_line.substr(before).starts_with(kTagStart)) return;
  const std::size_t close = tag_line.find('"', before + kTagStart.size());
  if (close == std::string_view::npos) return;
  const std::vector<std::string> existing =
      PlainKeywords(tag_line.substr(before + kTagStart.size(), close - before - kTagStart.size()));

  const Collator& collator = Exclusions().collator();
  std::unordered_set<std::string> present;
  std::string expected(kTagStart);
  for (const std::string& keyword : existing) {
    present.insert(collator.SortKey(keyword, encoding));
    expected += keyword + ", ";
  }
  const WordList new_words = ScanWords(page, encoding, Exclusions());
  for (const WordList::Entry& entry : new_words.entries()) {
    Check(entry.word[0] >= 'A' && entry.word[0] <= 'Z', "a new keyword starts with A-Z");
    Check(CharacterCount(entry.word, encoding) >= 3, "a new keyword has at least three characters");
    if (present.insert(collator.SortKey(entry.word, encoding)).second) (expected += entry.word) += ", ";
  }
  expected += '"';
  Check(new_line.substr(before).starts_with(expected),
        "existing keywords first in their order, then each new word once");
}

// The offsets of the start tags that begin with the marker, in page order:
// from the parser's meta elements, or from the tokenizer where the parser
// builds its tree otherwise. A tag the page ends inside the parser drops; it
// is the tokenizer's last region.
std::vector<std::size_t> MarkerTags(std::string_view page, const testing::ParsedMarkup& parsed) {
  std::vector<std::size_t> tags;
  const auto add = [&](std::size_t start) {
    if (page.substr(start).starts_with(kKeywordsMarker)) tags.push_back(start);
  };
  PageTokenizer tokenizer(page);
  std::optional<PageRegion> last;
  while (const std::optional<PageRegion> region = tokenizer.Next()) {
    if (parsed.foreign_or_select && region->state == PageState::kTag) add(region->begin);
    last = region;
  }
  if (parsed.foreign_or_select) return tags;
  for (std::size_t start : parsed.elements) add(start);
  if (last && tokenizer.StateAt(page.size()) == PageState::kTag) add(last->begin);
  std::sort(tags.begin(), tags.end());
  return tags;
}

// The marker, then at most a content value that is closed (on its line, or
// over lines without "<"), then ">" or "/>": a tag a rewrite only refills.
bool IsWellFormedTag(std::string_view page, std::size_t pos) {
  std::size_t i = pos + kKeywordsMarker.size();
  const auto skip_space = [&] {
    while (i < page.size() && (page[i] == ' ' || page[i] == '\t' || page[i] == '\r' || page[i] == '\n')) ++i;
  };
  skip_space();
  if (page.substr(i).starts_with("content")) {
    if (i == pos + kKeywordsMarker.size()) return false;
    i += 7;
    skip_space();
    if (i >= page.size() || page[i] != '=') return false;
    ++i;
    skip_space();
    if (i >= page.size() || (page[i] != '"' && page[i] != '\'')) return false;
    const std::size_t close = page.find(page[i], i + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view value = page.substr(i + 1, close - i - 1);
    const bool one_line = value.find_first_of("\r\n") == std::string_view::npos;
    if (value.find('<') != std::string_view::npos && !one_line) return false;
    i = close + 1;
    skip_space();
  }
  return page.substr(i).starts_with('>') || page.substr(i).starts_with("/>");
}

// Every line of Norvane's own comment is the whole comment line: a rewrite
// replaces such a line below the tag whole.
bool OwnCommentsAreWholeLines(const NormalisedPage& page) {
  for (std::string_view line : page.lines) {
    if (line.find(kOwnCommentStart) == std::string_view::npos) continue;
    if (line != CommentLine(Encoding::kUtf8) && line != CommentLine(Encoding::kWindows1252)) return false;
  }
  return true;
}

// The lines before and after the lines replaced stay as they were, and the
// lines replaced held the text before the marker, the old tag (which
// swallowed no other markup) and `after_tag`, the text after it, unless that
// moved below the comment line.
void CheckReplacedLines(const NormalisedPage& old, std::size_t first, std::size_t before, const KeywordRewrite& rewrite,
                        std::string_view after_tag) {
  const std::string_view out = rewrite.page;
  const std::size_t a = old.line_starts[first];
  Check(out.substr(0, a) == std::string_view(old.text).substr(0, a), "lines before the keywords line unchanged");
  const std::string middle = rewrite.keyword_line + "\r\n" + rewrite.comment_line + "\r\n";
  Check(out.substr(a).starts_with(middle), "the keywords line, then the comment line");
  const std::string_view tail = out.substr(a + middle.size());
  Check(std::string_view(old.text).ends_with(tail), "the page after the replaced region unchanged");
  const std::size_t b = old.text.size() - tail.size();
  Check(b > a + before, "the keywords tag itself is replaced");

  // The replaced region: the text before the marker, the old tag, and the
  // text after it with its line end, or without the text after it when
  // that moved below the comment line. A comment of Norvane's own below the
  // tag's line is replaced too (a tag never reaches into a line starting
  // with "<").
  std::string_view region = std::string_view(old.text).substr(a, b - a);
  const bool moved = !region.ends_with('\n');
  if (moved) {
    Check(after_tag.empty(), "text moved below the comment line leaves the tag at the end of its line");
  } else {
    region.remove_suffix(2);
    const std::size_t last_line = region.rfind("\r\n");
    if (last_line != std::string_view::npos && region.substr(last_line + 2).starts_with(kOwnCommentStart)) {
      region = region.substr(0, last_line);
    }
  }
  Check(region.ends_with(after_tag), "the text after the old tag stays behind the new tag");
  const std::string_view old_tag = region.substr(before, region.size() - before - after_tag.size());
  const std::string_view rest = moved ? tail : after_tag;
  Check(old_tag.ends_with('>') || rest.empty() || rest.starts_with('<') || rest.starts_with("\r\n"),
        "the old tag ended with its \">\", before a \"<\" or at a line end");
  for (std::size_t k = old_tag.find('<', 1); k != std::string_view::npos; k = old_tag.find('<', k + 1)) {
    const std::size_t line_start = old_tag.find_last_of("\r\n", k);
    const std::string_view line = old_tag.substr(line_start == std::string_view::npos ? 0 : line_start + 1);
    const std::size_t at = k - (old_tag.size() - line.size());
    const std::string_view ahead = line.substr(at, line.find_first_of("\r\n", at) - at);
    Check(line.substr(0, at).find_first_of("\"'") != std::string_view::npos &&
              ahead.find_first_of("\"'") != std::string_view::npos,
          "the old tag swallowed no other markup: a \"<\" in it lies between quotes on one line");
  }
}

void CheckRewrite(std::string_view page) {
  const NormalisedPage old = Normalise(page);
  const testing::ParsedMarkup parsed = testing::ParseMarkup(page);
  const std::vector<std::size_t> tags = MarkerTags(page, parsed);
  KeywordRewrite rewrite;
  try {
    rewrite = RewriteKeywordLine(page, Exclusions(), "seite.html");
  } catch (const Error& e) {
    const std::string message = e.what();
    if (IsWidePage(page)) {
      Check(message.starts_with("Datei seite.html ist in UTF-"), "a UTF-16/32 page is refused by name");
    } else {
      Check(tags.empty() && message == NoKeywordsLine().what(), "only a page without keywords tag fails");
    }
    return;
  }
  Check(!IsWidePage(page) && !tags.empty(), "a page that must fail was rewritten");
  const Encoding encoding = DetectPageEncoding(page, "seite.html");
  // The keywords tag: the first marker tag on the line of the last one.
  const std::size_t line_start = StartOfLine(page, tags.back());
  const std::size_t tag = *std::lower_bound(tags.begin(), tags.end(), line_start);
  const std::size_t first = SplitLines(page.substr(0, line_start)).size();  // its line's index
  const std::string_view tag_line = old.lines[first];
  const std::size_t before = tag - line_start;
  const std::string_view out = rewrite.page;

  Check(rewrite.comment_line == CommentLine(encoding), "the comment in the page's encoding");
  Check(rewrite.keyword_line.find_first_of("\r\n") == std::string::npos, "the keywords line is one line");
  Check(rewrite.keyword_line.starts_with(tag_line.substr(0, before)), "text before the marker stays");
  Check(std::string_view(rewrite.keyword_line).substr(before).starts_with(kTagStart), "the new tag follows it");
  const std::string_view value = std::string_view(rewrite.keyword_line).substr(before + kTagStart.size());
  const std::string_view closed = value.substr(std::min(value.find('"'), value.size()));
  Check(closed.starts_with("\">") || closed.starts_with("\" />"), "the new value ends at its own closing quote");
  const std::string_view after_tag = closed.substr(closed.find('>') + 1);

  CheckReplacedLines(old, first, before, rewrite, after_tag);
  CheckKeywords(tag_line, rewrite.keyword_line, before, page, encoding);
  Check(rewrite.changed == (out != page), "a rewrite tells whether it changed the page");
  const KeywordRewrite described = DescribeKeywordRewrite(page, Exclusions(), "seite.html", /*report_words=*/true);
  Check(described.keyword_line == rewrite.keyword_line && described.comment_line == rewrite.comment_line &&
            described.added_words == rewrite.added_words && described.existing_keywords == rewrite.existing_keywords,
        "the dry run's lines and words are the rewrite's");
  Check(described.changed == rewrite.changed, "the dry run tells a change as the rewrite does");
  if (encoding == Encoding::kUtf8 && IsValidUtf8(page)) Check(IsValidUtf8(out), "valid UTF-8 stays valid");
  if (!parsed.foreign_or_select && IsWellFormedTag(page, tag) && OwnCommentsAreWholeLines(old)) {
    Check(testing::DocumentTree(out) == testing::DocumentTree(old.text),
          "a well-formed keywords tag: what a browser reads stays the same but for the keywords");
  }
}

// Whether `out` is a start of `page`, the lines written, and an end of
// `page`, each line written followed by a line end (but the last one at
// the end of a page that ends without). A tag inserted in the middle of the
// <head> line starts with a line end of its own. The keywords line may
// stand in the page as text as well, so each place it stands is tried.
bool KeptAround(std::string_view page, std::string_view out, const KeywordRewrite& rewrite) {
  const auto without_line_end = [](std::string_view text, bool at_end) {
    if (at_end) {
      if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
      if (text.ends_with('\r') || text.ends_with('\n')) return text.substr(0, text.size() - 1);
    } else {
      if (text.starts_with("\r\n")) return text.substr(2);
      if (text.starts_with('\r') || text.starts_with('\n')) return text.substr(1);
    }
    return text;
  };
  for (std::size_t at = out.find(rewrite.keyword_line); at != std::string_view::npos;
       at = out.find(rewrite.keyword_line, at + 1)) {
    const std::string_view before = out.substr(0, at);
    if (!page.starts_with(before) && !page.starts_with(without_line_end(before, true))) continue;
    std::string_view rest = out.substr(at + rewrite.keyword_line.size());
    if (!rewrite.comment_line.empty()) {
      rest = without_line_end(rest, false);
      if (!rest.starts_with(rewrite.comment_line)) continue;
      rest.remove_prefix(rewrite.comment_line.size());
    }
    if (page.ends_with(without_line_end(rest, false))) return true;
  }
  return false;
}

// The rewrite under rewrite options drawn from `seed`: it fails only where
// the plain rewrite fails (and, inserting a missing tag, not even there
// when the page has a <head>), with the plain rewrite's message; the page
// outside the lines written stays, byte for byte with kept line ends and
// line by line with CR LF; no new word repeats a keyword; max holds.
void CheckProfileRewrite(std::string_view page, std::size_t seed) {
  const RewriteOptions options = RandomOptions(seed);
  std::string plain_error;
  try {
    RewriteKeywordLine(page, Exclusions(), "seite.html");
  } catch (const Error& e) {
    plain_error = e.what();
  }
  KeywordRewrite rewrite;
  try {
    rewrite = RewriteKeywordLine(page, Exclusions(), "seite.html", {}, options);
  } catch (const Error& e) {
    Check(e.what() == plain_error, "a profile fails only as the plain rewrite does");
    return;
  }
  Check(plain_error.empty() || (options.missing_tag == MissingTag::kInsert && plain_error == NoKeywordsLine().what()),
        "a profile fails where the plain rewrite fails, but for a tag it inserts");
  const std::string_view out = rewrite.page;
  Check(rewrite.changed == (out != page), "changed says whether the page changes");
  Check(DescribeKeywordRewrite(page, Exclusions(), "seite.html", false, {}, options).changed == rewrite.changed,
        "the description says as the rewrite whether the page changes");
  Check(rewrite.comment_line.empty() != options.comment, "the comment line exactly when asked for");
  if (options.line_endings == LineEndings::kCrLf) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\n') Check(i > 0 && out[i - 1] == '\r', "with crlf every line ends in CR LF");
      if (out[i] == '\r') Check(i + 1 < out.size() && out[i + 1] == '\n', "with crlf every line ends in CR LF");
    }
  } else {
    Check(KeptAround(page, out, rewrite), "kept line ends: the page before and after the lines written unchanged");
  }

  const Collator& collator = Exclusions().collator();
  const Encoding encoding = rewrite.encoding;
  std::unordered_set<std::string> keys;
  for (const std::string& keyword : rewrite.existing_keywords) keys.insert(collator.SortKey(keyword, encoding));
  for (const std::string& word : rewrite.added_words) {
    Check(keys.insert(collator.SortKey(word, encoding)).second, "no new word repeats a keyword");
    Check(CharacterCount(word, encoding) >= 3, "a new keyword has at least three characters");
  }
  if (options.existing == ExistingKeywords::kRegenerate) Check(rewrite.existing_keywords.empty(), "regenerate keeps none");
  if (options.max != 0) {
    Check(std::min(rewrite.existing_keywords.size(), options.max) + rewrite.added_words.size() <= options.max,
          "at most max keywords");
  }
}

}  // namespace
}  // namespace norvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  norvane::fuzz::CheckRewrite(page);
  norvane::fuzz::CheckProfileRewrite(page, std::hash<std::string_view>{}(page));
  return 0;
}
