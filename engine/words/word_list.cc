#include "engine/words/word_list.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/parallel.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace norvane {
namespace {

// The first eight bytes of a sort key, big-endian, zero-padded: comparing
// these numbers orders keys like comparing the keys, except for ties.
std::uint64_t KeyPrefix(std::string_view key) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix <<= 8;
    if (i < key.size()) prefix |= static_cast<unsigned char>(key[i]);
  }
  return prefix;
}

// Entries and their ranks in two arrays that a sort moves side by side.
template <typename Entry, typename Rank>
struct RankedEntries {
  struct Value {
    Entry entry;
    Rank rank;
  };
  Entry* entries;
  Rank* ranks;

  Value Get(std::size_t i) const { return Value{entries[i], ranks[i]}; }
  void Set(std::size_t i, const Value& value) const {
    entries[i] = value.entry;
    ranks[i] = value.rank;
  }
  RankedEntries operator+(std::size_t offset) const { return RankedEntries{entries + offset, ranks + offset}; }
};

// The stretches of a sort of prefixes by one byte: items start[d] ..
// start[d + 1] - 1 hold digit d; `byte` is the byte they were split by.
struct DigitStretches {
  int byte;
  std::size_t start[257];
};

// Moves the items of prefixes[0, n) and items[0, n), side by side, to the
// stretches of their digit in the first byte from `byte` (0: the top one)
// on that not all share: each item taken out is carried to its stretch, and
// the item it displaces on, so it needs no buffer. Returns false, moving
// nothing, when all eight bytes are shared.
template <typename Items>
bool SplitByDigit(std::uint64_t* prefixes, const Items& items, std::size_t n, int byte, DigitStretches& out) {
  std::size_t count[256];
  int shift = 56 - 8 * byte;
  for (;; shift -= 8, ++byte) {
    if (byte == 8) return false;
    std::fill(std::begin(count), std::end(count), 0);
    for (std::size_t i = 0; i < n; ++i) ++count[(prefixes[i] >> shift) & 0xFF];
    if (count[(prefixes[0] >> shift) & 0xFF] != n) break;
  }
  out.byte = byte;
  std::size_t next[256];
  out.start[0] = 0;
  for (unsigned d = 0; d < 256; ++d) {
    next[d] = out.start[d];
    out.start[d + 1] = out.start[d] + count[d];
  }
  for (unsigned d = 0; d < 256; ++d) {
    while (next[d] < out.start[d + 1]) {
      std::uint64_t prefix = prefixes[next[d]];
      auto item = items.Get(next[d]);
      for (unsigned digit = (prefix >> shift) & 0xFF; digit != d; digit = (prefix >> shift) & 0xFF) {
        std::swap(prefix, prefixes[next[digit]]);
        const auto displaced = items.Get(next[digit]);
        items.Set(next[digit], item);
        item = displaced;
        ++next[digit];
      }
      prefixes[next[d]] = prefix;
      items.Set(next[d], item);
      ++next[d];
    }
  }
  return true;
}

// Sorts prefixes[0, n) and items[0, n) side by side by prefix, then by
// `less` among equal prefixes: an in-place radix sort from byte `byte` of
// the prefix down (faster than a comparison sort for many items, and with
// no buffer). A run that shares all eight bytes is sorted
// through an index: such runs are short in real text, but a page may make
// them long.
template <typename Items, typename Less>
void SortByPrefix(std::uint64_t* prefixes, const Items& items, std::size_t n, int byte, const Less& less) {
  constexpr std::size_t kWorthRadix = 32;
  if (n < kWorthRadix) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint64_t prefix = prefixes[i];
      const auto item = items.Get(i);
      std::size_t j = i;
      for (; j > 0 && (prefix < prefixes[j - 1] || (prefix == prefixes[j - 1] && less(item, items.Get(j - 1)))); --j) {
        prefixes[j] = prefixes[j - 1];
        items.Set(j, items.Get(j - 1));
      }
      prefixes[j] = prefix;
      items.Set(j, item);
    }
    return;
  }
  DigitStretches stretches;
  if (!SplitByDigit(prefixes, items, n, byte, stretches)) {
    std::vector<decltype(items.Get(0))> sorted(n);
    for (std::size_t i = 0; i < n; ++i) sorted[i] = items.Get(i);
    std::sort(sorted.begin(), sorted.end(), less);
    for (std::size_t i = 0; i < n; ++i) items.Set(i, sorted[i]);
    return;
  }
  for (unsigned d = 0; d < 256; ++d) {
    const std::size_t start = stretches.start[d];
    const std::size_t size = stretches.start[d + 1] - start;
    if (size > 1) SortByPrefix(prefixes + start, items + start, size, stretches.byte + 1, less);
  }
}

