#include "engine/text/skipped_parts.h"

#include "engine/text/page_structure.h"

namespace norvane {

std::vector<TextRange> SkippedRanges(std::string_view text, SkipParts parts) {
  std::vector<TextRange> ranges;
  if (!parts.Any()) return ranges;
  PageTokenizer tokenizer(text);
  while (const std::optional<PageRegion> region = tokenizer.Next()) {
    const bool skipped = region->state == PageState::kComment ? parts.comments
                         : region->state != PageState::kElementText ? false
                         : region->element == "script"              ? parts.script
                                                                    : region->element == "style" && parts.style;
    if (skipped) ranges.push_back(TextRange{region->begin, region->end});
  }
  return ranges;
}

}  // namespace norvane
