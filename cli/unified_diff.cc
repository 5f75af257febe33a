#include "cli/unified_diff.h"

#include <algorithm>
#include <vector>

#include "engine/text/lines.h"

namespace norvane::cli {
namespace {

constexpr std::size_t kContext = 3;
constexpr std::string_view kCrLf = "\r\n";

// A text split into lines as the engine splits it, each line's end kept.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text), lines_(SplitLines(text)) {}

  std::size_t size() const { return lines_.size(); }
  std::string_view operator[](std::size_t i) const { return lines_[i]; }
  std::string_view End(std::size_t i) const { return WithEnds(i, i + 1).substr(lines_[i].size()); }
  // Lines [first, last) with their ends.
  std::string_view WithEnds(std::size_t first, std::size_t last) const {
    const char* begin = lines_[first].data();
    const char* end = last < size() ? lines_[last].data() : text_.data() + text_.size();
    return {begin, static_cast<std::size_t>(end - begin)};
  }

 private:
  std::string_view text_;
  std::vector<std::string_view> lines_;
};

// A line as patch sees it: the old page's lines [first, last), each but the
// last ended by a CR alone.
struct PatchLine {
  std::size_t first;
  std::size_t last;
};

std::vector<PatchLine> PatchLinesOf(const Lines& lines) {
  std::vector<PatchLine> patch_lines;
  for (std::size_t first = 0; first < lines.size();) {
    std::size_t last = first + 1;
    while (last < lines.size() && lines.End(last - 1) == "\r") ++last;
    patch_lines.push_back({first, last});
    first = last;
  }
  return patch_lines;
}

// The old page's patch lines [old_begin, old_end) become the new page's
// lines [new_begin, new_end).
struct Change {
  std::size_t old_begin;
  std::size_t old_end;
  std::size_t new_begin;
  std::size_t new_end;
};

// The new page holds the old one's lines but for one region, the keywords
// tag's, and ends each in CR LF. So an old patch line stays only when it is
// one line outside that region ended by CR LF; every other one changes, and
// new lines put in where the region held none of the old ones change what
// stands around them.
std::vector<Change> FindChanges(const Lines& old_lines, const std::vector<PatchLine>& patch_lines,
                                const Lines& new_lines) {
  const std::size_t n = old_lines.size();
  const std::size_t m = new_lines.size();
  std::size_t prefix = 0;
  while (prefix < n && prefix < m && old_lines[prefix] == new_lines[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < n - prefix && suffix < m - prefix && old_lines[n - 1 - suffix] == new_lines[m - 1 - suffix]) {
    ++suffix;
  }
  const std::size_t region_end = n - suffix;  // old lines [prefix, region_end) became new [prefix, m - suffix)
  const bool only_inserted = prefix == region_end && m - suffix > prefix;

  // A stretch of change in old patch lines and in old lines [first, last).
  struct Stretch {
    std::size_t old_begin, old_end, first, last;
  };
  std::vector<Stretch> stretches;
  const auto add = [&](std::size_t old_begin, std::size_t old_end, std::size_t first, std::size_t last) {
    if (!stretches.empty() && stretches.back().old_end == old_begin) {
      stretches.back().old_end = old_end;
      stretches.back().last = last;
    } else {
      stretches.push_back({old_begin, old_end, first, last});
    }
  };
  for (std::size_t k = 0; k < patch_lines.size(); ++k) {
    const auto [first, last] = patch_lines[k];
    if (only_inserted && first == prefix) add(k, k, prefix, prefix);
    const bool kept = last == first + 1 && old_lines.End(first) == kCrLf && (first < prefix || first >= region_end);
    if (!kept) add(k, k + 1, first, last);
  }
  if (only_inserted && prefix == n) add(patch_lines.size(), patch_lines.size(), prefix, prefix);

  // A stretch that holds the region holds all of it; one outside it maps
  // line for line, shifted behind it by what the region grew.
  std::vector<Change> changes;
  for (const Stretch& stretch : stretches) {
    const std::size_t new_begin = stretch.first <= prefix ? stretch.first : stretch.first + m - n;
    const std::size_t new_end = stretch.last >= region_end ? stretch.last + m - n : stretch.last;
    changes.push_back({stretch.old_begin, stretch.old_end, new_begin, new_end});
  }
  return changes;
}

bool NeedsQuotes(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '"' || c == '\\' || byte < 0x20 || byte == 0x7F;
  });
}

