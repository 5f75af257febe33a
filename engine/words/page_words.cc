#include "engine/words/page_words.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace norvane {
namespace {

constexpr std::string_view kQuot = "&quot;";
constexpr char kEndOfText = 26;  // Ctrl-Z: the text input stops before it

// a + b + carry_in; returns the carry out.
bool AddWithCarry(std::uint64_t a, std::uint64_t b, bool carry_in, std::uint64_t& sum) {
  std::uint64_t partial;
  const bool first = __builtin_add_overflow(a, b, &partial);
  const bool second = __builtin_add_overflow(partial, std::uint64_t{carry_in}, &sum);
  return first || second;
}

// The bits from each bit of `on` (and from bit 0 when `carried_in`) up to,
// not including, the next bit of `off`; a bit of `on` inside such a run
// changes nothing. Returns whether the last run reaches past bit 63. `on`
// and `off` share no bit. One addition carries every run to its end: adding
// a run's first `on` bit into the run of ones of ~off clears the run from
// there up.
bool Runs(std::uint64_t on, std::uint64_t off, bool carried_in, std::uint64_t& runs) {
  const std::uint64_t open = ~off;
  std::uint64_t sum;
  const bool carry_out = AddWithCarry(open, on, carried_in, sum);
  runs = (open & ~sum) | on;
  return carry_out;
}

}  // namespace

bool IsWordEnd(unsigned char c) {
  switch (c) {
    case '\n': case '\r': case ' ': case '!': case '"': case '(': case ')':
    case ',': case '.': case ':': case '?': case '[': case ']':
      return true;
    default:
      return false;
  }
}

// The entity cannot overlap itself, so removing each
// one as soon as it is complete (at its ";") gives the same text, in one
// pass.
void RemoveQuotEntities(std::string& built, std::size_t from) {
  std::size_t kept = built.find('&', from);
  if (kept == std::string::npos) return;
  for (std::size_t i = kept; i < built.size(); ++i) {
    built[kept++] = built[i];
    if (built[i] == ';' && kept - from >= kQuot.size() &&
        std::string_view(built.data() + kept - kQuot.size(), kQuot.size()) == kQuot) {
      kept -= kQuot.size();
    }
  }
  built.resize(kept);
}

PageWords::PageWords(std::string_view text, ClassifierKind kind) : text_(text), classify_(ClassifierOf(kind)) {}

// Classifies up to kBlocksPerRound whole blocks, and the last, partial block
// from a zero-padded copy (a zero byte is in no class). Returns false at the
// end of the text. The end is searched for a round at a time, just before
// the round is classified, so the page comes from memory once.
bool PageWords::ClassifyNextRound() {
  const std::size_t round_bytes = std::min(text_.size() - classified_to_, kBlocksPerRound * kBlockSize);
  // The round after this one is fetched meanwhile: a round is a small page
  // of memory, and the CPU's own prefetcher stops at the end of each.
  const std::size_t ahead = classified_to_ + round_bytes;
  const std::size_t ahead_end = std::min(text_.size(), ahead + kBlocksPerRound * kBlockSize);
  for (std::size_t at = ahead; at < ahead_end; at += kBlockSize) __builtin_prefetch(text_.data() + at);
  const void* end = round_bytes > 0 ? std::memchr(text_.data() + classified_to_, kEndOfText, round_bytes) : nullptr;
  if (end != nullptr) {
    text_ = text_.substr(0, static_cast<std::size_t>(static_cast<const char*>(end) - text_.data()));
  }
  const std::size_t whole_blocks_left = (text_.size() - classified_to_) / kBlockSize;
  round_base_ = classified_to_;
  mask_next_ = 0;
  mask_count_ = whole_blocks_left < kBlocksPerRound ? whole_blocks_left : kBlocksPerRound;
  classify_(text_.data() + classified_to_, mask_count_, masks_);
  classified_to_ += mask_count_ * kBlockSize;
  if (mask_count_ < kBlocksPerRound && classified_to_ < text_.size()) {
    char last[kBlockSize] = {};
    std::memcpy(last, text_.data() + classified_to_, text_.size() - classified_to_);
    classify_(last, 1, masks_ + mask_count_);
    ++mask_count_;
    classified_to_ = text_.size();
  }
  return mask_count_ > 0;
}

// Finds the spans of the classified blocks from mask_next_ on, as long as
// the words of one more block fit into the batch. The state lives in locals
// meanwhile: as members it would be stored and loaded again around every
// span written.
void PageWords::FindSpansInRound() {
  State state = state_;
  Span* out = spans_ + span_count_;
  Span* const last_room = spans_ + kSpansPerBatch - kMaxWordsPerBlock;
  std::size_t block = mask_next_;
  for (; block < mask_count_ && out <= last_room; ++block) {
    const BlockMasks& masks = masks_[block];
    const std::size_t base = round_base_ + block * kBlockSize;

    std::uint64_t in_tag;
    state.in_tag = Runs(masks.tag_open, masks.tag_close, state.in_tag, in_tag);
    const std::uint64_t capitals = masks.capital & ~in_tag;
    const std::uint64_t word_ends = masks.word_end & ~in_tag;
    std::uint64_t in_word;
    const bool was_in_word = state.in_word;
    state.in_word = Runs(capitals, word_ends, was_in_word, in_word);

    const std::uint64_t after_word_byte = in_word << 1 | std::uint64_t{was_in_word};
    const std::uint64_t starts = in_word & ~after_word_byte;
    // What is kept of a word ends at its first stop: its word end or a "<"
    // inside it, whichever comes first; the rest of the word is passed over.
    const std::uint64_t stops = (word_ends | masks.tag_open) & after_word_byte;
    const std::uint64_t needs_cleaning = masks.tag_close | masks.ampersand;

    if (state.word_open) {  // the word an earlier block left open
      if (stops == 0) {
        state.word_needs_cleaning |= needs_cleaning != 0;
        continue;
      }
      const int stop = __builtin_ctzll(stops);
      const std::uint64_t before_stop = (std::uint64_t{1} << stop) - 1;
      *out++ = Span{state.word_begin, base + stop, state.word_needs_cleaning || (needs_cleaning & before_stop) != 0};
      state.word_open = false;
    }
    // Between two starts there is always a word end, so each word's stop is
    // the first stop after its start.
    for (std::uint64_t rest = starts; rest != 0; rest &= rest - 1) {
      const int start = __builtin_ctzll(rest);
      const std::uint64_t from_start = ~std::uint64_t{0} << start;
      const std::uint64_t later_stops = stops & (from_start << 1);
      if (later_stops == 0) {
        state.word_open = true;
        state.word_begin = base + start;
        state.word_needs_cleaning = (needs_cleaning & from_start) != 0;
        break;
      }
      const int stop = __builtin_ctzll(later_stops);
      const std::uint64_t word_bits = from_start & ((std::uint64_t{1} << stop) - 1);
      *out++ = Span{base + start, base + stop, (needs_cleaning & word_bits) != 0};
    }
  }
  mask_next_ = block;
  span_count_ = static_cast<std::size_t>(out - spans_);
  state_ = state;
}

