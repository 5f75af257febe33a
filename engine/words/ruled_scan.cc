#include "engine/words/ruled_scan.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/base/parallel.h"
#include "engine/text/html_entities.h"
#include "engine/words/distinct_words.h"
#include "engine/words/page_words.h"

namespace norvane {
namespace {

constexpr char kEndOfText = 26;  // Ctrl-Z: the text input stops before it

struct WordStat {
  std::uint64_t rank;  // where the word was first met
  std::uint64_t count;
};

// Each distinct byte string a scan met, a view of the text or of a copy
// kept in the piece's Words: an open-addressing table, one probe array of
// plain entries, since a page of a million distinct words makes a node per
// word cost more than the scan.
class WordStats {
 public:
  struct Entry {
    std::string_view word;  // empty: a free slot (a word is never empty)
    std::size_t hash;
    WordStat stat;
  };

  // The entry of `word`, added with `stat` when it is new; `added` says
  // which.
  Entry& Find(std::string_view word, std::size_t hash, const WordStat& stat, bool& added) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Entry& entry = slots_[i];
      if (entry.word.empty()) {
        entry = Entry{word, hash, stat};
        ++size_;
        added = true;
        return entry;
      }
      if (entry.hash == hash && entry.word == word) {
        added = false;
        return entry;
      }
    }
  }

  std::size_t size() const { return size_; }

  template <typename F>
  void ForEach(F f) const {
    for (const Entry& entry : slots_) {
      if (!entry.word.empty()) f(entry);
    }
  }

  void Clear() {
    std::vector<Entry>().swap(slots_);
    size_ = 0;
  }

 private:
  void Grow() {
    std::vector<Entry> old(std::max<std::size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    size_ = 0;
    bool added;
    for (const Entry& entry : old) {
      if (!entry.word.empty()) Find(entry.word, entry.hash, entry.stat, added);
    }
  }

  std::vector<Entry> slots_;
  std::size_t size_ = 0;
};

// The words a piece met, spread over as many tables as there are pieces by
// their hashes, so table j of every piece is merged on a thread of its own.
struct Words {
  std::vector<WordStats> parts;
  std::deque<std::string> copies;  // the words that are no slice of the text
};

// The part of the tables a word goes to: the hash's high bits, as a table
// indexes its slots by the low ones.
std::size_t PartOf(std::size_t hash, std::size_t parts) { return (hash >> 40) % parts; }

// What a raw byte is under the rules. kSlow: a "<", ">", a "&" that may
// begin a reference, or a UTF-8 lead byte whose character decides whether
// a word starts.
enum ByteClass : std::uint8_t { kPlain = 0, kStarts = 1, kEnds = 2, kSlow = 4 };

std::array<std::uint8_t, 256> ByteClasses(Encoding encoding, const WordRules& rules) {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint8_t& c = classes[b];
    if (b >= 'A' && b <= 'Z') c = kStarts;
    if (IsWordEnd(static_cast<unsigned char>(b))) c = kEnds;
    if (b == '<' || b == '>' || (b == '&' && rules.entities == Entities::kDecode)) c = kSlow;
    if (rules.capitals == Capitals::kUnicode && b >= 0x80) {
      const char byte = static_cast<char>(b);
      if (encoding == Encoding::kUtf8) {
        if (b >= 0xC2 && b <= 0xF4) c = kSlow;
      } else if (u_isupper(static_cast<UChar32>(CharacterAt({&byte, 1}, 0, Encoding::kWindows1252).code_point))) {
        c = kStarts;
      }
    }
  }
  return classes;
}

// One character as the scan reads it.
struct Char {
  enum Kind : std::uint8_t { kEnd, kText, kTagOpen, kTagClose } kind = kEnd;
  bool starts_word = false;
  bool ends_word = false;
  bool is_reference = false;  // a character reference, decoded
  std::size_t begin = 0;      // its bytes in the text
  std::size_t end = 0;
  char32_t code_point = 0;    // of a reference
};

// Scans text[begin, end) of a page's text as a text of its own.
class PieceScanner {
 public:
  PieceScanner(std::string_view text, std::size_t begin, std::size_t end, Encoding encoding, const WordRules& rules,
               const std::array<std::uint8_t, 256>& classes, std::span<const TextRange> skipped)
      : text_(text.substr(0, end)), pos_(begin), encoding_(encoding), rules_(rules), classes_(classes) {
    // The ranges this piece meets, from the first one that ends after its start.
    skipped_ = skipped.subspan(static_cast<std::size_t>(
        std::partition_point(skipped.begin(), skipped.end(), [&](const TextRange& r) { return r.end <= begin; }) -
        skipped.begin()));
  }

