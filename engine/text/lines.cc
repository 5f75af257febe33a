#include "engine/text/lines.h"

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

// Two searches backwards, each over the text once and many bytes at a
// time: the last LF before `pos`, then the last CR after it.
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

// Sixteen bytes at a time where the processor allows it: a byte is a bare
// line end when it is a LF without a CR before it or a CR without a LF
// after it, which the masks of the block shifted by one byte tell.
std::size_t FirstBareLineEnd(std::string_view text, std::size_t pos) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = pos;
  bool after_cr = false;  // text[i - 1] is a CR (not at pos: a line starts there)
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 < size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
    const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
    const unsigned lf_after = (lfs >> 1) | (data[i + 16] == '\n' ? 0x8000u : 0u);
    const unsigned cr_before = ((crs << 1) | (after_cr ? 1u : 0u)) & 0xFFFFu;
    const unsigned bare = (lfs & ~cr_before) | (crs & ~lf_after);
    if (bare != 0) return i + static_cast<std::size_t>(__builtin_ctz(bare));
    after_cr = (crs & 0x8000u) != 0;
  }
#endif
  for (; i < size; ++i) {
    if (data[i] == '\n' && !after_cr) return i;
    if (data[i] == '\r' && (i + 1 == size || data[i + 1] != '\n')) return i;
    after_cr = data[i] == '\r';
  }
  return size;
}

bool HasCrLfLineEnds(std::string_view text) {
  return text.empty() || (text.back() == '\n' && FirstBareLineEnd(text, 0) == text.size());
}

// Sixteen bytes at a time where the processor allows it: a block without
// line ends is stored as it is, a block of sixteen LFs or of sixteen CRs
// becomes sixteen CR LFs in two stores, and any other block is stored up to
// its first line end, which is then written on its own.
std::size_t CopyWithCrLf(std::string_view text, std::size_t& pos, char* out, std::size_t room) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = pos;
  std::size_t written = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr_lf = _mm_set1_epi16(static_cast<short>('\r' | ('\n' << 8)));
#endif
  while (i < size && room - written >= 2) {
#if defined(__SSE2__)
    if (i + 16 < size && room - written >= 32) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
      const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
      if (lfs == 0xFFFF || crs == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), cr_lf);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written + 16), cr_lf);
        written += 32;
        i += 16;
        if (crs == 0xFFFF && data[i] == '\n') ++i;  // the last CR's LF
        continue;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), bytes);
      const unsigned ends = crs | lfs;
      if (ends == 0) {
        written += 16;
        i += 16;
        continue;
      }
      const auto plain = static_cast<std::size_t>(__builtin_ctz(ends));
      written += plain;
      i += plain;
    }
#endif
    if (data[i] == '\n') {
      ++i;
    } else if (data[i] == '\r') {
      i += i + 1 < size && data[i + 1] == '\n' ? 2 : 1;
    } else {
      out[written++] = data[i++];
      continue;
    }
    out[written] = '\r';
    out[written + 1] = '\n';
    written += 2;
  }
  pos = i;
  return written;
}

// Backwards, sixteen starting positions at a time where the processor
// allows it: only a position holding both the pattern's first and last byte
// (for the keywords marker "<" and a double quote twenty bytes on, rare in a
// page) is compared in full. The pattern holds no line end, so its last
// occurrence lies in the last line holding it.
std::optional<LineMatch> FindLine(std::string_view pattern, std::string_view text) {
  if (pattern.size() > text.size()) return std::nullopt;
  const char* const data = text.data();
  const std::size_t last = pattern.size() - 1;
  const auto matches = [&](std::size_t pos) { return std::memcmp(data + pos, pattern.data(), pattern.size()) == 0; };
  const auto found = [&](std::size_t pos) { return LineMatch{StartOfLine(text, pos), pos}; };
  std::size_t end = text.size() - last;  // positions before it may start an occurrence
#if defined(__SSE2__)
  const __m128i first_byte = _mm_set1_epi8(pattern.front());
  const __m128i last_byte = _mm_set1_epi8(pattern.back());
  for (; end >= 16; end -= 16) {
    const std::size_t block = end - 16;
    const __m128i firsts = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + block)), first_byte);
    const __m128i lasts =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + block + last)), last_byte);
    for (auto candidates = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(firsts, lasts))); candidates != 0;
         candidates &= ~(1u << (31 - __builtin_clz(candidates)))) {
      const std::size_t pos = block + static_cast<std::size_t>(31 - __builtin_clz(candidates));
      if (matches(pos)) return found(pos);
    }
  }
#endif
  while (end > 0) {
    --end;
    if (matches(end)) return found(end);
  }
  return std::nullopt;
}

}  // namespace norvane
