#include "engine/keywords/keyword_line.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "engine/base/error.h"
#include "engine/base/parallel.h"
#include "engine/base/program_info.h"
#include "engine/text/html_text.h"
#include "engine/text/lines.h"
#include "engine/text/page_structure.h"
#include "engine/words/ruled_scan.h"
#include "engine/words/word_scanner.h"

namespace norvane {
namespace {

constexpr std::string_view kTagStart = R"(<meta name="keywords" content=")";

// Where the old keywords tag lies in the page, as offsets into it.
struct OldTag {
  std::size_t begin = 0;  // the marker
  std::size_t end = 0;    // just past the tag
  bool self_closing = false;
  bool has_value = false;
  std::string_view value;  // the content attribute's value, without quotes
};

// The keywords tag: the last line holding a marker that starts a tag, as a
// browser reads the page, and the first such marker on it. A marker inside a
// comment, another tag, a script or a title is not a tag; past the last
// marker no tag can hold one, so the page is read only up to there.
std::optional<LineMatch> FindKeywordsTag(std::string_view page) {
  const std::optional<LineMatch> last = FindLine(kKeywordsMarker, page);
  if (!last) return std::nullopt;
  std::optional<LineMatch> found;
  std::size_t previous = 0;  // the marker before, to see whether a line end lies between
  PageTokenizer tokenizer(page);
  for (std::optional<PageRegion> region = tokenizer.Next(); region && region->begin <= last->match;
       region = tokenizer.Next()) {
    if (region->state != PageState::kTag || !page.substr(region->begin).starts_with(kKeywordsMarker)) continue;
    const std::string_view between = page.substr(previous, region->begin - previous);
    if (!found || between.find_first_of("\r\n") != std::string_view::npos) {
      found = LineMatch{StartOfLine(page, region->begin), region->begin};
    }
    previous = region->begin;
    // No tag after the last marker can hold one: the rest is not searched.
    if (region->begin == last->match) break;
  }
  return found;
}

// Whether the text from `pos` (read in text) to the line end at `line_end`
// leaves a browser reading text after that line end. A last line gets a
// line end when saved, and after a "</" that starts a bogus comment.
bool EndsInText(std::string_view page, std::size_t pos, std::size_t line_end) {
  if (PageTokenizer(page, pos).StateAt(line_end) != PageState::kText) return false;
  return line_end < page.size() || !page.substr(pos).ends_with("</");
}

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

// Where a quoted value from `pos` ends: at its closing quote, which sets
// `closed`. A value is left open when there is no closing quote, or when it
// lies on a later line and a "<" comes before it: a value that ran on over
// lines of markup. Such a value ends at its first "<" or the end of the page.
std::size_t QuotedValueEnd(std::string_view page, std::size_t pos, char quote, bool& closed) {
  const std::size_t close = std::min(page.find(quote, pos), page.size());
  const std::string_view value = page.substr(pos, close - pos);
  const std::size_t less = value.find('<');
  const bool one_line = value.find_first_of("\r\n") == std::string_view::npos;
  closed = close < page.size() && (less == std::string_view::npos || one_line);
  if (closed) return close;
  return less == std::string_view::npos ? page.size() : pos + less;
}

// Reads the tag that starts with the marker at `marker`. It ends after its
// first ">" outside quoted values, or else just before the first "<" (the
// start of other markup) or at the end of the page; without a ">" it never
// goes past the end of the line holding the marker or its last closed value,
// so a tag left open swallows no markup and no line after it. A content value
// left open (QuotedValueEnd) is read up to its first "<" on its line or the
// line's end, and the tag ends there, so the text from that "<" on stays.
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
    bool closed = false;
    const std::size_t stop = QuotedValueEnd(page, value_start, quote, closed);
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
// same to a browser and reads back unchanged. AttributeSize is the size of
// `keyword` so written, WriteAttributeText writes it at `out` and returns
// its end.
constexpr std::string_view kQuoteEntity = "&quot;";

std::size_t AttributeSize(std::string_view keyword) {
  return keyword.size() + (kQuoteEntity.size() - 1) * std::count(keyword.begin(), keyword.end(), '"');
}

char* WriteAttributeText(std::string_view keyword, char* out) {
  for (std::size_t quote = keyword.find('"'); quote != std::string_view::npos; quote = keyword.find('"')) {
    out = std::copy_n(keyword.data(), quote, out);
    out = std::copy(kQuoteEntity.begin(), kQuoteEntity.end(), out);
    keyword.remove_prefix(quote + 1);
  }
  return std::copy(keyword.begin(), keyword.end(), out);
}

// A list of at least this many words per thread has its part of the tag
// written on several threads.
constexpr std::size_t kTagWordsPerThread = std::size_t{1} << 15;

// The new words of a page in the order they are written: the list's order,
// or `order` (indices into the list) when given.
struct NewWords {
  const WordList& list;
  const std::vector<std::size_t>* order;
};

// Appends the new tag and then `after` to `line`: the existing keywords
// first, exactly as read; then each new word that no existing keyword
// equals, also appended to `added` when given (the in-memory rewrite reports
// them; a save does not need the copies); at most `max` keywords in all
// unless it is 0. The new words are distinct among themselves already (a
// sorted list), so only the existing keywords' keys need looking up, and
// the words go straight into the line without a copy each. The keys are
// looked up in a sorted vector: a page holds few keywords and many words,
// and a comparison that the first bytes decide costs less than hashing
// every word's whole key. The line of a long list is sized first, so that
// of a big page is never copied while it grows. The words lie scattered in the list's
// memory: each is fetched a few words ahead, and a long list is written on
// up to `threads` threads, each filling in its share, so the misses
// overlap. Words in an order of their own, or under a limit, are chosen
// first, on one thread.
void AppendTagLine(const std::vector<std::string>& keywords, const NewWords& new_words, std::size_t max,
                   bool self_closing, std::string_view after, unsigned threads, std::vector<std::string>* added,
                   std::string& line) {
  const WordList& list = new_words.list;
  std::vector<std::string> present;
  present.reserve(keywords.size());
  for (const std::string& keyword : keywords) present.push_back(list.collator().SortKey(keyword, list.encoding()));
  std::sort(present.begin(), present.end());
  const std::size_t room = max == 0 ? std::numeric_limits<std::size_t>::max() : max;
  const std::size_t kept = std::min(keywords.size(), room);
  const WordList::Entries entries = list.entries();
  const auto is_new = [&](const WordList::Entry& entry) {
    return !std::binary_search(present.begin(), present.end(), entry.key);
  };
  // With an order or a limit: the indices of the words written, in order.
  std::vector<std::size_t> chosen;
  const bool choose = new_words.order != nullptr || max != 0;
  if (choose) {
    const auto take = [&](std::size_t i) {
      if (kept + chosen.size() < room && is_new(entries[i])) chosen.push_back(i);
      return kept + chosen.size() < room;
    };
    if (new_words.order != nullptr) {
      for (std::size_t i : *new_words.order) {
        if (!take(i)) break;
      }
    } else {
      for (std::size_t i = 0; i < entries.size() && take(i); ++i) {
      }
    }
  }
  const std::size_t count = choose ? chosen.size() : entries.size();
  const auto shares =
      static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(count / kTagWordsPerThread, threads)));
  const auto for_each_new = [&](unsigned share, const auto& act) {
    constexpr std::size_t kAhead = 16;
    const std::size_t end = ShareBegin(count, shares, share + 1);
    for (std::size_t i = ShareBegin(count, shares, share); i < end; ++i) {
      if (choose) {
        act(entries[chosen[i]].word);
        continue;
      }
      if (i + kAhead < end) __builtin_prefetch(entries[i + kAhead].key.data());
      const WordList::Entry entry = entries[i];
      if (is_new(entry)) act(entry.word);
    }
  };
  static constexpr std::string_view kSeparator = ", ";
  const auto append = [&line](std::string_view keyword) {
    const std::size_t at = line.size();
    line.resize(at + AttributeSize(keyword) + kSeparator.size());
    std::copy(kSeparator.begin(), kSeparator.end(), WriteAttributeText(keyword, line.data() + at));
  };
  const std::string_view close = self_closing ? "\" />" : "\">";
  line += kTagStart;
  for (std::size_t k = 0; k < kept; ++k) append(keywords[k]);
  if (count < kTagWordsPerThread) {
    // One pass: a short line costs less to grow than its words cost to read
    // twice.
    for_each_new(0, append);
  } else {
    // starts[i]: where the words of share i begin in the line.
    std::vector<std::size_t> starts(shares + 1, 0);
    RunOnThreads(shares, [&](unsigned share) {
      std::size_t size = 0;
      for_each_new(share, [&](std::string_view word) { size += AttributeSize(word) + kSeparator.size(); });
      starts[share + 1] = size;
    });
    starts[0] = line.size();
    for (unsigned share = 0; share < shares; ++share) starts[share + 1] += starts[share];
    line.reserve(starts[shares] + close.size() + after.size());
    line.resize(starts[shares]);
    RunOnThreads(shares, [&](unsigned share) {
      char* out = line.data() + starts[share];
      for_each_new(share, [&](std::string_view word) {
        out = WriteAttributeText(word, out);
        out = std::copy(kSeparator.begin(), kSeparator.end(), out);
      });
    });
  }
  line += close;
  line += after;
  if (added != nullptr) {
    for (unsigned share = 0; share < shares; ++share) {
      for_each_new(share, [&](std::string_view word) { added->emplace_back(word); });
    }
  }
}

