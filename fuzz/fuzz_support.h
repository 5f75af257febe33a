// Shared pieces of the fuzz targets: the collator and exclusion list every
// run uses, and a check that aborts with a message, so libFuzzer records the
// input that broke an invariant.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/words/collator.h"
#include "engine/words/word_list.h"

namespace norvane::fuzz {

// "Haus" excluded, German collation.
inline const WordList& Exclusions() {
  static const WordList list = [] {
    WordList words(Encoding::kUtf8, Collator::ForLocale("de_DE"));
    words.Add("Haus");
    return words;
  }();
  return list;
}

inline void Check(bool holds, std::string_view invariant) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(invariant.size()), invariant.data());
  std::abort();
}

}  // namespace norvane::fuzz