// The same on `threads` threads: split once on this thread, then the
// stretches, biggest first, each on whichever thread is free.
template <typename Items, typename Less>
void SortByPrefix(std::uint64_t* prefixes, const Items& items, std::size_t n, const Less& less, unsigned threads) {
  DigitStretches stretches;
  if (threads <= 1 || n < 2 || !SplitByDigit(prefixes, items, n, 0, stretches)) {
    SortByPrefix(prefixes, items, n, 0, less);
    return;
  }
  std::vector<std::pair<std::size_t, std::size_t>> parts;  // start, size
  for (unsigned d = 0; d < 256; ++d) {
    const std::size_t size = stretches.start[d + 1] - stretches.start[d];
    if (size > 1) parts.emplace_back(stretches.start[d], size);
  }
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::atomic<std::size_t> taken{0};
  RunOnThreads(std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, parts.size()))),
               [&](unsigned) {
                 for (std::size_t p = taken++; p < parts.size(); p = taken++) {
                   const auto [start, size] = parts[p];
                   SortByPrefix(prefixes + start, items + start, size, stretches.byte + 1, less);
                 }
               });
}

// Asks the kernel to back [data, data + bytes) with writable pages in one
// call, on huge pages where it can: a fresh array of a million entries
// would otherwise take a page fault every 4 KiB while it is constructed, on
// one thread. Only a hint; without it the memory works as well.
void PrepareForWriting(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::size_t kWorthIt = std::size_t{4} << 20;
  if (bytes < kWorthIt) return;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) / kPage * kPage;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / kPage * kPage;
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

// A bulk addition of this many words (a long exclusion list) computes its
// keys on all usable cores.
constexpr std::size_t kWordsForAllCores = std::size_t{1} << 16;

// A bulk addition of up to this many words, the words of a page of a site,
// keys them through the keys the collator remembers (a site's pages share
// most of their words); a bigger one has too many words of its own for
// that to pay.
constexpr std::size_t kRememberedKeysUpTo = std::size_t{16} << 10;

// The chunks of a bulk addition: each first key byte's start at this size
// and double up to the bigger one (FirstByteChunks).
constexpr std::size_t kFirstBucketChunk = std::size_t{4} << 10;
constexpr std::size_t kBucketChunk = std::size_t{1} << 20;

// Words a thread reads from a source at a time, and releases at a time.
constexpr std::size_t kReadBatch = 1024;
constexpr std::size_t kReleaseWords = std::size_t{4} << 10;

// A chunk takes no new word past this offset, so offsets fit 32 bits.
constexpr std::size_t kLastChunkOffset = UINT32_MAX;

// The size of a chunk that single additions start.
constexpr std::size_t kSmallChunk = 4096;

}  // namespace

WordList::WordList(Encoding encoding, std::shared_ptr<const Collator> collator)
    : encoding_(encoding), collator_(std::move(collator)) {}

bool WordList::Add(std::string_view word) {
  std::string key;
  collator_->AppendBoundedKey(word, encoding_, key);
  const Entry added{word, key};
  const auto place = std::lower_bound(entries_.begin(), entries_.end(), added, [&](const Stored& entry, const Entry& e) {
    return Compare(EntryOf(entry), e) < 0;
  });
  if (place != entries_.end() && Compare(EntryOf(*place), added) == 0) return false;
  const std::size_t needed = key.size() + word.size();
  if (chunks_.empty() || chunks_.back().size() > kLastChunkOffset ||
      chunks_.back().capacity() - chunks_.back().size() < needed) {
    chunks_.emplace_back().reserve(std::max(needed, kSmallChunk));
  }
  std::string& chunk = chunks_.back();
  const Stored stored{static_cast<std::uint32_t>(chunks_.size() - 1), static_cast<std::uint32_t>(chunk.size()),
                      static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(word.size())};
  chunk += key;
  chunk += word;
  entries_.insert(place, stored);
  return true;
}

void WordList::AddAll(std::vector<std::string> words) {
  std::vector<RankedWord> ranked(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) ranked[i] = RankedWord{words[i], i};
  const unsigned threads = words.size() >= kWordsForAllCores ? UsableCores() : 1;
  AddRanked(ranked, threads, [&] {
    ranked = {};
    words = {};
  });
}

