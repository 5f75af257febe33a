/*
 * A table built at compile time gives the class of each byte value, and the plain classifier looks
 * its input up there byte by byte. The other functions tie a classifier kind to a CPU test and to
 * a function: BestClassifier yields a kind, which ClassifierOf turns into the function to call.
 */
#include "engine/text/byte_classes.h"

#include <array>

namespace norvane {
namespace {

enum ClassBit : unsigned char { kTagOpen = 1, kTagClose = 2, kCapital = 4, kWordEnd = 8, kAmpersand = 16 };

constexpr std::array<unsigned char, 256> MakeClassBits() {
  std::array<unsigned char, 256> bits{};
  // No byte is in two classes, so plain assignment is enough; an overlapping class would overwrite
  // the earlier bit.
  bits['<'] = kTagOpen;
  bits['>'] = kTagClose;
  for (int c = 'A'; c <= 'Z'; ++c) bits[c] = kCapital;
  for (unsigned char c : {'\n', '\r', ' ', '!', '"', '(', ')', ',', '.', ':', '?', '[', ']'}) bits[c] = kWordEnd;
  bits['&'] = kAmpersand;
  return bits;
}
constexpr std::array<unsigned char, 256> kClassBits = MakeClassBits();

}  // namespace

void ClassifyPlain(const char* bytes, std::size_t blocks, BlockMasks* masks) {
  for (std::size_t block = 0; block < blocks; ++block, bytes += kBlockSize) {
    BlockMasks m{};
    for (std::size_t i = 0; i < kBlockSize; ++i) {
      // Where char is signed, byte 0xE9 would be -23 and index outside the table without the cast.
      const unsigned bits = kClassBits[static_cast<unsigned char>(bytes[i])];
      if (bits == 0) continue;
      // The one must be 64 bits wide, as i reaches 63.
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (bits & kTagOpen) m.tag_open |= bit;
      if (bits & kTagClose) m.tag_close |= bit;
      if (bits & kCapital) m.capital |= bit;
      if (bits & kWordEnd) m.word_end |= bit;
      if (bits & kAmpersand) m.ampersand |= bit;
    }
    masks[block] = m;
  }
}

#if defined(__x86_64__)

bool CpuRuns(ClassifierKind kind) {
  switch (kind) {
    case ClassifierKind::kPlain:
      return true;
    case ClassifierKind::kSsse3:
      return __builtin_cpu_supports("ssse3");
    case ClassifierKind::kAvx2:
      return __builtin_cpu_supports("avx2");
  }
  return false;
}

Classifier ClassifierOf(ClassifierKind kind) {
  switch (kind) {
    case ClassifierKind::kSsse3:
      return ClassifySsse3;
    case ClassifierKind::kAvx2:
      return ClassifyAvx2;
    case ClassifierKind::kPlain:
      break;
  }
  return ClassifyPlain;
}

#else

bool CpuRuns(ClassifierKind kind) { return kind == ClassifierKind::kPlain; }
Classifier ClassifierOf(ClassifierKind) { return ClassifyPlain; }

#endif

ClassifierKind BestClassifier() {
  static const ClassifierKind best = [] {
    // Fastest first: a CPU with AVX2 also passes the SSSE3 test, so the reverse order would never
    // choose AVX2.
    for (ClassifierKind kind : {ClassifierKind::kAvx2, ClassifierKind::kSsse3}) {
      if (CpuRuns(kind)) return kind;
    }
    return ClassifierKind::kPlain;
  }();
  return best;
}

}  // namespace norvane