// The new words of the page under `options`, with their order.
struct ScannedWords {
  WordList list;
  std::vector<std::size_t> order;
  bool reordered = false;

  NewWords View() const { return NewWords{list, reordered ? &order : nullptr}; }
};

ScannedWords ScanNewWords(std::string_view page, Encoding encoding, const WordList& exclusions,
                          const ScanOptions& scan, const RewriteOptions& options) {
  const bool by_frequency = options.order == WordOrder::kFrequency;
  if (options.words.IsPlain() && !by_frequency) return {ScanWords(page, encoding, exclusions, scan), {}, false};
  CountedWords counted = ScanWordsByRules(page, encoding, exclusions, options.words, scan, by_frequency);
  ScannedWords scanned{std::move(counted.words), {}, by_frequency};
  if (by_frequency) {
    scanned.order.resize(counted.counts.size());
    for (std::size_t i = 0; i < scanned.order.size(); ++i) scanned.order[i] = i;
    std::stable_sort(scanned.order.begin(), scanned.order.end(),
                     [&](std::size_t a, std::size_t b) { return counted.counts[a] > counted.counts[b]; });
  }
  return scanned;
}


// The line end at `end` (CR LF, LF or CR), or none at the end of the page.
std::string_view LineEndAt(std::string_view page, std::size_t end) {
  if (end >= page.size()) return {};
  return page.substr(end, page[end] == '\r' && end + 1 < page.size() && page[end + 1] == '\n' ? 2 : 1);
}

