// ScanWordsByRules: the candidate keywords of a page read under WordRules,
// each with how often it occurs.
//
// The scan follows ScanWords step by step (a tag passed over, a stray ">"
// passed over, a word cut at the first tag inside it, "&quot;" removed, one
// trailing "-" removed, exclusions and words shorter than three characters
// dropped), reading characters instead of bytes where the rules ask for it:
// with plain rules its words are exactly those of ScanWords. It reads the
// text a character at a time, so it is slower per core than ScanWords; a
// big page is cut into pieces where a pass starts afresh outside every
// skipped part, and the pieces are scanned on threads of their own.
//
// Nothing here throws but std::bad_alloc and the collator's Error.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/text/text_encoding.h"
#include "engine/words/word_list.h"
#include "engine/words/word_rules.h"
#include "engine/words/word_scanner.h"

namespace norvane {

struct CountedWords {
  WordList words;
  // With `count`, counts[i]: how often a word equal to words.entries()[i] occurs in the
  // page, letter case ignored as the list compares; else empty.
  std::vector<std::uint64_t> counts;
};

CountedWords ScanWordsByRules(std::string_view page, Encoding encoding, const WordList& exclusions,
                              const WordRules& rules, const ScanOptions& options = {}, bool count = false);

}  // namespace norvane
