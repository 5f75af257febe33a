// RewriteOptions: the choices a site profile makes for the rewrite of its
// pages. The defaults are the plain rewrite.
//
// - line_endings: kCrLf writes every line of the page with CR LF; kKeep
//   keeps the page's own line ends, and the lines Norvane writes take the
//   ending of the keywords line (of the page's first line when the
//   keywords line has none, CR LF when no line has one).
// - words: how the text is read for words (word_rules.h).
// - existing: kKeep keeps the keywords of the old tag in front; kRegenerate
//   builds the list from the page's words alone.
// - order: the new words in collation order, or by how often they occur in
//   the page (most first, ties in collation order).
// - max: at most this many keywords in all, the existing ones first; 0 is
//   no limit.
// - comment: whether the comment line naming Norvane is written; without
//   it, an old one right below the tag is removed.
// - missing_tag: a page without keywords line fails (kError), or gets the
//   tag on a line of its own right after its <head> tag (kInsert; a page
//   without <head> still fails).
// Words excluded on a site are the caller's business: it passes the
// exclusion list that holds them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/words/word_rules.h"

namespace norvane {

enum class LineEndings : std::uint8_t { kCrLf, kKeep };
enum class ExistingKeywords : std::uint8_t { kKeep, kRegenerate };
enum class WordOrder : std::uint8_t { kAlphabetical, kFrequency };
enum class MissingTag : std::uint8_t { kError, kInsert };

struct RewriteOptions {
  LineEndings line_endings = LineEndings::kCrLf;
  WordRules words = {};
  ExistingKeywords existing = ExistingKeywords::kKeep;
  WordOrder order = WordOrder::kAlphabetical;
  std::size_t max = 0;
  bool comment = true;
  MissingTag missing_tag = MissingTag::kError;

  friend bool operator==(const RewriteOptions&, const RewriteOptions&) = default;
};

}  // namespace norvane
