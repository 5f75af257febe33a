// The lines of a text in memory: where they end, the search for the last
// line holding a pattern, and the text with its line ends made CR LF.
//
// A line ends at CR, LF or CR LF; line ends are not part of the lines. The
// lines are views into the text, which must outlive them. Nothing throws
// except what a caller's function throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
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

// The first line end at or after `pos` that is no part of a CR LF (a CR
// not followed by LF, or a LF not preceded by CR), else the end of `text`.
// A LF at `pos` itself counts as such: `pos` starts a line.
std::size_t FirstBareLineEnd(std::string_view text, std::size_t pos);

// Whether every line end of `text` is a CR LF and its last line has one
// (or it is empty): ForEachCrLfPiece gives such a text back unchanged.
bool HasCrLfLineEnds(std::string_view text);

// Copies `text` from `pos` on to `out` (`room` bytes, at least 2) with every
// line end written as CR LF, until the text ends or `out` is full; moves
// `pos` past what was copied (never between a CR and its LF). Returns the
// bytes written.
std::size_t CopyWithCrLf(std::string_view text, std::size_t& pos, char* out, std::size_t room);

// Calls `piece` with consecutive parts of `text` that together are the text
// with every line end written as CR LF and a CR LF after a last line that
// has none: exactly the text's lines, each followed by CR LF. A stretch of
// at least kCrLfViewBytes that needs no change comes as a view of the text
// (a text whose line ends are all CR LF already comes in one piece); the
// rest is copied and converted a buffer at a time, so neither short lines
// nor a text of nothing but line ends cost a call each.
inline constexpr std::size_t kCrLfViewBytes = 4096;

template <typename Piece>
void ForEachCrLfPiece(std::string_view text, Piece&& piece) {
  std::array<char, 32 * 1024> buffer;
  std::size_t used = 0;
  const auto flush = [&] {
    if (used > 0) piece(std::string_view(buffer.data(), used));
    used = 0;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t bare = FirstBareLineEnd(text, pos);
    if (bare - pos >= kCrLfViewBytes) {
      flush();
      piece(text.substr(pos, bare - pos));
      pos = bare;
      if (pos == text.size()) break;
    }
    used += CopyWithCrLf(text, pos, buffer.data() + used, buffer.size() - used);
    if (buffer.size() - used < kCrLfViewBytes) flush();
  }
  flush();
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') piece("\r\n");
}

}  // namespace norvane