// The ending the lines written take under LineEndings::kKeep: that of the
// line ending at `end`, else the page's first, else CR LF.
std::string_view KeptLineEnd(std::string_view page, std::size_t end) {
  std::string_view line_end = LineEndAt(page, end);
  if (line_end.empty()) line_end = LineEndAt(page, EndOfLine(page, 0));
  return line_end.empty() ? kCrLf : line_end;
}

// Just past the page's first <head> tag, or npos when it has none.
std::size_t EndOfHeadTag(std::string_view page) {
  for (std::size_t i = page.find('<'); i != std::string_view::npos; i = page.find('<', i + 1)) {
    if (!StartsWithIgnoringAsciiCase(page, i + 1, "head")) continue;
    const std::size_t after = i + 5;
    if (after < page.size() && !IsHtmlSpace(page[after]) && page[after] != '>' && page[after] != '/') continue;
    const std::size_t close = page.find('>', after);
    return close == std::string_view::npos ? close : close + 1;
  }
  return std::string_view::npos;
}

// The plan for a page without keywords line under MissingTag::kInsert: the
// tag on a line of its own right after the <head> tag.
PlannedRewrite PlanInsertion(std::string_view page, const RewriteOptions& options) {
  const std::size_t head_end = EndOfHeadTag(page);
  if (head_end == std::string_view::npos) throw NoKeywordsLine();
  PlannedRewrite plan;
  const std::size_t line_end = EndOfLine(page, head_end);
  plan.line_end = options.line_endings == LineEndings::kKeep ? KeptLineEnd(page, line_end) : kCrLf;
  if (line_end == head_end && head_end < page.size()) {
    plan.line_start = plan.rest = StartOfNextLine(page, line_end);
  } else {
    plan.line_start = plan.rest = head_end;
    plan.leading_break = true;
  }
  return plan;
}

// The pieces of a rewrite compared with the page: a piece that is the
// page's own slice at its place agrees at once, others are compared.
struct CompareOutput {
  void Write(std::string_view bytes) {
    if (!same) return;
    same = bytes.data() == page.data() + at || page.substr(at).starts_with(bytes);
    at += bytes.size();
  }
  std::string_view page;
  std::size_t at = 0;
  bool same = true;
};

// Whether the rewrite `plan` of `page` gives back the page's own bytes.
// With CR LF written, everything outside the lines replaced passes
// unchanged exactly when its line ends are CR LF already, and those lines
// must come out as they were; with the page's line ends kept, only the
// lines written can differ, so the rewrite is compared piece by piece.
bool RewriteKeepsPage(std::string_view page, const PlannedRewrite& plan) {
  if (plan.line_endings == LineEndings::kKeep) {
    CompareOutput compare{page};
    WriteRewrite(page, plan, compare);
    return compare.same && compare.at == page.size();
  }
  std::string_view replaced = page.substr(plan.line_start, plan.rest - plan.line_start);
  const auto take = [&replaced](std::string_view part) {
    if (!replaced.starts_with(part)) return false;
    replaced.remove_prefix(part.size());
    return true;
  };
  return HasCrLfLineEnds(page.substr(0, plan.line_start)) && take(plan.keyword_line) && take(kCrLf) &&
         (plan.comment_line.empty() || (take(plan.comment_line) && take(kCrLf))) && replaced.empty() &&
         HasCrLfLineEnds(page.substr(plan.rest));
}

