#include "engine/lines.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvane {

// One pass that looks for both bytes at once, sixteen at a time where the
// processor allows it: searching for LF and then for CR before it would read
// to the next LF for every line, the whole rest of a page whose lines end in
// CR alone.
std::size_t EndOfLine(std::string_view text, std::size_t pos) {
  const char* const data = text.data();
  std::size_t i = pos;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    if (ends != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(ends)));
  }
#endif
  for (; i < text.size(); ++i) {
    if (data[i] == '\r' || data[i] == '\n') return i;
  }
  return text.size();
}

// The same two searches backwards: the last LF, then a CR after it.
std::size_t StartOfLine(std::string_view text, std::size_t pos) {
  const char* data = text.data();
  std::size_t start = 0;
  if (const void* lf = ::memrchr(data, '\n', pos)) start = static_cast<const char*>(lf) - data + 1;
  if (const void* cr = ::memrchr(data + start, '\r', pos - start)) start = static_cast<const char*>(cr) - data + 1;
  return start;
}

std::size_t StartOfNextLine(std::string_view text, std::size_t end) {
  if (end >= text.size()) return text.size();
  if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') return end + 2;
  return end + 1;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = EndOfLine(text, pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = StartOfNextLine(text, end);
  }
  return lines;
}

// Backwards from one occurrence of the pattern's first byte to the one
// before it, with memrchr, which runs many bytes at a time; the pattern
// holds no line end, so its last occurrence lies in the last line holding it.
std::optional<LineMatch> FindLine(std::string_view pattern, std::string_view text) {
  if (pattern.size() > text.size()) return std::nullopt;
  const char* data = text.data();
  std::size_t limit = text.size() - pattern.size() + 1;  // where an occurrence may start: before limit
  while (limit > 0) {
    const void* found = ::memrchr(data, pattern.front(), limit);
    if (found == nullptr) return std::nullopt;
    const auto match = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    if (std::memcmp(data + match, pattern.data(), pattern.size()) == 0) {
      return LineMatch{StartOfLine(text, match), match};
    }
    limit = match;
  }
  return std::nullopt;
}

}  // namespace norvane
