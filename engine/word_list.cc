#include "engine/word_list.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include "engine/parallel.h"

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

// A key's prefix and the index of its word.
struct PrefixItem {
  std::uint64_t prefix;
  std::uint32_t index;
};

// Sorts `items` by prefix, a byte at a time from the lowest (each pass
// stable, through `buffer`), passing over a byte that all prefixes share,
// then each run of equal prefixes (few and short) by `less`. For a million
// items about twice as fast as a comparison sort.
template <typename Less>
void SortByPrefix(std::span<PrefixItem> items, std::vector<PrefixItem>& buffer, Less less) {
  constexpr std::size_t kWorthRadix = 64;
  if (items.size() < kWorthRadix) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  buffer.resize(items.size());
  std::span<PrefixItem> from = items;
  std::span<PrefixItem> to(buffer);
  for (int shift = 0; shift < 64; shift += 8) {
    std::size_t count[257] = {};
    for (const PrefixItem& item : from) ++count[((item.prefix >> shift) & 0xFF) + 1];
    if (std::find(count + 1, count + 257, items.size()) != count + 257) continue;
    for (int digit = 1; digit < 257; ++digit) count[digit] += count[digit - 1];
    for (const PrefixItem& item : from) to[count[(item.prefix >> shift) & 0xFF]++] = item;
    std::swap(from, to);
  }
  if (from.data() != items.data()) std::copy(from.begin(), from.end(), items.begin());
  for (std::size_t run = 0; run < items.size();) {
    std::size_t end = run + 1;
    while (end < items.size() && items[end].prefix == items[run].prefix) ++end;
    if (end - run > 1) std::sort(items.begin() + run, items.begin() + end, less);
    run = end;
  }
}

// Sorts `items`, laid out in buckets by the top byte of their prefix
// (bucket d from bounds[d] to bounds[d + 1]), by `less`: the buckets,
// biggest first, on `threads` threads, each through a buffer of a bucket's
// size, so a big sort needs little more memory than the items take.
template <typename Less>
void SortBuckets(std::vector<PrefixItem>& items, const std::size_t (&bounds)[257], Less less, unsigned threads) {
  std::vector<std::span<PrefixItem>> buckets;
  for (unsigned d = 0; d < 256; ++d) {
    if (bounds[d + 1] - bounds[d] > 1) buckets.emplace_back(items.data() + bounds[d], bounds[d + 1] - bounds[d]);
  }
  std::sort(buckets.begin(), buckets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::atomic<std::size_t> taken{0};
  RunOnThreads(std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, buckets.size()))),
               [&](unsigned) {
                 std::vector<PrefixItem> buffer;
                 for (std::size_t b = taken++; b < buckets.size(); b = taken++) SortByPrefix(buckets[b], buffer, less);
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

// Room reserved per key: most keys of words are shorter.
constexpr std::size_t kTypicalKeySize = 16;

// A chunk takes no new word past this offset, so offsets fit 32 bits.
constexpr std::size_t kLastChunkOffset = UINT32_MAX;

// The size of a chunk that single additions start.
constexpr std::size_t kSmallChunk = 4096;

}  // namespace

WordList::WordList(Encoding encoding, std::shared_ptr<const Collator> collator)
    : encoding_(encoding), collator_(std::move(collator)) {}

