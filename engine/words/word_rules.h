// WordRules: how a page's text is read for words, beyond the plain rules of
// ScanWords. The defaults are those plain rules.
//
// - capitals: which letters start a word: "A" to "Z", or every upper-case
//   letter of the page's encoding (windows-1252's "Š", "Œ", "Ž", "Ÿ" and
//   "À" to "Þ" but "×"; in UTF-8 any code point ICU calls upper case).
// - entities: character references in the text ("&Uuml;", "&#220;") read
//   as the character they stand for: it may start a word, it ends one when
//   it is a word-ending character or a space ("&nbsp;"), and it is written
//   into the word in the page's encoding, or as a numeric reference when
//   the encoding has no byte for it. "&lt;", "&gt;" and "&amp;" stay
//   references, so a keyword never holds markup.
// - skip: the page's comments, scripts and styles give no words; they are
//   passed over like a tag.
#pragma once

#include <cstdint>

#include "engine/text/skipped_parts.h"

namespace norvane {

enum class Capitals : std::uint8_t { kAscii, kUnicode };
enum class Entities : std::uint8_t { kKeep, kDecode };

struct WordRules {
  Capitals capitals = Capitals::kAscii;
  Entities entities = Entities::kKeep;
  SkipParts skip = {};

  bool IsPlain() const { return capitals == Capitals::kAscii && entities == Entities::kKeep && !skip.Any(); }
  friend bool operator==(const WordRules&, const WordRules&) = default;
};

}  // namespace norvane
