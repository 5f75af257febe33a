// The lines of a text in memory and the search for a line holding a pattern.
//
// A line ends at CR, LF or CR LF; line ends are not part of the lines. The
// lines are views into the text, which must outlive them. Nothing throws.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace norvane {

// The first CR or LF at or after `pos`, else the end of `text`.
std::size_t EndOfLine(std::string_view text, std::size_t pos);

// The lines of `text`; a line end at the very end adds no empty line.
std::vector<std::string_view> SplitLines(std::string_view text);

// The index of the last line containing `pattern` (exact bytes, letter case
// counts), or -1. Defined here so that a caller's constant pattern is
// compared inline: the search reads every line of a page.
inline int FindLine(std::string_view pattern, const std::vector<std::string_view>& lines) {
  int found = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(pattern) != std::string_view::npos) found = static_cast<int>(i);
  }
  return found;
}

}  // namespace norvane
