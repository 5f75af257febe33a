// The lines of a text in memory: where they end, the search for the last
// line holding a pattern, and the text with its line ends made CR LF.
//
// A line ends at CR, LF or CR LF; line ends are not part of the lines. The
// lines are views into the text, which must outlive them. Nothing throws
// except what a caller's function throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace norvane {

// The first CR or LF at or after `pos`, else the end of `text`.
std::size_t EndOfLine(std::string_view text, std::size_t pos);

// The start of the line holding `pos`: just past the last CR or LF before
// it, else 0.
std::size_t StartOfLine(std::string_view text, std::size_t pos);

// The start of the line after the line end at `end` (a CR LF counts as one),
// or the end of `text` when `end` is.
std::size_t StartOfNextLine(std::string_view text, std::size_t end);

// The lines of `text`; a line end at the very end adds no empty line.
std::vector<std::string_view> SplitLines(std::string_view text);

// The last line of a text that contains a pattern: where the line starts,
// and where the pattern's last occurrence in it starts.
struct LineMatch {
  std::size_t line_start;
  std::size_t match;
};

// The last line of `text` containing `pattern` (exact bytes, letter case
// counts; the pattern holds no CR or LF and is not empty), or nullopt. The
// text is searched from its end, so only the part after the match is read.
std::optional<LineMatch> FindLine(std::string_view pattern, std::string_view text);

// Calls `piece` with consecutive parts of `text` that together are the text
// with every line end written as CR LF and a CR LF after a last line that
// has none: exactly the text's lines, each followed by CR LF. A text whose
// line ends are all CR LF already comes in one piece.
template <typename Piece>
void ForEachCrLfPiece(std::string_view text, Piece&& piece) {
  constexpr std::string_view kCrLf = "\r\n";
  std::size_t start = 0;  // text[start, pos) goes out unchanged
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = EndOfLine(text, pos);
    if (end == text.size()) break;
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      pos = end + 2;
      continue;
    }
    piece(text.substr(start, end - start));
    piece(kCrLf);
    start = pos = end + 1;
  }
  if (start < text.size()) piece(text.substr(start));
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') piece(kCrLf);
}

}  // namespace norvane