namespace {

// A span of words as a source; nothing to give back.
class SpanSource final : public RankedWordSource {
 public:
  explicit SpanSource(std::span<const RankedWord> words) : words_(words) {
    for (const RankedWord& word : words) max_rank_ = std::max(max_rank_, word.rank);
  }
  std::size_t size() const override { return words_.size(); }
  std::uint64_t max_rank() const override { return max_rank_; }
  void Read(std::size_t begin, std::span<RankedWord> out) const override {
    std::copy_n(words_.begin() + begin, out.size(), out.begin());
  }
  void Release(std::size_t, std::size_t) const override {}

 private:
  std::span<const RankedWord> words_;
  std::uint64_t max_rank_ = 0;
};

}  // namespace

void WordList::AddRanked(std::span<const RankedWord> words, unsigned threads,
                         const std::function<void()>& words_read) {
  AddRanked(SpanSource(words), threads, words_read);
}

namespace {

// The chunks a thread fills with keys and words: one open chunk for each
// first key byte, started at kFirstBucketChunk and doubling up to
// kBucketChunk, so a thread's chunks of a rare byte stay small while those
// of a common one are few.
class FirstByteChunks {
 public:
  FirstByteChunks() {
    open_.fill(kNone);
    next_size_.fill(kFirstBucketChunk);
  }

  // The index of the chunk that takes `needed` more bytes for keys of first
  // byte `first`, started when the open one cannot.
  std::size_t ChunkFor(unsigned first, std::size_t needed) {
    const std::size_t open = open_[first];
    if (open == kNone || chunks_[open].size() > kLastChunkOffset ||
        chunks_[open].capacity() - chunks_[open].size() < needed) {
      open_[first] = chunks_.size();
      chunks_.emplace_back().reserve(std::max(needed, next_size_[first]));
      next_size_[first] = std::min(next_size_[first] * 2, kBucketChunk);
    }
    return open_[first];
  }
  std::string& operator[](std::size_t chunk) { return chunks_[chunk]; }

  // The chunks, those left open that use little of their room shrunk.
  std::vector<std::string> Take() {
    for (const std::size_t open : open_) {
      if (open != kNone && chunks_[open].capacity() > chunks_[open].size() / 4 * 5) chunks_[open].shrink_to_fit();
    }
    return std::move(chunks_);
  }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  std::array<std::size_t, 256> open_;
  std::array<std::size_t, 256> next_size_;
  std::vector<std::string> chunks_;
};

}  // namespace

