// The parts of a page whose text a scan may pass over: comments, and the
// text of script and style elements, as the page-structure tokenizer
// (page_structure.h) finds them.
//
// A comment ("<!--" ... "-->"; a bogus one such as "<!x>" or "<?x>" is no
// more than a tag) runs from its "<" to just past its ">"; an element's
// text from just past its start tag to its end tag. A part that nothing
// closes runs to the end of the text. The tokenizer reads the text only up
// to the last place such a part may open. Nothing throws but
// std::bad_alloc.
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
// overlapping another. A big text is searched on `threads` threads for
// where the tokenizer may stop.
std::vector<TextRange> SkippedRanges(std::string_view text, SkipParts parts, unsigned threads = 1);

}  // namespace norvane
