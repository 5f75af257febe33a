// PageWords: every word a scan collects from a page's text, in page order.
//
// A word starts with a capital letter "A" to "Z" outside a tag and runs to
// the next word-ending character outside a tag (LF, CR, space and
// ! " ( ) , . : ? [ ]) or to the end of the text; tags inside it are passed
// over. It is then cleaned: cut before the first tag inside it or before a
// ">" that another ">" or a "<" follows, with every other ">" removed; then
// every "&quot;" removed; then one trailing "-". Repeats are included: the
// caller removes them. The text ends before its first byte 26.
//
// The text is classified 64 bytes at a time (byte_classes.h). Whether a byte
// is inside a tag flips only on "<" and ">", and whether it is inside a word
// only on a visible capital letter and a visible word end, so both states
// run through a block in a few 64-bit operations; only the rare word that
// holds ">" or "&" before its first tag is walked byte by byte.
//
// Nothing here throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/text/byte_classes.h"
#include "engine/words/word_list.h"

namespace norvane {

class PageWords {
 public:
  static constexpr std::size_t kBatchSize = 256;

  // `text` must outlive this object.
  explicit PageWords(std::string_view text, ClassifierKind kind = BestClassifier());
  PageWords(const PageWords&) = delete;
  PageWords& operator=(const PageWords&) = delete;

  // The next words, at most kBatchSize of them, each ranked by where it
  // begins in the text; empty once the text is used up. Each view points
  // into the text or into this object and stays valid until the next call.
  std::span<const RankedWord> NextBatch();

 private:
  struct Span {
    std::size_t begin;
    std::size_t end;  // the word-ending character, or the end of the text
    bool needs_cleaning;  // a ">" or an "&" between begin and end
  };
  static constexpr std::size_t kBlocksPerRound = 64;
  // A block ends at most 32 words: each takes a letter and a word end.
  static constexpr std::size_t kMaxWordsPerBlock = kBlockSize / 2;
  static constexpr std::size_t kSpansPerBatch = kBatchSize - 1;

  bool ClassifyNextRound();
  void FindSpansInRound();
  void FindSpansToEnd();
  std::string_view CleanMarkup(const Span& span);

  std::string_view text_;
  Classifier classify_;

  BlockMasks masks_[kBlocksPerRound + 1];  // one more for the last, partial block
  std::size_t mask_count_ = 0;
  std::size_t mask_next_ = 0;
  std::size_t round_base_ = 0;     // text offset of masks_[0]
  std::size_t classified_to_ = 0;  // text offset after the last block classified
  bool finished_ = false;

  // Where the last block classified left off.
  struct State {
    bool in_tag = false;
    bool in_word = false;
    bool word_open = false;  // inside a word, before any tag in it
    bool word_needs_cleaning = false;
    std::size_t word_begin = 0;
  } state_;

  Span spans_[kBatchSize];
  std::size_t span_count_ = 0;
  RankedWord words_[kBatchSize];
  std::string built_;  // the words of this batch that are no slice of the text
  struct BuiltWord {
    std::size_t index;  // into words_
    std::size_t from;   // into built_
    std::size_t size;
  };
  BuiltWord built_words_[kBatchSize];
};

// Whether `c` is one of the 13 word-ending characters.
bool IsWordEnd(unsigned char c);

// Removes every "&quot;" from built[from ..], as repeated removal of the
// first occurrence would.
void RemoveQuotEntities(std::string& built, std::size_t from);

// How far NextFreshStart looks either side of its position.
inline constexpr std::size_t kFreshStartReach = std::size_t{64} << 10;

// The first position after `position`, and at most `limit`, where a scan
// pass starts afresh: just after a word-ending character that stands outside
// every tag. `fresh` is such a position at or before `position` (0 always
// is). Scanning text[0, p) and then text[p, end) as texts of their own finds
// exactly the words of the whole text, which lets a big page be scanned in
// pieces. Looks at most kFreshStartReach bytes either side of `position`;
// returns std::string_view::npos when that does not settle it.
std::size_t NextFreshStart(std::string_view text, std::size_t fresh, std::size_t position, std::size_t limit);

}  // namespace norvane
