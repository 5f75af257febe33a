// The parts of a page whose text a scan may pass over: comments, and the
// text of script and style elements, as the page-structure tokenizer
// (page_structure.h) finds them.
//
// A comment's range runs from its "<" to just past its ">" (bogus comments
// such as "<!x>" included); an element's from just past its start tag to
// its end tag. A part that nothing closes runs to the end of the text.
// Nothing throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace norvane {

struct SkipParts {
  bool comments = false;
  bool script = false;
  bool style = false;

  bool Any() const { return comments || script || style; }
  friend bool operator==(const SkipParts&, const SkipParts&) = default;
};

struct TextRange {
  std::size_t begin;
  std::size_t end;
};

// The ranges of `text` that hold the parts asked for, in text order, none
// overlapping another.
std::vector<TextRange> SkippedRanges(std::string_view text, SkipParts parts);

}  // namespace norvane