// patch reads a name up to a TAB, so a name holding a blank gets one after
// it; a name holding a quote, a backslash or a control character is written
// in C quotes, which patch reads as git writes them.
std::string HeaderName(std::string_view prefix, std::string_view name) {
  const std::string header = std::string(prefix) + std::string(name);
  if (NeedsQuotes(header)) return QuotedName(header);
  return name.find(' ') != std::string_view::npos ? header + '\t' : header;
}

// "start,count" with the first line counted from 1; an empty range names the
// line before it, and a count of 1 is left out, as diff writes them.
std::string HunkRange(std::size_t start, std::size_t count) {
  if (count == 1) return std::to_string(start + 1);
  return std::to_string(count == 0 ? start : start + 1) + "," + std::to_string(count);
}

void AppendLine(char marker, std::string_view line, std::string& diff) {
  diff += marker;
  diff += line;
  if (!line.ends_with('\n')) diff += "\n\\ No newline at end of file\n";
}

class HunkWriter {
 public:
  HunkWriter(const Lines& old_lines, const std::vector<PatchLine>& patch_lines, const Lines& new_lines,
             std::string& diff)
      : old_lines_(old_lines), patch_lines_(patch_lines), new_lines_(new_lines), diff_(diff) {}

  // One hunk for the changes [first, last) with their context.
  void Append(const Change* first, const Change* last) {
    const Change& front = *first;
    const Change& back = *(last - 1);
    const std::size_t old_begin = front.old_begin - std::min(kContext, front.old_begin);
    const std::size_t old_end = std::min(patch_lines_.size(), back.old_end + kContext);
    const std::size_t new_begin = front.new_begin - (front.old_begin - old_begin);
    const std::size_t new_end = back.new_end + (old_end - back.old_end);
    diff_ += "@@ -" + HunkRange(old_begin, old_end - old_begin) + " +" + HunkRange(new_begin, new_end - new_begin) +
             " @@\n";
    std::size_t k = old_begin;
    for (const Change* change = first; change != last; ++change) {
      for (; k < change->old_begin; ++k) AppendLine(' ', OldLine(k), diff_);
      for (; k < change->old_end; ++k) AppendLine('-', OldLine(k), diff_);
      for (std::size_t i = change->new_begin; i < change->new_end; ++i) {
        AppendLine('+', new_lines_.WithEnds(i, i + 1), diff_);
      }
    }
    for (; k < old_end; ++k) AppendLine(' ', OldLine(k), diff_);
  }

 private:
  std::string_view OldLine(std::size_t k) const {
    return old_lines_.WithEnds(patch_lines_[k].first, patch_lines_[k].last);
  }

  const Lines& old_lines_;
  const std::vector<PatchLine>& patch_lines_;
  const Lines& new_lines_;
  std::string& diff_;
};

}  // namespace

std::string QuotedName(std::string_view name) {
  if (!NeedsQuotes(name)) return std::string(name);
  std::string quoted = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      quoted += '\\';
      for (const int shift : {6, 3, 0}) quoted += static_cast<char>('0' + ((byte >> shift) & 7));
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string UnifiedDiff(std::string_view name, std::string_view old_page, std::string_view new_page) {
  if (old_page == new_page) return "";
  const Lines old_lines(old_page);
  const Lines new_lines(new_page);
  const std::vector<PatchLine> patch_lines = PatchLinesOf(old_lines);
  const std::vector<Change> changes = FindChanges(old_lines, patch_lines, new_lines);

  std::string diff = "--- " + HeaderName("a/", name) + "\n+++ " + HeaderName("b/", name) + "\n";
  HunkWriter writer(old_lines, patch_lines, new_lines, diff);
  for (auto first = changes.begin(); first != changes.end();) {
    auto last = first + 1;
    while (last != changes.end() && last->old_begin - (last - 1)->old_end <= 2 * kContext) ++last;
    writer.Append(&*first, &*first + (last - first));
    first = last;
  }
  return diff;
}

}  // namespace norvane::cli
