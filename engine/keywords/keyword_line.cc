#include "engine/keywords/keyword_line.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/text/html_text.h"
#include "engine/text/lines.h"
#include "engine/text/page_structure.h"
#include "engine/words/ruled_scan.h"
#include "engine/words/word_scanner.h"

#ifndef NORVANE_HOMEPAGE
#error "NORVANE_HOMEPAGE must be defined by the build"
#endif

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
  }
  return found;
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
  closed = close < page.size() && (less == std::string_view::npos || value.find_first_of("\r\n") == std::string_view::npos);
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

// The new words of a page in the order they are written: the list's order,
// or `order` (indices into the list) when given.
struct NewWords {
  const WordList& list;
  const std::vector<std::size_t>* order;

  template <typename F>
  void ForEach(F f) const {
    const WordList::Entries entries = list.entries();
    if (order == nullptr) {
      for (const WordList::Entry& entry : entries) {
        if (!f(entry)) return;
      }
      return;
    }
    for (std::size_t i : *order) {
      if (!f(entries[i])) return;
    }
  }
};

// The new tag: the existing keywords first, exactly as read; then each new
// word that no existing keyword equals, also appended to `added` when given
// (the in-memory rewrite reports them; a save does not need the copies); at
// most `max` keywords in all unless it is 0. The new words are distinct
// among themselves already (a sorted list), so only the existing keywords'
// keys need looking up, and the words go straight into the tag without a
// copy each. The keys are looked up in a sorted vector: a page holds few
// keywords and many words, and a comparison that the first bytes decide
// costs less than hashing every word's whole key.
std::string ComposeTag(const std::vector<std::string>& keywords, const NewWords& new_words, std::size_t max,
                       bool self_closing, std::vector<std::string>* added) {
  std::vector<std::string> present;
  present.reserve(keywords.size());
  for (const std::string& keyword : keywords) {
    present.push_back(new_words.list.collator().SortKey(keyword, new_words.list.encoding()));
  }
  std::sort(present.begin(), present.end());
  std::string tag(kTagStart);
  std::size_t room = max == 0 ? std::numeric_limits<std::size_t>::max() : max;
  const auto append = [&](std::string_view keyword) {
    AppendAttributeText(keyword, tag);
    tag += ", ";
    --room;
  };
  for (const std::string& keyword : keywords) {
    if (room == 0) break;
    append(keyword);
  }
  new_words.ForEach([&](const WordList::Entry& entry) {
    if (room == 0) return false;
    if (std::binary_search(present.begin(), present.end(), entry.key)) return true;
    append(entry.word);
    if (added != nullptr) added->emplace_back(entry.word);
    return true;
  });
  tag += self_closing ? "\" />" : "\">";
  return tag;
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

// The rewrite of one page before its bytes are written: the new lines and
// where the page is cut for them.
struct PlannedRewrite {
  std::string keyword_line;
  std::string comment_line;  // empty: none is written
  Encoding encoding = Encoding::kWindows1252;
  std::vector<std::string> existing_keywords;
  std::vector<std::string> added_words;
  std::size_t line_start = 0;  // the keywords line starts here
  std::size_t rest = 0;        // the page goes on here after the lines replaced
  LineEndings line_endings = LineEndings::kCrLf;
  std::string_view line_end = kLineEnd;  // after each line written, with kKeep
  bool leading_break = false;  // the new lines start in the middle of a line
};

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
  return line_end.empty() ? kLineEnd : line_end;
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
  if (head_end == std::string_view::npos) throw ListIndexOutOfRange(-1);
  PlannedRewrite plan;
  const std::size_t line_end = EndOfLine(page, head_end);
  plan.line_end = options.line_endings == LineEndings::kKeep ? KeptLineEnd(page, line_end) : kLineEnd;
  if (line_end == head_end && head_end < page.size()) {
    plan.line_start = plan.rest = StartOfNextLine(page, line_end);
  } else {
    plan.line_start = plan.rest = head_end;
    plan.leading_break = true;
  }
  return plan;
}

