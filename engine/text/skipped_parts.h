// The parts of a page whose text a scan may pass over: comments, scripts
// and styles, found as a browser's tokenizer finds them.
//
// Each range runs from the "<" that opens the part to just past the ">"
// that closes it ("-->", "</script>", "</style>"), or to the end of the
// text when nothing closes it. Nothing throws but std::bad_alloc.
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
