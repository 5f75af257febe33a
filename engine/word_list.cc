#include "engine/word_list.h"

#include <algorithm>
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

// Sorts by prefix, a byte at a time from the lowest (each pass stable), and
// passes over a byte that all prefixes share. For a million items about
// twice as fast as a comparison sort.
void RadixSortByPrefix(std::vector<PrefixItem>& items) {
  std::vector<PrefixItem> sorted(items.size());
  for (int shift = 0; shift < 64; shift += 8) {
    std::size_t count[257] = {};
    for (const PrefixItem& item : items) ++count[((item.prefix >> shift) & 0xFF) + 1];
    if (std::find(count + 1, count + 257, items.size()) != count + 257) continue;
    for (int digit = 1; digit < 257; ++digit) count[digit] += count[digit - 1];
    for (const PrefixItem& item : items) sorted[count[(item.prefix >> shift) & 0xFF]++] = item;
    items.swap(sorted);
  }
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

}  // namespace

WordList::WordList(Order, Encoding encoding, std::shared_ptr<const Collator> collator)
    : encoding_(encoding), collator_(std::move(collator)) {}

bool WordList::Add(std::string word) {
  std::string key = collator_->SortKey(word, encoding_);
  const auto place = std::lower_bound(entries_.begin(), entries_.end(), key,
                                      [](const Entry& entry, const std::string& k) { return entry.key < k; });
  if (place != entries_.end() && place->key == key) return false;
  entries_.insert(place, Entry{std::move(word), std::move(key)});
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

// The keys of the new words are computed on `threads` threads, each into a
// buffer of its own that also takes a copy of each word, so the caller may
// free the words once that is done. The keys are sorted as (key prefix,
// index) items, which are small to move and settle nearly every comparison
// without touching the keys. Equal keys are rare, so the word met first
// among them is chosen afterwards from its few neighbours. Only then are
// the entries made, in their order, and merged with those already in the
// list, which win over equal new ones.
void WordList::AddRanked(std::span<const RankedWord> words, unsigned threads,
                         const std::function<void()>& words_read) {
  threads = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, words.size() / 4096)));
  // A word's key and, right after it, its bytes, in one of the buffers.
  struct Stored {
    const char* key;
    std::uint64_t rank;
    std::uint32_t key_size;
    std::uint32_t word_size;
    std::string_view Key() const { return std::string_view(key, key_size); }
    std::string_view Word() const { return std::string_view(key + key_size, word_size); }
  };
  std::vector<std::string> buffers(threads);
  std::vector<Stored> stored(words.size());
  RunOnThreads(threads, [&](unsigned t) {
    const std::size_t begin = words.size() * t / threads;
    const std::size_t end = words.size() * (t + 1) / threads;
    std::string& buffer = buffers[t];
    std::size_t bytes = 0;
    for (std::size_t i = begin; i < end; ++i) bytes += words[i].word.size();
    buffer.reserve((end - begin) * kTypicalKeySize + bytes);
    // Offsets first: the buffer may move while it grows.
    std::vector<std::size_t> starts(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      starts[i - begin] = buffer.size();
      collator_->AppendSortKey(words[i].word, encoding_, buffer);
      stored[i].key_size = static_cast<std::uint32_t>(buffer.size() - starts[i - begin]);
      stored[i].word_size = static_cast<std::uint32_t>(words[i].word.size());
      stored[i].rank = words[i].rank;
      buffer += words[i].word;
    }
    for (std::size_t i = begin; i < end; ++i) stored[i].key = buffer.data() + starts[i - begin];
  });
  if (words_read) words_read();

  std::vector<PrefixItem> items(stored.size());
  RunOnThreads(threads, [&](unsigned t) {
    for (std::size_t i = stored.size() * t / threads; i < stored.size() * (t + 1) / threads; ++i) {
      items[i] = PrefixItem{KeyPrefix(stored[i].Key()), static_cast<std::uint32_t>(i)};
    }
  });

  const auto key_less = [&](const PrefixItem& a, const PrefixItem& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return stored[a.index].Key() < stored[b.index].Key();
  };
  if (threads > 1) {
    ParallelSort(items, key_less, threads);
  } else {
    // By prefix, then each run of equal prefixes (few and short) by key.
    RadixSortByPrefix(items);
    for (std::size_t run = 0; run < items.size();) {
      std::size_t end = run + 1;
      while (end < items.size() && items[end].prefix == items[run].prefix) ++end;
      if (end - run > 1) std::sort(items.begin() + run, items.begin() + end, key_less);
      run = end;
    }
  }

  // Of each run of equal keys, the word met first.
  std::vector<std::uint32_t> chosen;
  chosen.reserve(items.size());
  for (std::size_t run = 0; run < items.size();) {
    std::uint32_t first_met = items[run].index;
    std::size_t end = run + 1;
    for (; end < items.size() && items[end].prefix == items[run].prefix &&
           stored[items[end].index].Key() == stored[first_met].Key();
         ++end) {
      if (stored[items[end].index].rank < stored[first_met].rank) first_met = items[end].index;
    }
    chosen.push_back(first_met);
    run = end;
  }
  items = {};

  // The entries are made in key order, so their keys and words are read in
  // no order at all: each is fetched ahead, where it is stored first, then
  // its bytes.
  constexpr std::size_t kStoredAhead = 16;
  constexpr std::size_t kBytesAhead = 8;
  std::vector<Entry> added;
  added.reserve(chosen.size());
  PrepareForWriting(added.data(), chosen.size() * sizeof(Entry));
  added.resize(chosen.size());
  RunOnThreads(threads, [&](unsigned t) {
    const std::size_t begin = chosen.size() * t / threads;
    const std::size_t end = chosen.size() * (t + 1) / threads;
    for (std::size_t i = begin; i < end; ++i) {
      if (i + kStoredAhead < end) __builtin_prefetch(&stored[chosen[i + kStoredAhead]]);
      if (i + kBytesAhead < end) __builtin_prefetch(stored[chosen[i + kBytesAhead]].key);
      const Stored& word = stored[chosen[i]];
      added[i] = Entry{std::string(word.Word()), std::string(word.Key())};
    }
  });
  chosen = {};
  stored = {};
  buffers = {};

  if (entries_.empty()) {
    entries_ = std::move(added);
    return;
  }
  std::vector<Entry> merged;
  merged.reserve(entries_.size() + added.size());
  auto old = entries_.begin();
  for (Entry& entry : added) {
    while (old != entries_.end() && old->key < entry.key) merged.push_back(std::move(*old++));
    if (old == entries_.end() || old->key != entry.key) merged.push_back(std::move(entry));
  }
  while (old != entries_.end()) merged.push_back(std::move(*old++));
  entries_ = std::move(merged);
}

