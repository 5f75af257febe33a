#include "engine/lines.h"

#include <cstring>

namespace norvane {

// Two memchr calls (an LF, then a CR before it) read the line twice but run
// many bytes at a time; find_first_of would test byte by byte.
std::size_t EndOfLine(std::string_view text, std::size_t pos) {
  const char* start = text.data() + pos;
  std::size_t length = text.size() - pos;
  if (const void* lf = std::memchr(start, '\n', length)) length = static_cast<const char*>(lf) - start;
  if (const void* cr = std::memchr(start, '\r', length)) length = static_cast<const char*>(cr) - start;
  return pos + length;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = EndOfLine(text, pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;  // past the CR or LF
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

}  // namespace norvane
