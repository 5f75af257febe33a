// libFuzzer target: RewriteKeywordLine on arbitrary bytes in memory.
//
// Invariants, checked against the page itself rather than the rewriter's own
// parse where possible:
// - it fails only for a UTF-16/32 page or a page without keywords line, and
//   then with exactly that message;
// - with line ends normalised to CR LF, every line before the keywords line
//   and every line after the replaced region is byte-identical, and the new
//   keywords line and the comment line stand in between;
// - the text before the marker stays in front of the new tag, and the new
//   value holds no double quote of its own, so the tag is well formed;
// - the text after the old tag stays behind the new tag, so every byte
//   outside the old tag survives, also after a tag or value left open; the
//   old tag held no "<" but its own, and it ended with its ">", just before a
//   "<", or at a line end;
// - where the old tag is plain (`content="..."` right after the marker,
//   closed on its line, no "<" inside) its keywords come first, in their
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
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/base/error.h"
#include "engine/keywords/keyword_line.h"
#include "engine/text/text_encoding.h"
#include "engine/words/word_scanner.h"
#include "fuzz/fuzz_support.h"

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
  const std::size_t close = tag_line.find_first_of("\"<", before + kTagStart.size());
  if (close == std::string_view::npos || tag_line[close] != '"') return;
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
    if (present.emplace(entry.key).second) (expected += entry.word) += ", ";
  }
  expected += '"';
  Check(new_line.substr(before).starts_with(expected),
        "existing keywords first in their order, then each new word once");
}

// The lines before and after the lines replaced stay as they were, and the
// lines replaced held the text before the marker, the old tag (which
// swallowed no other markup) and `after_tag`, the text after it.
void CheckReplacedLines(const NormalisedPage& old, std::size_t first, std::size_t before, const KeywordRewrite& rewrite,
                        std::string_view after_tag) {
  const std::string_view tag_line = old.lines[first];
  const std::string_view out = rewrite.page;
  const std::size_t a = old.line_starts[first];
  Check(out.substr(0, a) == std::string_view(old.text).substr(0, a), "lines before the keywords line unchanged");
  const std::string middle = rewrite.keyword_line + "\r\n" + rewrite.comment_line + "\r\n";
  Check(out.substr(a).starts_with(middle), "the keywords line, then the comment line");
  const std::string_view tail = out.substr(a + middle.size());
  Check(std::string_view(old.text).ends_with(tail), "lines after the replaced region unchanged");
  const std::size_t b = old.text.size() - tail.size();
  Check(b >= a + tag_line.size() + 2, "the keywords line itself is replaced");
  Check(b == old.text.size() || old.text[b - 1] == '\n', "the region ends at a line end");

  // The replaced region, without its last line end and without a comment of
  // Norvane's own below the tag (a tag never reaches into a line starting
  // with "<"): the text before the marker, the old tag, the text after it.
  std::string_view region = std::string_view(old.text).substr(a, b - a - 2);
  const std::size_t last_line = region.rfind("\r\n");
  if (last_line != std::string_view::npos && region.substr(last_line + 2).starts_with(kOwnCommentStart)) {
    region = region.substr(0, last_line);
  }
  Check(region.ends_with(after_tag), "the text after the old tag stays behind the new tag");
  const std::string_view old_tag = region.substr(before, region.size() - before - after_tag.size());
  Check(old_tag.find('<', 1) == std::string_view::npos, "the old tag swallowed no other markup");
  Check(old_tag.ends_with('>') || after_tag.empty() || after_tag.starts_with('<'),
        "the old tag ended with its \">\", before a \"<\" or at a line end");
}

void CheckRewrite(std::string_view page) {
  const NormalisedPage old = Normalise(page);
  int found = -1;
  for (std::size_t i = 0; i < old.lines.size(); ++i) {
    if (old.lines[i].find(kKeywordsMarker) != std::string_view::npos) found = static_cast<int>(i);
  }
  KeywordRewrite rewrite;
  try {
    rewrite = RewriteKeywordLine(page, Exclusions(), "seite.html");
  } catch (const Error& e) {
    const std::string message = e.what();
    if (IsWidePage(page)) {
      Check(message.starts_with("Datei seite.html ist in UTF-"), "a UTF-16/32 page is refused by name");
    } else {
      Check(found < 0 && message == NoKeywordsLine().what(), "only a page without keywords line fails");
    }
    return;
  }
  Check(!IsWidePage(page) && found >= 0, "a page that must fail was rewritten");
  const Encoding encoding = DetectPageEncoding(page, "seite.html");
  const auto first = static_cast<std::size_t>(found);
  const std::string_view tag_line = old.lines[first];
  const std::size_t before = tag_line.rfind(kKeywordsMarker);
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
  if (encoding == Encoding::kUtf8 && IsValidUtf8(page)) Check(IsValidUtf8(out), "valid UTF-8 stays valid");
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
