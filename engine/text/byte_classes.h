// The bytes the word scanner looks at, found 64 at a time.
//
// A classifier turns each block of 64 bytes into one bit mask per kind of
// byte (bit i stands for byte i of the block). There are three: a plain one
// for every CPU, one with SSSE3 and one with AVX2, each in its own source
// file compiled for its instruction set; BestClassifier picks the fastest one
// the running CPU has. All three give the same masks for the same bytes.
//
// This header is included by those source files: it declares plain types and
// functions only, so nothing inline is compiled twice for different CPUs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvane {

inline constexpr std::size_t kBlockSize = 64;

struct BlockMasks {
  std::uint64_t tag_open;   // "<"
  std::uint64_t tag_close;  // ">"
  std::uint64_t capital;    // "A" to "Z"
  std::uint64_t word_end;   // LF, CR, space and ! " ( ) , . : ? [ ]
  std::uint64_t ampersand;  // "&", which may begin "&quot;"
};

// Classifies `blocks` blocks of 64 bytes starting at `bytes` into masks[0 ..
// blocks - 1].
using Classifier = void (*)(const char* bytes, std::size_t blocks, BlockMasks* masks);

enum class ClassifierKind { kPlain, kSsse3, kAvx2 };

// Whether the running CPU can run that classifier (kPlain: always).
bool CpuRuns(ClassifierKind kind);

// The classifier of that kind; the caller has checked CpuRuns(kind).
Classifier ClassifierOf(ClassifierKind kind);

// The fastest kind the running CPU has, decided once per process.
ClassifierKind BestClassifier();

void ClassifyPlain(const char* bytes, std::size_t blocks, BlockMasks* masks);
#if defined(__x86_64__)
void ClassifySsse3(const char* bytes, std::size_t blocks, BlockMasks* masks);
void ClassifyAvx2(const char* bytes, std::size_t blocks, BlockMasks* masks);
#endif

}  // namespace norvane