// Parses the keywords line and its tag, and scans the page for new words.
// Only the tag region is parsed; the rest of the page is left as it is.
// With `report_words`, the plan also lists the keywords read and the words
// added, for a report of the rewrite.
PlannedRewrite PlanRewrite(std::string_view page, const WordList& exclusions, std::string_view file_name,
                           bool report_words, const ScanOptions& scan, const RewriteOptions& options) {
  const Encoding encoding = DetectPageEncoding(page, file_name);
  const std::optional<LineMatch> found = FindKeywordsTag(page);
  if (!found && options.missing_tag == MissingTag::kError) throw ListIndexOutOfRange(-1);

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
  const ScannedWords scanned = ScanNewWords(page, encoding, exclusions, scan, options);
  plan.keyword_line += ComposeTag(keywords, scanned.View(), options.max, tag.self_closing,
                                  report_words ? &plan.added_words : nullptr);
  plan.existing_keywords = std::move(keywords);
  if (!found) return plan;
  // The comment line follows the tag's line, unless the text after the tag
  // opens markup that goes on past the line's end: the comment would land
  // inside it, so that text moves below the comment line.
  if (!plan.comment_line.empty() && PageTokenizer(page, tag.end).StateAt(last_end) != PageState::kText) {
    plan.rest = tag.end;
    return plan;
  }
  plan.keyword_line += page.substr(tag.end, last_end - tag.end);
  plan.rest = StartOfNextLine(page, last_end);
  if (page.substr(plan.rest).starts_with(kOwnCommentStart)) {
    plan.rest = StartOfNextLine(page, EndOfLine(page, plan.rest));
  }
  return plan;
}

// The new page into `output` (anything with Write(std::string_view), called
// with consecutive pieces): the lines before the keywords line, the keywords
// line, the comment line, and the lines after the lines replaced. With
// LineEndings::kCrLf each line is followed by CR LF; with kKeep the page's
// lines keep their ends, the lines written take plan.line_end, and a page
// that ended without a line end still does. The page is streamed, never
// split into lines.
template <typename Output>
void WriteRewrite(std::string_view page, const PlannedRewrite& plan, Output& output) {
  const auto write = [&output](std::string_view piece) { output.Write(piece); };
  const bool keep = plan.line_endings == LineEndings::kKeep;
  const std::string_view before = page.substr(0, plan.line_start);
  const std::string_view after = page.substr(plan.rest);
  if (keep) {
    output.Write(before);
  } else {
    ForEachCrLfPiece(before, write);
  }
  if (keep && plan.leading_break) output.Write(plan.line_end);
  // The last line written ends like the page when nothing follows it.
  const bool ends_page = keep && after.empty() && !page.ends_with('\n') && !page.ends_with('\r');
  const std::string_view line_end = keep ? plan.line_end : kLineEnd;
  output.Write(plan.keyword_line);
  if (!plan.comment_line.empty()) {
    output.Write(line_end);
    output.Write(plan.comment_line);
  }
  if (!ends_page) output.Write(line_end);
  if (keep) {
    output.Write(after);
  } else {
    ForEachCrLfPiece(after, write);
  }
}

struct SizeOutput {
  void Write(std::string_view bytes) { size += bytes.size(); }
  std::size_t size = 0;
};

struct StringOutput {
  void Write(std::string_view bytes) { out += bytes; }
  std::string& out;
};

// The new page on its way into the page's file. While it agrees with the
// page it is only compared, so a page that comes out as it was is never
// saved (no temporary file, inode and modification time kept); from the
// first piece that differs on, it goes into a Replacement, the agreeing
// start first. Small pieces (a page with LF line ends gives two a line) are
// gathered into a buffer; large ones are written as they come.
class ReplacementOutput {
 public:
  ReplacementOutput(HeldFile& file, std::string_view page) : file_(file), page_(page) {}

  void Write(std::string_view bytes) {
    if (buffer_ != nullptr && bytes.size() <= buffer_size_ - used_) {
      std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    if (!replacement_) {
      // A piece of the page at its own place agrees without a look at it:
      // an unchanged page is not read once more.
      if (bytes.data() == page_.data() + agreed_ || page_.substr(agreed_).starts_with(bytes)) {
        agreed_ += bytes.size();
        return;
      }
      Begin();
    }
    Flush();
    if (bytes.size() >= buffer_size_) {
      replacement_->Write(bytes);
    } else {
      Write(bytes);
    }
  }

  // Sends what is gathered and returns the replacement, or nullopt when the
  // new page is the page. One that is a mere start of the page differs from
  // it as well.
  std::optional<Replacement> Finish() {
    if (!replacement_ && agreed_ != page_.size()) Begin();
    if (replacement_) Flush();
    return std::move(replacement_);
  }

 private:
  // A small page gets a buffer of its own size and some room to spare, so
  // it is mostly written at once without a large buffer for every page.
  static constexpr std::size_t kBufferSize = 256 * 1024;
  static constexpr std::size_t kSlack = 16 * 1024;

  void Begin() {
    replacement_.emplace(file_.BeginReplacement());
    replacement_->Write(page_.substr(0, agreed_));
    buffer_size_ = std::min(kBufferSize, page_.size() - agreed_ + kSlack);
    buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size_);
  }