// A bulk addition in its steps. The keys of the new words are computed on
// `threads` threads, each reading a slice of the source and releasing it as
// it goes. Each key goes with a copy of its word into the thread's chunk for
// the key's first byte; these chunks become the list's, so a word is copied
// once, and the list's later passes, which read the entries in key order,
// read one first byte's chunks at a time. The entries, the keys' first
// eight bytes (prefixes, which settle nearly every comparison without
// touching the keys) and the ranks are then sorted side by side in place,
// and of equal keys the first is kept; the bytes of the others stay unused
// in their chunk. The chosen entries, in their order, are then merged with
// those already in the list, which win over equal new ones.
class WordList::Addition {
 public:
  Addition(WordList& list, const RankedWordSource& source, unsigned threads)
      : list_(list),
        source_(source),
        count_(source.size()),
        threads_(static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, count_ / 4096)))),
        prefixes_(new std::uint64_t[count_]),
        // The ranks in 32 bits where they fit, as they do for any page below 4 GiB.
        narrow_(source.max_rank() <= UINT32_MAX),
        narrow_ranks_(narrow_ ? new std::uint32_t[count_] : nullptr),
        wide_ranks_(narrow_ ? nullptr : new std::uint64_t[count_]),
        thread_chunks_(threads_) {
    added_.reserve(count_);
    PrepareForWriting(added_.data(), count_ * sizeof(Stored));
    added_.resize(count_);
  }

  // Reads every word of the source and keys it, a slice per thread.
  void KeyWords() {
    RunOnThreads(threads_, [&](unsigned t) { KeySlice(t); });
  }

  // The threads' chunks join the list's, and each entry's chunk index, that
  // of its thread's chunk, is made the list's.
  void AdoptChunks() {
    std::vector<std::uint32_t> first_chunk(threads_);
    for (unsigned t = 0; t < threads_; ++t) {
      first_chunk[t] = static_cast<std::uint32_t>(list_.chunks_.size());
      for (std::string& chunk : thread_chunks_[t]) list_.chunks_.push_back(std::move(chunk));
    }
    thread_chunks_ = {};
    for (unsigned t = 0; t < threads_; ++t) {
      for (std::size_t i = SliceBegin(t); i < SliceBegin(t + 1); ++i) added_[i].chunk += first_chunk[t];
    }
  }

  // Sorts the new entries by key and keeps the first of equal keys.
  void SortAndChoose() {
    const std::size_t chosen = narrow_ ? SortAndChooseBy(narrow_ranks_.get()) : SortAndChooseBy(wide_ranks_.get());
    narrow_ranks_.reset();
    wide_ranks_.reset();
    prefixes_.reset();
    added_.resize(chosen);
  }

  void MergeIntoList() {
    std::vector<Stored>& entries = list_.entries_;
    if (entries.empty()) {
      entries = std::move(added_);
      return;
    }
    std::vector<Stored> merged;
    merged.reserve(entries.size() + added_.size());
    auto old = entries.begin();
    for (const Stored& entry : added_) {
      int order = -1;
      while (old != entries.end() && (order = list_.Compare(*old, entry)) < 0) merged.push_back(*old++);
      if (old == entries.end() || order != 0) merged.push_back(entry);
    }
    merged.insert(merged.end(), old, entries.end());
    entries = std::move(merged);
  }

 private:
  std::size_t SliceBegin(unsigned t) const { return ShareBegin(count_, threads_, t); }

  void KeySlice(unsigned t) {
    const std::size_t begin = SliceBegin(t);
    const std::size_t end = SliceBegin(t + 1);
    FirstByteChunks chunks;
    std::string key;
    std::array<RankedWord, kReadBatch> batch;
    std::size_t released = begin;
    for (std::size_t from = begin; from < end; from += kReadBatch) {
      const std::span<RankedWord> words(batch.data(), std::min(kReadBatch, end - from));
      source_.Read(from, words);
      for (std::size_t k = 0; k < words.size(); ++k) KeyWord(words[k], from + k, key, chunks);
      // Given back in steps (each makes every core running the process
      // flush its TLB), from the slice's start, so a page that two steps
      // share goes back too.
      const std::size_t read = from + words.size();
      if (read - released >= kReleaseWords || read == end) {
        source_.Release(begin, read);
        released = read;
      }
    }
    thread_chunks_[t] = chunks.Take();
  }

  // Keys `word` into `key` and stores both as new entry `i`.
  void KeyWord(const RankedWord& word, std::size_t i, std::string& key, FirstByteChunks& chunks) {
    key.clear();
    if (count_ <= kRememberedKeysUpTo) {
      list_.collator_->AppendRememberedKey(word.word, list_.encoding_, key);
    } else {
      list_.collator_->AppendBoundedKey(word.word, list_.encoding_, key);
    }
    const unsigned first = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
    const std::size_t index = chunks.ChunkFor(first, key.size() + word.word.size());
    std::string& chunk = chunks[index];
    const std::size_t offset = chunk.size();
    chunk += key;
    chunk += word.word;
    added_[i] = Stored{static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(offset),
                       static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(word.word.size())};
    prefixes_[i] = KeyPrefix(key);
    if (narrow_) {
      narrow_ranks_[i] = static_cast<std::uint32_t>(word.rank);
    } else {
      wide_ranks_[i] = word.rank;
    }
  }

  // Sorted by key and, among equal keys, by rank, the first of each run of
  // equal keys is the word met first: it is moved to the front. Returns how
  // many were chosen.
  template <typename Rank>
  std::size_t SortAndChooseBy(Rank* ranks) {
    using Items = RankedEntries<Stored, Rank>;
    const auto less = [&](const typename Items::Value& a, const typename Items::Value& b) {
      const int order = list_.Compare(a.entry, b.entry);
      return order < 0 || (order == 0 && a.rank < b.rank);
    };
    SortByPrefix(prefixes_.get(), Items{added_.data(), ranks}, count_, less, threads_);
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      if (i > 0 && prefixes_[i] == prefixes_[i - 1] && list_.Compare(added_[i], added_[chosen - 1]) == 0) {
        continue;
      }
      added_[chosen++] = added_[i];
    }
    return chosen;
  }

  WordList& list_;
  const RankedWordSource& source_;
  const std::size_t count_;
  const unsigned threads_;
  std::vector<Stored> added_;
  std::unique_ptr<std::uint64_t[]> prefixes_;
  const bool narrow_;
  std::unique_ptr<std::uint32_t[]> narrow_ranks_;
  std::unique_ptr<std::uint64_t[]> wide_ranks_;
  std::vector<std::vector<std::string>> thread_chunks_;  // each thread's, in its own numbering
};