// The word the end of the text ends.
void PageWords::FindSpansToEnd() {
  if (state_.word_open) spans_[span_count_++] = Span{state_.word_begin, text_.size(), state_.word_needs_cleaning};
  state_.word_open = false;
  finished_ = true;
}

std::span<const RankedWord> PageWords::NextBatch() {
  span_count_ = 0;
  while (!finished_ && span_count_ + kMaxWordsPerBlock <= kSpansPerBatch) {
    if (mask_next_ == mask_count_ && !ClassifyNextRound()) {
      FindSpansToEnd();
      break;
    }
    FindSpansInRound();
  }

  // Built words go into one buffer, which may move while it grows: their
  // views are taken once it is complete.
  built_.clear();
  std::size_t built_count = 0;
  for (std::size_t i = 0; i < span_count_; ++i) {
    const Span& span = spans_[i];
    words_[i].rank = span.begin;
    if (span.needs_cleaning) {
      const std::size_t from = built_.size();
      words_[i].word = CleanMarkup(span);
      if (words_[i].word.data() == nullptr) built_words_[built_count++] = BuiltWord{i, from, built_.size() - from};
      continue;
    }
    // The only cleaning step left: one trailing "-" (never the first
    // character, a capital letter).
    const char* begin = text_.data() + span.begin;
    const std::size_t size = span.end - span.begin;
    words_[i].word = std::string_view(begin, size - (begin[size - 1] == '-'));
  }
  for (std::size_t k = 0; k < built_count; ++k) {
    const BuiltWord& built = built_words_[k];
    words_[built.index].word = std::string_view(built_.data() + built.from, built.size);
  }
  return std::span<const RankedWord>(words_, span_count_);
}

// The cleaned word of a span that holds a ">" or an "&" (and, as every
// span, ends before any tag): cut before a ">" that another ">" follows
// (the second one would enter the word and cut it there), with every other
// ">" removed, then every "&quot;" removed, then one trailing "-". Returns a
// slice of the text, or, when a ">" or an "&quot;" comes out of the word's
// middle, a null view: the word is then what was appended to built_.
std::string_view PageWords::CleanMarkup(const Span& span) {
  std::string_view word = text_.substr(span.begin, span.end - span.begin);
  // The common case, a word that one "&quot;" closes: what is left of it is
  // a slice of the text.
  if (word.ends_with(kQuot) && word.find_first_of("&>") == word.size() - kQuot.size()) {
    word.remove_suffix(kQuot.size());
    if (word.ends_with('-')) word.remove_suffix(1);
    return word;
  }
  bool removes_closer = false;
  bool has_ampersand = false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '&') has_ampersand = true;
    if (word[i] != '>') continue;
    if (i + 1 < word.size() && word[i + 1] == '>') {
      word = word.substr(0, i);
      break;
    }
    removes_closer = true;
  }
  if (!removes_closer && (!has_ampersand || word.find(kQuot) == std::string_view::npos)) {
    if (word.ends_with('-')) word.remove_suffix(1);
    return word;
  }
  const std::size_t from = built_.size();
  built_.append(word);
  if (removes_closer) built_.erase(std::remove(built_.begin() + from, built_.end(), '>'), built_.end());
  RemoveQuotEntities(built_, from);
  if (built_.ends_with('-')) built_.pop_back();
  return std::string_view();
}

std::size_t NextFreshStart(std::string_view text, std::size_t fresh, std::size_t position, std::size_t limit) {
  // The tag state at `position`: the last "<" or ">" before it decides; with
  // none after `fresh`, the state there (outside) holds.
  const std::size_t look_back_to = position - std::min(position - fresh, kFreshStartReach);
  bool in_tag = false;
  std::size_t p = position;
  for (; p > look_back_to; --p) {
    if (text[p - 1] == '<' || text[p - 1] == '>') {
      in_tag = text[p - 1] == '<';
      break;
    }
  }
  if (p == look_back_to && look_back_to != fresh) return std::string_view::npos;

  limit = std::min(limit, position + kFreshStartReach);
  for (p = position; p < limit; ++p) {
    const unsigned char c = static_cast<unsigned char>(text[p]);
    if (in_tag) {
      in_tag = c != '>';
    } else if (c == '<') {
      in_tag = true;
    } else if (IsWordEnd(c)) {
      return p + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace norvane
