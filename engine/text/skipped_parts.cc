#include "engine/text/skipped_parts.h"

#include "engine/base/parallel.h"
#include "engine/text/html_text.h"
#include "engine/text/page_structure.h"

namespace norvane {
namespace {

constexpr std::string_view kCommentStart = "<!--";

// Below this size the search for the last opener stays on one thread.
constexpr std::size_t kParallelSearchBytes = std::size_t{1} << 20;

// Whether a part asked for may open at the "<" at `pos`.
bool MayOpenPart(std::string_view text, std::size_t pos, SkipParts parts) {
  return (parts.comments && text.substr(pos).starts_with(kCommentStart)) ||
         (parts.script && StartsWithIgnoringAsciiCase(text, pos + 1, "script")) ||
         (parts.style && StartsWithIgnoringAsciiCase(text, pos + 1, "style"));
}

// The last "<" in text[begin, end) where a part asked for may open, or npos.
std::size_t LastPossibleOpener(std::string_view text, std::size_t begin, std::size_t end, SkipParts parts) {
  std::size_t last = std::string_view::npos;
  for (std::size_t pos = text.find('<', begin); pos < end; pos = text.find('<', pos + 1)) {
    if (MayOpenPart(text, pos, parts)) last = pos;
  }
  return last;
}

// That "<" in the whole text, searched in shares on `threads` threads. The
// tokenizer need not read past it: most big pages hold none at all.
std::size_t LastPossibleOpener(std::string_view text, SkipParts parts, unsigned threads) {
  if (text.size() < kParallelSearchBytes) threads = 1;
  std::vector<std::size_t> found(threads, std::string_view::npos);
  RunOnThreads(threads, [&](unsigned i) {
    const std::size_t begin = ShareBegin(text.size(), threads, i);
    found[i] = LastPossibleOpener(text, begin, ShareBegin(text.size(), threads, i + 1), parts);
  });
  for (unsigned i = threads; i-- > 0;) {
    if (found[i] != std::string_view::npos) return found[i];
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<TextRange> SkippedRanges(std::string_view text, SkipParts parts, unsigned threads) {
  std::vector<TextRange> ranges;
  if (!parts.Any()) return ranges;
  const std::size_t last = LastPossibleOpener(text, parts, threads);
  if (last == std::string_view::npos) return ranges;
  PageTokenizer tokenizer(text);
  // The text of an element begins after its start tag, past `last`.
  for (std::optional<PageRegion> region = tokenizer.Next();
       region && (region->begin <= last || region->state == PageState::kElementText); region = tokenizer.Next()) {
    const bool is_comment =
        region->state == PageState::kComment && text.substr(region->begin).starts_with(kCommentStart);
    const bool is_element = region->state == PageState::kElementText;
    const bool skipped = (is_comment && parts.comments) ||
                         (is_element && region->element == "script" && parts.script) ||
                         (is_element && region->element == "style" && parts.style);
    if (skipped) ranges.push_back(TextRange{region->begin, region->end});
  }
  return ranges;
}

}  // namespace norvane