bool WordList::Add(std::string_view word) {
  const std::string key = collator_->SortKey(word, encoding_);
  const auto place = std::lower_bound(entries_.begin(), entries_.end(), key,
                                      [&](const Stored& entry, const std::string& k) { return KeyOf(entry) < k; });
  if (place != entries_.end() && KeyOf(*place) == key) return false;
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

// The keys of the new words are computed on `threads` threads, each into
// chunks of its own, each key followed by a copy of its word: these chunks
// become the list's, so a word is copied once, and the caller may free the
// words once that is done. The keys are sorted as (key prefix, index)
// items, which are small to move and settle nearly every comparison without
// touching the keys. Equal keys are rare, so the word met first among them
// is chosen afterwards from its few neighbours; the bytes of the others
// stay unused in their chunk. The chosen entries, in their order, are then
// merged with those already in the list, which win over equal new ones.
void WordList::AddRanked(std::span<const RankedWord> words, unsigned threads,
                         const std::function<void()>& words_read) {
  if (words.empty()) {
    if (words_read) words_read();
    return;
  }
  threads = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, words.size() / 4096)));
  const auto slice = [&](unsigned t, std::size_t n) { return std::pair{n * t / threads, n * (t + 1) / threads}; };
  // Each thread's chunks, and each entry's chunk index within its thread's.
  std::vector<std::vector<std::string>> thread_chunks(threads);
  std::vector<Stored> stored(words.size());
  std::vector<std::uint64_t> ranks(words.size());
  // How many of each thread's keys start with each byte.
  std::vector<std::array<std::size_t, 256>> first_bytes(threads);
  RunOnThreads(threads, [&](unsigned t) {
    std::array<std::size_t, 256>& counts = first_bytes[t];
    counts.fill(0);
    const auto [begin, end] = slice(t, words.size());
    std::vector<std::string>& chunks = thread_chunks[t];
    std::size_t bytes = 0;
    for (std::size_t i = begin; i < end; ++i) bytes += words[i].word.size();
    chunks.emplace_back().reserve((end - begin) * kTypicalKeySize + bytes);
    for (std::size_t i = begin; i < end; ++i) {
      if (chunks.back().size() > kLastChunkOffset) chunks.emplace_back();
      std::string& chunk = chunks.back();
      const std::size_t offset = chunk.size();
      collator_->AppendSortKey(words[i].word, encoding_, chunk);
      stored[i] = Stored{static_cast<std::uint32_t>(chunks.size() - 1), static_cast<std::uint32_t>(offset),
                         static_cast<std::uint32_t>(chunk.size() - offset),
                         static_cast<std::uint32_t>(words[i].word.size())};
      ranks[i] = words[i].rank;
      ++counts[stored[i].key_size == 0 ? 0 : static_cast<unsigned char>(chunk[offset])];
      chunk += words[i].word;
    }
    // A chunk that outgrew its reservation may leave half its room unused.
    if (chunks.back().capacity() > chunks.back().size() / 4 * 5) chunks.back().shrink_to_fit();
  });
  if (words_read) words_read();

  // The threads' chunks join the list's; each entry's chunk index is made
  // the list's while its key prefix is taken. The items are laid out in
  // buckets by their first key byte as they are made, each thread writing
  // its own share of each bucket.
  std::vector<std::uint32_t> first_chunk(threads);
  for (unsigned t = 0; t < threads; ++t) {
    first_chunk[t] = static_cast<std::uint32_t>(chunks_.size());
    for (std::string& chunk : thread_chunks[t]) chunks_.push_back(std::move(chunk));
  }
  thread_chunks = {};
  std::size_t bounds[257] = {};
  std::vector<std::array<std::size_t, 256>> next(threads);
  for (unsigned d = 0; d < 256; ++d) {
    bounds[d + 1] = bounds[d];
    for (unsigned t = 0; t < threads; ++t) {
      next[t][d] = bounds[d + 1];
      bounds[d + 1] += first_bytes[t][d];
    }
  }
  std::vector<PrefixItem> items(stored.size());
  RunOnThreads(threads, [&](unsigned t) {
    const auto [begin, end] = slice(t, stored.size());
    for (std::size_t i = begin; i < end; ++i) {
      stored[i].chunk += first_chunk[t];
      const std::uint64_t prefix = KeyPrefix(KeyOf(stored[i]));
      items[next[t][prefix >> 56]++] = PrefixItem{prefix, static_cast<std::uint32_t>(i)};
    }
  });

  const auto key_less = [&](const PrefixItem& a, const PrefixItem& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return KeyOf(stored[a.index]) < KeyOf(stored[b.index]);
  };
  SortBuckets(items, bounds, key_less, threads);

  // Of each run of equal keys, the word met first.
  std::vector<std::uint32_t> chosen;
  chosen.reserve(items.size());
  for (std::size_t run = 0; run < items.size();) {
    std::uint32_t first_met = items[run].index;
    std::size_t end = run + 1;
    for (; end < items.size() && items[end].prefix == items[run].prefix &&
           KeyOf(stored[items[end].index]) == KeyOf(stored[first_met]);
         ++end) {
      if (ranks[items[end].index] < ranks[first_met]) first_met = items[end].index;
    }
    chosen.push_back(first_met);
    run = end;
  }
  items = {};
  ranks = {};

  // The chosen words are copied in key order into fresh chunks, one per
  // thread, so the list's later passes (the filters, the output) read its
  // bytes in order. The copies read the first chunks in no order at all:
  // each entry, then its bytes, are fetched ahead. Then the first chunks go.
  constexpr std::size_t kEntriesAhead = 16;
  constexpr std::size_t kBytesAhead = 8;
  std::vector<Stored> added;
  added.reserve(chosen.size());
  PrepareForWriting(added.data(), chosen.size() * sizeof(Stored));
  added.resize(chosen.size());
  std::vector<std::vector<std::string>> packed(threads);
  RunOnThreads(threads, [&](unsigned t) {
    const auto [begin, end] = slice(t, chosen.size());
    std::size_t bytes = 0;
    for (std::size_t i = begin; i < end; ++i) {
      if (i + kEntriesAhead < end) __builtin_prefetch(&stored[chosen[i + kEntriesAhead]]);
      added[i] = stored[chosen[i]];
      bytes += added[i].key_size + added[i].word_size;
    }
    std::vector<std::string>& chunks = packed[t];
    chunks.emplace_back().reserve(bytes);
    for (std::size_t i = begin; i < end; ++i) {
      if (i + kBytesAhead < end) {
        __builtin_prefetch(chunks_[added[i + kBytesAhead].chunk].data() + added[i + kBytesAhead].offset);
      }
      if (chunks.back().size() > kLastChunkOffset) chunks.emplace_back();
      std::string& chunk = chunks.back();
      Stored& entry = added[i];
      const std::size_t offset = chunk.size();
      chunk.append(chunks_[entry.chunk].data() + entry.offset, entry.key_size + entry.word_size);
      entry.chunk = static_cast<std::uint32_t>(chunks.size() - 1);
      entry.offset = static_cast<std::uint32_t>(offset);
    }
  });
  chosen = {};
  stored = {};
  chunks_.resize(first_chunk[0]);
  for (unsigned t = 0; t < threads; ++t) {
    first_chunk[t] = static_cast<std::uint32_t>(chunks_.size());
    for (std::string& chunk : packed[t]) chunks_.push_back(std::move(chunk));
  }
  packed = {};
  RunOnThreads(threads, [&](unsigned t) {
    const auto [begin, end] = slice(t, added.size());
    for (std::size_t i = begin; i < end; ++i) added[i].chunk += first_chunk[t];
  });

  if (entries_.empty()) {
    entries_ = std::move(added);
    return;
  }
  std::vector<Stored> merged;
  merged.reserve(entries_.size() + added.size());
  auto old = entries_.begin();
  for (const Stored& entry : added) {
    const std::string_view key = KeyOf(entry);
    while (old != entries_.end() && KeyOf(*old) < key) merged.push_back(*old++);
    if (old == entries_.end() || KeyOf(*old) != key) merged.push_back(entry);
  }
  merged.insert(merged.end(), old, entries_.end());
  entries_ = std::move(merged);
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
  const auto their_key_less = [&](const Stored& e, std::string_view key) { return other.KeyOf(e) < key; };
  threads = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, entries_.size() / 4096)));
  std::vector<std::pair<std::size_t, std::size_t>> kept(threads);
  RunOnThreads(threads, [&](unsigned t) {
    const std::size_t begin = entries_.size() * t / threads;
    const std::size_t end = entries_.size() * (t + 1) / threads;
    std::size_t from = begin == end ? 0
                                    : static_cast<std::size_t>(std::lower_bound(theirs.begin(), theirs.end(),
                                                                                KeyOf(entries_[begin]), their_key_less) -
                                                               theirs.begin());
    const auto excluded = [&](const Entry& entry) {
      if (also && also(entry)) return true;
      std::size_t step = 1;
      std::size_t below = from;
      while (below + step < theirs.size() && other.KeyOf(theirs[below + step]) < entry.key) {
        below += step;
        step *= 2;
      }
      const auto last = theirs.begin() + std::min(below + step + 1, theirs.size());
      const auto place = std::lower_bound(theirs.begin() + from, last, entry.key, their_key_less);
      from = static_cast<std::size_t>(place - theirs.begin());
      return place != theirs.end() && other.KeyOf(*place) == entry.key;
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

void WordList::DeleteIf(const std::function<bool(const Entry&)>& pred) {
  // Visits the entries in their order, which DeleteWordsOf relies on.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (pred(EntryOf(entries_[i]))) continue;
    entries_[kept++] = entries_[i];
  }
  entries_.resize(kept);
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