// The rewrite's report, without the page.
KeywordRewrite Described(std::string_view page, PlannedRewrite plan) {
  KeywordRewrite rewrite;
  rewrite.changed = !RewriteKeepsPage(page, plan);
  rewrite.keyword_line = std::move(plan.keyword_line);
  rewrite.comment_line = std::move(plan.comment_line);
  rewrite.encoding = plan.encoding;
  rewrite.existing_keywords = std::move(plan.existing_keywords);
  rewrite.added_words = std::move(plan.added_words);
  return rewrite;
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
                           bool report_words, const ScanOptions& scan, const RewriteOptions& options) {
  const Encoding encoding = DetectPageEncoding(page, file_name);
  const std::optional<LineMatch> found = FindKeywordsTag(page);
  if (!found && options.missing_tag == MissingTag::kError) throw NoKeywordsLine();

  PlannedRewrite plan;
  std::vector<std::string> keywords;
  OldTag tag;
  std::size_t last_end = 0;  // of the last line the tag reaches into
  if (found) {
    tag = ParseOldTag(page, found->match);
    last_end = EndOfLine(page, tag.end);
    if (tag.has_value && options.existing == ExistingKeywords::kKeep) keywords = ParseKeywords(tag.value);
    plan.line_start = found->line_start;
    plan.keyword_line = std::string(page.substr(plan.line_start, tag.begin - plan.line_start));
    if (options.line_endings == LineEndings::kKeep) plan.line_end = KeptLineEnd(page, last_end);
  } else {
    plan = PlanInsertion(page, options);
  }
  plan.encoding = encoding;
  plan.line_endings = options.line_endings;
  if (options.comment) plan.comment_line = CommentLine(encoding);
  // The text after the tag stays on its line, unless it opens markup that
  // goes on past the line's end: the comment line would land inside it, so
  // that text moves below the comment line.
  const bool after_stays = !found || plan.comment_line.empty() || EndsInText(page, tag.end, last_end);
  const std::string_view after =
      found && after_stays ? page.substr(tag.end, last_end - tag.end) : std::string_view{};
  const unsigned threads =
      scan.threads != 0 ? scan.threads : (scan.max_threads != 0 ? scan.max_threads : UsableCores());
  const ScannedWords scanned = ScanNewWords(page, encoding, exclusions, scan, options);
  AppendTagLine(keywords, scanned.View(), options.max, tag.self_closing, after, threads,
                report_words ? &plan.added_words : nullptr, plan.keyword_line);
  plan.existing_keywords = std::move(keywords);
  if (!found) return plan;
  if (!after_stays) {
    plan.rest = tag.end;
    return plan;
  }
  plan.rest = StartOfNextLine(page, last_end);
  if (page.substr(plan.rest).starts_with(kOwnCommentStart)) {
    plan.rest = StartOfNextLine(page, EndOfLine(page, plan.rest));
  }
  return plan;
}

bool HasKeywordsLine(std::string_view page) { return FindKeywordsTag(page).has_value(); }

std::string CommentLine(Encoding encoding) {
  const std::string_view u_umlaut = encoding == Encoding::kUtf8 ? "\xC3\xBC" : "\xFC";
  std::string comment(kOwnCommentStart);
  comment += " Besuche " NORVANE_HOMEPAGE " f";
  comment += u_umlaut;
  comment += "r mehr Informationen -->";
  return comment;
}

KeywordRewrite RewriteKeywordLine(std::string_view page, const WordList& exclusions, std::string_view file_name,
                                  const ScanOptions& scan, const RewriteOptions& options) {
  PlannedRewrite plan = PlanRewrite(page, exclusions, file_name, /*report_words=*/true, scan, options);
  // Reserved exactly: a page with LF line ends grows by a byte a line, and
  // growing a string of its size would copy it and double its memory.
  SizeOutput size;
  WriteRewrite(page, plan, size);
  std::string new_page;
  new_page.reserve(size.size);
  StringOutput output{new_page};
  WriteRewrite(page, plan, output);
  KeywordRewrite rewrite = Described(page, std::move(plan));
  rewrite.page = std::move(new_page);
  return rewrite;
}

KeywordRewrite DescribeKeywordRewrite(std::string_view page, const WordList& exclusions, std::string_view file_name,
                                      bool report_words, const ScanOptions& scan, const RewriteOptions& options) {
  return Described(page, PlanRewrite(page, exclusions, file_name, report_words, scan, options));
}

}  // namespace norvane