  void Flush() {
    replacement_->Write(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }

  HeldFile& file_;
  std::string_view page_;
  std::optional<Replacement> replacement_;
  std::size_t agreed_ = 0;  // page_[0, agreed_) came out unchanged
  std::unique_ptr<char[]> buffer_;  // from the first difference on
  std::size_t buffer_size_ = 0;
  std::size_t used_ = 0;
};

}  // namespace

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

PageUpdate UpdateKeywordLine(const std::string& file_name, const WordList& exclusions, const ScanOptions& scan,
                             const RewriteOptions& options) {
  UpdateBatch batch(exclusions, scan);
  batch.Add(file_name, exclusions, options);
  batch.Commit();
  const UpdateBatch::Outcome& outcome = batch.outcomes().front();
  if (outcome.error) std::rethrow_exception(outcome.error);
  return outcome.update;
}

// A page between Add and Commit: held, its new bytes in the temporary file.
struct UpdateBatch::Pending {
  Pending(std::size_t outcome, HeldFile held) : outcome(outcome), file(std::move(held)) {}

  std::size_t outcome;  // its place in outcomes_
  HeldFile file;
  std::optional<Replacement> replacement;
};

UpdateBatch::UpdateBatch(const WordList& exclusions, const ScanOptions& scan) : exclusions_(exclusions), scan_(scan) {}

UpdateBatch::~UpdateBatch() = default;

// A page locked by someone else is waited for only with no page held: two
// runs that each held a page the other waits for would wait for ever.
HeldFile UpdateBatch::OpenForUpdate(const std::string& file_name) {
  if (!pending_.empty()) {
    if (std::optional<HeldFile> file = HeldFile::OpenUnlessLocked(file_name, FileAccess::kUpdate)) {
      return std::move(*file);
    }
    Commit();
  }
  return HeldFile(file_name, FileAccess::kUpdate);
}

void UpdateBatch::Add(const std::string& file_name) { Add(file_name, exclusions_, RewriteOptions{}); }

void UpdateBatch::Add(const std::string& file_name, const WordList& exclusions, const RewriteOptions& options) {
  outcomes_.emplace_back();
  const std::size_t index = outcomes_.size() - 1;
  try {
    auto pending = std::make_unique<Pending>(index, OpenForUpdate(file_name));
    HeldFile& file = pending->file;
    std::optional<Replacement> replacement = file.WithBytes([&](std::string_view page) {
      ReplacementOutput output(file, page);
      WriteRewrite(page, PlanRewrite(page, exclusions, file_name, /*report_words=*/false, scan_, options), output);
      return output.Finish();
    });
    // Replacing a page by its own bytes would only give it a new inode and
    // modification time, and make rsync, make and backups see a change.
    if (!replacement) return;
    pending_bytes_ += replacement->size();
    pending->replacement.emplace(std::move(*replacement));
    pending_.push_back(std::move(pending));
  } catch (...) {
    outcomes_[index].error = std::current_exception();
  }
}

void UpdateBatch::Commit() {
  if (pending_.empty()) return;
  try {
    std::vector<Replacement*> group;
    group.reserve(pending_.size());
    for (const auto& pending : pending_) group.push_back(&*pending->replacement);
    for (const auto& pending : pending_) outcomes_[pending->outcome].update = PageUpdate::kRewritten;
    Replacement::CommitTogether(group, [&](std::size_t i, std::exception_ptr error) {
      Outcome& outcome = outcomes_[pending_[i]->outcome];
      outcome.update = PageUpdate::kUnchanged;
      outcome.error = std::move(error);
    });
  } catch (...) {
    // Memory ran out before the group started: no page was renamed.
    for (const auto& pending : pending_) {
      outcomes_[pending->outcome] = Outcome{PageUpdate::kUnchanged, std::current_exception()};
    }
  }
  // Closing the pages releases their locks; the temporary files of those
  // that failed are removed.
  pending_.clear();
  pending_bytes_ = 0;
}

}  // namespace norvane
