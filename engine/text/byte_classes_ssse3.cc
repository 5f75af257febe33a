// The SSSE3 classifier: four 16-byte vectors per block. This file is compiled
// with -mssse3 and runs only where the CPU has SSSE3 (see BestClassifier).
#include <tmmintrin.h>

#include "engine/text/byte_classes.h"

namespace norvane {
namespace {

struct QuarterMasks {
  std::uint64_t tag_open, tag_close, capital, word_end, ampersand;
};

QuarterMasks ClassifyQuarter(const char* bytes) {
  // Word-ending bytes by their two nibbles, as in the AVX2 classifier: a
  // byte is one when the entries for its low and its high nibble share a bit.
  const __m128i word_end_low = _mm_setr_epi8(2, 2, 2, 0, 0, 0, 0, 0, 2, 2, 5, 8, 2, 9, 2, 4);
  const __m128i word_end_high = _mm_setr_epi8(1, 0, 2, 4, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const auto mask = [](__m128i m) { return static_cast<std::uint64_t>(_mm_movemask_epi8(m)); };
  // "A" .. "Z" moved to -128 .. -103, below every other byte as signed.
  const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(0x3F));
  const __m128i low = _mm_and_si128(v, _mm_set1_epi8(0x0F));
  const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
  const __m128i word_end_bits = _mm_and_si128(_mm_shuffle_epi8(word_end_low, low), _mm_shuffle_epi8(word_end_high, high));
  return QuarterMasks{
      mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
      mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
      mask(_mm_cmplt_epi8(shifted, _mm_set1_epi8(-102))),
      mask(_mm_cmpeq_epi8(word_end_bits, _mm_setzero_si128())) ^ 0xFFFF,
      mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('&'))),
  };
}

}  // namespace

void ClassifySsse3(const char* bytes, std::size_t blocks, BlockMasks* masks) {
  for (std::size_t block = 0; block < blocks; ++block, bytes += kBlockSize) {
    BlockMasks m{};
    for (int quarter = 0; quarter < 4; ++quarter) {
      const QuarterMasks q = ClassifyQuarter(bytes + 16 * quarter);
      const int shift = 16 * quarter;
      m.tag_open |= q.tag_open << shift;
      m.tag_close |= q.tag_close << shift;
      m.capital |= q.capital << shift;
      m.word_end |= q.word_end << shift;
      m.ampersand |= q.ampersand << shift;
    }
    masks[block] = m;
  }
}

}  // namespace norvane
