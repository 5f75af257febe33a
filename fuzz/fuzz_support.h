// Shared pieces of the fuzz targets: the collator and exclusion list every
// run uses, random rewrite options, and a check that aborts with a message, so libFuzzer records the
// input that broke an invariant.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/keywords/rewrite_options.h"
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

// Rewrite options drawn from the bits of `seed`: every key of a profile,
// each choice as likely as the other.
inline RewriteOptions RandomOptions(std::size_t seed) {
  const auto bit = [&](int i) { return ((seed >> i) & 1) != 0; };
  RewriteOptions options;
  options.line_endings = bit(0) ? LineEndings::kKeep : LineEndings::kCrLf;
  options.words.capitals = bit(1) ? Capitals::kUnicode : Capitals::kAscii;
  options.words.entities = bit(2) ? Entities::kDecode : Entities::kKeep;
  options.words.skip = {.comments = bit(3), .script = bit(4), .style = bit(5)};
  options.existing = bit(6) ? ExistingKeywords::kRegenerate : ExistingKeywords::kKeep;
  options.order = bit(7) ? WordOrder::kFrequency : WordOrder::kAlphabetical;
  options.max = bit(8) ? (seed >> 9) % 5 : 0;
  options.comment = !bit(12);
  options.missing_tag = bit(13) ? MissingTag::kInsert : MissingTag::kError;
  return options;
}

inline void Check(bool holds, std::string_view invariant) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(invariant.size()), invariant.data());
  std::abort();
}

}  // namespace norvane::fuzz
