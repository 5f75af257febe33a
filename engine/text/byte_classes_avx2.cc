// The AVX2 classifier: two 32-byte vectors per block. This file is compiled
// with -mavx2 and runs only where the CPU has AVX2 (see BestClassifier).
#include <immintrin.h>

#include "engine/text/byte_classes.h"

namespace norvane {
namespace {

struct HalfMasks {
  std::uint32_t tag_open, tag_close, capital, word_end, ampersand;
};

HalfMasks ClassifyHalf(const char* bytes) {
  // Word-ending bytes by their two nibbles: a byte is one when the entries
  // for its low and its high nibble share a bit. One bit per high nibble
  // that holds word ends: 0x0_ (LF, CR), 0x2_ (space ! " ( ) , .), 0x3_ (: ?)
  // and 0x5_ ([ ]). Local constants: one at namespace scope would be set up
  // with AVX2 instructions at start-up, on every CPU.
  const __m256i word_end_low = _mm256_setr_epi8(2, 2, 2, 0, 0, 0, 0, 0, 2, 2, 5, 8, 2, 9, 2, 4,  //
                                                2, 2, 2, 0, 0, 0, 0, 0, 2, 2, 5, 8, 2, 9, 2, 4);
  const __m256i word_end_high = _mm256_setr_epi8(1, 0, 2, 4, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                                 1, 0, 2, 4, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  const auto mask = [](__m256i m) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(m)); };
  // "A" .. "Z" moved to -128 .. -103, below every other byte as signed.
  const __m256i shifted = _mm256_add_epi8(v, _mm256_set1_epi8(0x3F));
  const __m256i low = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  const __m256i word_end_bits =
      _mm256_and_si256(_mm256_shuffle_epi8(word_end_low, low), _mm256_shuffle_epi8(word_end_high, high));
  return HalfMasks{
      mask(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('<'))),
      mask(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('>'))),
      mask(_mm256_cmpgt_epi8(_mm256_set1_epi8(-102), shifted)),
      ~mask(_mm256_cmpeq_epi8(word_end_bits, _mm256_setzero_si256())),
      mask(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('&'))),
  };
}

std::uint64_t Join(std::uint32_t low, std::uint32_t high) { return low | std::uint64_t{high} << 32; }

}  // namespace

void ClassifyAvx2(const char* bytes, std::size_t blocks, BlockMasks* masks) {
  for (std::size_t block = 0; block < blocks; ++block, bytes += kBlockSize) {
    const HalfMasks a = ClassifyHalf(bytes);
    const HalfMasks b = ClassifyHalf(bytes + 32);
    masks[block] = BlockMasks{Join(a.tag_open, b.tag_open), Join(a.tag_close, b.tag_close),
                              Join(a.capital, b.capital), Join(a.word_end, b.word_end),
                              Join(a.ampersand, b.ampersand)};
  }
}

}  // namespace norvane