void WordList::Assign(std::vector<std::string> words) {
  entries_.clear();
  AddAll(std::move(words));
}

void WordList::DeleteWordsOf(const WordList& other, const std::function<bool(const Entry&)>& also) {
  // Both lists are sorted by key: each word here is looked up from where the
  // previous one was found, first in steps that double, then by bisection.
  const std::vector<Entry>& theirs = other.entries_;
  std::size_t from = 0;
  DeleteIf([&](const Entry& entry) {
    if (also && also(entry)) return true;
    std::size_t step = 1;
    std::size_t below = from;
    while (below + step < theirs.size() && theirs[below + step].key < entry.key) {
      below += step;
      step *= 2;
    }
    const auto end = theirs.begin() + std::min(below + step + 1, theirs.size());
    const auto place = std::lower_bound(theirs.begin() + from, end, entry.key,
                                        [](const Entry& e, const std::string& key) { return e.key < key; });
    from = static_cast<std::size_t>(place - theirs.begin());
    return place != theirs.end() && place->key == entry.key;
  });
}

void WordList::DeleteIf(const std::function<bool(const Entry&)>& pred) {
  // Visits the entries in their order, which DeleteWordsOf relies on.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (pred(entries_[i])) continue;
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  entries_.erase(entries_.begin() + kept, entries_.end());
}

std::vector<std::string> WordList::Words() const {
  std::vector<std::string> words;
  words.reserve(entries_.size());
  for (const Entry& entry : entries_) words.push_back(entry.word);
  return words;
}

}  // namespace norvane