  // Calls add(word, rank) for each word met; the view ends with the call.
  template <typename Add>
  void Run(Add add) {
    while (pos_ < text_.size()) {
      // A pass that meets neither a capital nor markup ends at once.
      pos_ = Skip(pos_, kStarts | kSlow);
      if (pos_ >= text_.size()) break;
      Char c = ReadAfterMarkup();
      if (c.kind != Char::kText || !c.starts_word) continue;
      word_.clear();
      cut_ = false;
      const std::size_t rank = c.begin;
      while (c.kind != Char::kEnd && !(c.kind == Char::kText && c.ends_word)) {
        Append(c);
        // The bytes that only go into the word, at once.
        const std::size_t run_end = Skip(pos_, kEnds | kSlow);
        if (!cut_) word_.append(text_.substr(pos_, run_end - pos_));
        pos_ = run_end;
        c = ReadAfterMarkup();
      }
      if (rules_.entities == Entities::kKeep) RemoveQuotEntities(word_, 0);
      if (word_.ends_with('-')) word_.pop_back();
      add(std::string_view(word_), rank);
    }
  }

 private:
  // The next character, a stray ">" passed over and a tag passed over up to
  // its ">", which then stands for the tag.
  Char ReadAfterMarkup() {
    Char c = Read();
    if (c.kind == Char::kTagClose) c = Read();
    if (c.kind == Char::kTagOpen) c = PassTag();
    return c;
  }

  // The first position from `pos` on whose byte has a class in `stop`, or
  // where a skipped range begins, or the end of the text.
  std::size_t Skip(std::size_t pos, std::uint8_t stop) const {
    const std::size_t end = skipped_.empty() ? text_.size() : std::min(text_.size(), skipped_.front().begin);
    while (pos < end && (classes_[static_cast<unsigned char>(text_[pos])] & stop) == 0) ++pos;
    return pos;
  }

  bool AtSkipped() const { return !skipped_.empty() && pos_ >= skipped_.front().begin; }

  // Past a skipped range, which counts as a tag closed at its end.
  Char PassSkipped() {
    pos_ = std::max(pos_, skipped_.front().end);
    skipped_ = skipped_.subspan(1);
    return Char{.kind = Char::kTagClose, .begin = pos_ - 1, .end = pos_};
  }

  Char Read() {
    if (pos_ >= text_.size()) return Char{};
    if (AtSkipped()) return Char{.kind = Char::kTagOpen, .begin = pos_, .end = pos_};
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    const std::uint8_t cls = classes_[byte];
    Char c{.kind = Char::kText, .begin = pos_, .end = pos_ + 1};
    if ((cls & kSlow) == 0) {
      c.starts_word = (cls & kStarts) != 0;
      c.ends_word = (cls & kEnds) != 0;
      pos_ = c.end;
      return c;
    }
    if (byte == '<' || byte == '>') {
      c.kind = byte == '<' ? Char::kTagOpen : Char::kTagClose;
      pos_ = c.end;
      return c;
    }
    if (byte == '&') {
      if (const std::optional<CharacterReference> reference = ReadCharacterReference(text_, pos_)) {
        c.is_reference = true;
        c.code_point = reference->code_point;
        c.end = pos_ + reference->length;
        c.starts_word = StartsWord(c.code_point);
        c.ends_word = EndsWord(c.code_point);
      }
      pos_ = c.end;
      return c;
    }
    // A UTF-8 lead byte under Unicode capitals.
    const DecodedCharacter decoded = CharacterAt(text_, pos_, encoding_);
    c.end = pos_ + decoded.length;
    c.starts_word = u_isupper(static_cast<UChar32>(decoded.code_point));
    pos_ = c.end;
    return c;
  }

  // The rest of a tag opened by a "<" (or a skipped range), up to and
  // including its ">"; a skipped range met on the way ends it too.
  Char PassTag() {
    while (pos_ < text_.size()) {
      if (AtSkipped()) return PassSkipped();
      const std::size_t stop = skipped_.empty() ? text_.size() : std::min(text_.size(), skipped_.front().begin);
      const void* close = std::memchr(text_.data() + pos_, '>', stop - pos_);
      if (close != nullptr) {
        pos_ = static_cast<std::size_t>(static_cast<const char*>(close) - text_.data()) + 1;
        return Char{.kind = Char::kTagClose, .begin = pos_ - 1, .end = pos_};
      }
      pos_ = stop;
    }
    return Char{};
  }

  bool StartsWord(char32_t code) const {
    if (rules_.capitals == Capitals::kAscii) return code >= 'A' && code <= 'Z';
    return u_isupper(static_cast<UChar32>(code));
  }