void WordList::AddRanked(const RankedWordSource& source, unsigned threads,
                         const std::function<void()>& words_read) {
  if (source.size() > 0) {
    Addition addition(*this, source, threads);
    addition.KeyWords();
    if (words_read) words_read();
    addition.AdoptChunks();
    addition.SortAndChoose();
    addition.MergeIntoList();
  } else if (words_read) {
    words_read();
  }
}

void WordList::Assign(std::vector<std::string> words) {
  entries_.clear();
  chunks_.clear();
  AddAll(std::move(words));
}

void WordList::DeleteWordsOf(const WordList& other, const std::function<bool(const Entry&)>& also,
                             unsigned threads) {
  // Both lists are sorted by key: each word here is looked up from where the
  // previous one was found, first in steps that double, then by bisection.
  // Each thread does so for a slice of the words, from where the slice's
  // first word would be, and keeps the slice's other words at its start;
  // the slices are then moved together.
  const std::vector<Stored>& theirs = other.entries_;
  // Whole keys, as nearly all are, compare as bytes right away.
  const auto order_of = [&](const Stored& e, const Entry& entry) {
    const std::string_view key = other.KeyOf(e);
    if (Collator::IsWholeKey(key) && Collator::IsWholeKey(entry.key)) return key.compare(entry.key);
    return -Compare(entry, other.EntryOf(e), other);
  };
  const auto theirs_less = [&](const Stored& e, const Entry& entry) { return order_of(e, entry) < 0; };
  threads = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, entries_.size() / 4096)));
  std::vector<std::pair<std::size_t, std::size_t>> kept(threads);
  RunOnThreads(threads, [&](unsigned t) {
    const std::size_t begin = ShareBegin(entries_.size(), threads, t);
    const std::size_t end = ShareBegin(entries_.size(), threads, t + 1);
    std::size_t from = begin == end ? 0
                                    : static_cast<std::size_t>(std::lower_bound(theirs.begin(), theirs.end(),
                                                                                EntryOf(entries_[begin]), theirs_less) -
                                                               theirs.begin());
    const auto excluded = [&](const Entry& entry) {
      if (also && also(entry)) return true;
      std::size_t step = 1;
      std::size_t below = from;
      while (below + step < theirs.size() && theirs_less(theirs[below + step], entry)) {
        below += step;
        step *= 2;
      }
      const auto last = theirs.begin() + std::min(below + step + 1, theirs.size());
      const auto place = std::lower_bound(theirs.begin() + from, last, entry, theirs_less);
      from = static_cast<std::size_t>(place - theirs.begin());
      return place != theirs.end() && order_of(*place, entry) == 0;
    };
    std::size_t out = begin;
    for (std::size_t i = begin; i < end; ++i) {
      if (!excluded(EntryOf(entries_[i]))) entries_[out++] = entries_[i];
    }
    kept[t] = {begin, out - begin};
  });
  std::size_t size = kept[0].second;
  for (unsigned t = 1; t < threads; ++t) {
    std::copy_n(entries_.begin() + kept[t].first, kept[t].second, entries_.begin() + size);
    size += kept[t].second;
  }
  entries_.resize(size);
  PackIfMostlyDead();
}

// Copies the living words into fresh chunks once the chunks hold more than
// twice their bytes, so a list that loses most of its words (a page's words
// without the excluded ones, an exclusion list edited often) gives the
// memory back.
void WordList::PackIfMostlyDead() {
  std::size_t living = 0;
  for (const Stored& entry : entries_) living += entry.key_size + entry.word_size;
  std::size_t held = 0;
  for (const std::string& chunk : chunks_) held += chunk.size();
  if (held <= 2 * living + kSmallChunk) return;
  std::vector<std::string> packed;
  packed.emplace_back().reserve(living);
  for (Stored& entry : entries_) {
    if (packed.back().size() > kLastChunkOffset) packed.emplace_back();
    const std::size_t offset = packed.back().size();
    packed.back().append(chunks_[entry.chunk].data() + entry.offset, entry.key_size + entry.word_size);
    entry.chunk = static_cast<std::uint32_t>(packed.size() - 1);
    entry.offset = static_cast<std::uint32_t>(offset);
  }
  chunks_ = std::move(packed);
}

std::vector<std::string> WordList::Words() const {
  std::vector<std::string> words;
  words.reserve(entries_.size());
  for (const Stored& entry : entries_) words.emplace_back(WordOf(entry));
  return words;
}

}  // namespace norvane