  static bool EndsWord(char32_t code) {
    if (code < 0x80) return IsWordEnd(static_cast<unsigned char>(code));
    return u_isUWhiteSpace(static_cast<UChar32>(code));
  }

  // A word keeps what comes before the first tag (or ">>") inside it.
  void Append(const Char& c) {
    if (cut_) return;
    if (c.kind == Char::kTagClose) {
      cut_ = true;
      return;
    }
    if (!c.is_reference) {
      word_.append(text_.substr(c.begin, c.end - c.begin));
      return;
    }
    switch (c.code_point) {
      case '<': word_ += "&lt;"; return;
      case '>': word_ += "&gt;"; return;
      case '&': word_ += "&amp;"; return;
      default: break;
    }
    if (!AppendCharacter(c.code_point, encoding_, word_)) {
      word_ += "&#" + std::to_string(static_cast<std::uint32_t>(c.code_point)) + ";";
    }
  }

  std::string_view text_;
  std::size_t pos_;
  Encoding encoding_;
  const WordRules& rules_;
  const std::array<std::uint8_t, 256>& classes_;
  std::span<const TextRange> skipped_;
  std::string word_;
  bool cut_ = false;
};

// Whether `pos` lies inside a skipped range; if so, sets `end` to its end.
bool InsideSkipped(std::span<const TextRange> skipped, std::size_t pos, std::size_t& end) {
  const auto after =
      std::partition_point(skipped.begin(), skipped.end(), [&](const TextRange& r) { return r.end <= pos; });
  if (after == skipped.end() || after->begin > pos) return false;
  end = after->end;
  return true;
}

// The text cut into up to `pieces` pieces where a pass starts afresh
// (NextFreshStart) outside every skipped range: a piece scanned on its own
// finds the words the whole scan finds there.
std::vector<std::size_t> CutIntoPieces(std::string_view text, unsigned pieces, std::span<const TextRange> skipped) {
  std::vector<std::size_t> cuts{0};
  for (unsigned i = 1; i < pieces; ++i) {
    std::size_t from = ShareBegin(text.size(), pieces, i);
    const std::size_t limit = ShareBegin(text.size(), pieces, i + 1);
    std::size_t cut = std::string_view::npos;
    std::size_t skipped_end = 0;
    while (from > cuts.back() && from < limit) {
      cut = NextFreshStart(text, cuts.back(), from, limit);
      if (cut == std::string_view::npos || !InsideSkipped(skipped, cut - 1, skipped_end)) break;
      from = skipped_end;
      cut = std::string_view::npos;
    }
    if (cut != std::string_view::npos && cut < text.size()) cuts.push_back(cut);
  }
  cuts.push_back(text.size());
  return cuts;
}

// The table of the words of one range of hashes, shared by the threads.
struct HashRange {
  explicit HashRange(std::string_view text) : table(text) {}

  std::mutex mutex;
  DistinctWords table;
};

// The distinct words of a scan with their first ranks and, when counted,
// how often each occurs (counts[i] for ranked[i]), and what their views
// point into besides the text.
struct Collected {
  std::vector<RankedWord> ranked;
  std::vector<std::uint64_t> counts;
  std::vector<Words> words;
  std::vector<std::unique_ptr<HashRange>> ranges;
  std::vector<std::deque<std::string>> copies;
};

// A word that is no slice of the text, kept in `copies`.
std::string_view Kept(std::string_view text, std::string_view word, std::size_t rank,
                      std::deque<std::string>& copies) {
  const std::string_view slice = text.substr(rank, word.size());
  return slice == word ? slice : std::string_view(copies.emplace_back(word));
}

// The words counted: each piece into tables by hash range, then range j of
// every piece into range j of the first on a thread of its own, the pieces
// in text order, so a word's first rank is that of the first piece that
// has it.
template <typename ScanPiece>
Collected CountWords(std::string_view text, unsigned pieces, ScanPiece scan_piece) {
  Collected collected;
  collected.words.resize(pieces);
  for (Words& words : collected.words) words.parts.resize(pieces);
  RunOnThreads(pieces, [&](unsigned i) {
    Words& words = collected.words[i];
    scan_piece(i, [&](std::string_view word, std::size_t rank) {
      const std::size_t hash = std::hash<std::string_view>{}(word);
      bool added;
      WordStats::Entry& entry = words.parts[PartOf(hash, pieces)].Find(word, hash, {rank, 1}, added);
      if (added) {
        entry.word = Kept(text, word, rank, words.copies);  // not word_, which the next word reuses
      } else {
        ++entry.stat.count;
      }
    });
  });
  RunOnThreads(pieces, [&](unsigned j) {
    WordStats& merged = collected.words.front().parts[j];
    for (unsigned i = 1; i < pieces; ++i) {
      collected.words[i].parts[j].ForEach([&](const WordStats::Entry& entry) {
        bool added;
        WordStats::Entry& found = merged.Find(entry.word, entry.hash, entry.stat, added);
        if (!added) found.stat.count += entry.stat.count;
      });
      collected.words[i].parts[j].Clear();
    }
  });
  for (const WordStats& part : collected.words.front().parts) {
    part.ForEach([&](const WordStats::Entry& entry) {
      collected.ranked.push_back(RankedWord{entry.word, entry.stat.rank});
      collected.counts.push_back(entry.stat.count);
    });
  }
  return collected;
}

// The words without counts, in the tables the plain scan keeps them in
// (distinct_words.h): one table for each range of hashes, shared by the
// pieces, each sending its words there in chunks; so each table holds its
// words once, however many pieces meet them.
template <typename ScanPiece>
Collected DistinctWordsOf(std::string_view text, unsigned pieces, ScanPiece scan_piece) {
  constexpr std::size_t kChunkWords = 64;
  Collected collected;
  collected.copies.resize(pieces);
  std::vector<std::unique_ptr<HashRange>> ranges;
  for (unsigned j = 0; j < pieces; ++j) ranges.push_back(std::make_unique<HashRange>(text));
  RunOnThreads(pieces, [&](unsigned i) {
    std::vector<std::vector<DistinctWords::HashedWord>> chunks(pieces);
    const auto send = [&](unsigned j) {
      const std::lock_guard<std::mutex> lock(ranges[j]->mutex);
      ranges[j]->table.AddHashed(chunks[j]);
      chunks[j].clear();
    };
    scan_piece(i, [&](std::string_view word, std::size_t rank) {
      const DistinctWords::HashedWord hashed =
          DistinctWords::Hash(RankedWord{Kept(text, word, rank, collected.copies[i]), rank}, text);
      const unsigned j = DistinctWords::PartOf(hashed, pieces);
      chunks[j].push_back(hashed);
      if (chunks[j].size() == kChunkWords) send(j);
    });
    for (unsigned j = 0; j < pieces; ++j) send(j);
  });
  for (const auto& range : ranges) {
    const std::size_t from = collected.ranked.size();
    collected.ranked.resize(from + range->table.size());
    range->table.WriteWords(std::span<RankedWord>(collected.ranked).subspan(from));
  }
  collected.ranges = std::move(ranges);
  return collected;
}

}  // namespace

CountedWords ScanWordsByRules(std::string_view page, Encoding encoding, const WordList& exclusions,
                              const WordRules& rules, const ScanOptions& options, bool count) {
  const std::string_view text = page.substr(0, page.find(kEndOfText));
  unsigned threads = options.threads;
  if (threads == 0) {
    threads = text.size() < kParallelScanBytes ? 1 : options.max_threads != 0 ? options.max_threads : UsableCores();
  }
  const std::vector<TextRange> skipped = SkippedRanges(text, rules.skip, threads);
  const auto classes = ByteClasses(encoding, rules);

  const std::vector<std::size_t> cuts = CutIntoPieces(text, threads, skipped);
  const auto pieces = static_cast<unsigned>(cuts.size() - 1);
  const auto scan_piece = [&](unsigned i, auto add) {
    PieceScanner(text, cuts[i], cuts[i + 1], encoding, rules, classes, skipped).Run(add);
  };
  Collected collected = count ? CountWords(text, pieces, scan_piece) : DistinctWordsOf(text, pieces, scan_piece);
  CountedWords result{WordList(encoding, exclusions.shared_collator()), {}};
  result.words.AddRanked(collected.ranked, threads);
  // Words equal to each other but for letter case count together.
  std::unordered_map<std::string, std::uint64_t> by_key;
  const Collator& collator = result.words.collator();
  for (std::size_t i = 0; i < collected.counts.size(); ++i) {
    by_key[collator.SortKey(collected.ranked[i].word, encoding)] += collected.counts[i];
  }
  result.words.DeleteWordsOf(
      exclusions, [&](const WordList::Entry& entry) { return CharacterCount(entry.word, encoding) < 3; }, threads);
  if (!count) return result;
  result.counts.reserve(result.words.entries().size());
  for (const WordList::Entry& entry : result.words.entries()) {
    // The list keeps only the first bytes of a long word's key.
    const std::string key = Collator::IsWholeKey(entry.key) ? std::string(entry.key) : collator.SortKey(entry.word, encoding);
    result.counts.push_back(by_key[key]);
  }
  return result;
}

}  // namespace norvane
