// DistinctWords: each distinct byte string of a scan once, with the rank of
// the occurrence it was first met at.
//
// A hash table built for the many repeats of a page: a word of up to 16
// bytes lives in its slot (two 64-bit numbers and its size), so finding it
// again touches one slot and never the page; a longer word is kept as a
// view of the text when it is a slice of it, or as a copy owned here. Words
// come in batches: the hashes of a batch are computed first and their slots
// fetched ahead, so the cache misses of a batch overlap.
//
// Of a word added more than once, the lowest rank is kept. The text a view
// points into must outlive the table. Nothing here throws but
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/words/word_list.h"

namespace norvane {

class DistinctWords {
 public:
  // Words inside `text` are kept as views of it instead of copies.
  explicit DistinctWords(std::string_view text);
  ~DistinctWords();
  DistinctWords(const DistinctWords&) = delete;
  DistinctWords& operator=(const DistinctWords&) = delete;

  // Adds the words with their ranks.
  void AddBatch(std::span<const RankedWord> words);

  // A word with its first 16 bytes (zero-padded) and its hash: all a table
  // needs of a short word, so a table can take words found on another
  // thread without reading the text they stand in.
  struct HashedWord {
    RankedWord word;
    std::uint64_t head[2];
    std::uint64_t hash;
  };
  // `text` is the text the tables are made for. Of a word of up to
  // kShortLimit bytes a table reads only what Hash keeps, never its bytes,
  // so those need not outlive the call; a longer word's bytes must live
  // until the table has taken it.
  static constexpr std::size_t kShortLimit = 16;
  static HashedWord Hash(const RankedWord& word, std::string_view text);
  // Hash of each word into out[0 .. words.size() - 1].
  static void HashBatch(std::span<const RankedWord> words, std::string_view text, HashedWord* out);
  void AddHashed(std::span<const HashedWord> words);

  // The part (0 .. parts - 1) a word's hash falls into: tables that each
  // take the words of one part hold disjoint sets of words.
  static unsigned PartOf(const HashedWord& word, unsigned parts);

  std::size_t size() const { return short_count_ + long_count_; }

  // Moves the words to the front of their slots and gives the memory of the
  // slots behind them back, about half the table: the words are kept, but
  // the table takes no more. For a table read once more.
  void Pack();

  // Writes every word, in no particular order, to `out`, which has room for
  // size() words. The views point into the text or into this table and stay
  // valid while it lives.
  void WriteWords(std::span<RankedWord> out) const;

  // After Pack, the words have the indexes 0 .. size() - 1. ReadWords writes
  // words begin .. begin + out.size() - 1 to `out`, views as above.
  // ReleaseWords says that words begin .. end - 1 are read no more: the
  // memory of the slots that hold only such words goes back, and their
  // views end. Threads may read and release disjoint ranges at once.
  void ReadWords(std::size_t begin, std::span<RankedWord> out) const;
  void ReleaseWords(std::size_t begin, std::size_t end);

 private:
  // A word of up to 16 bytes. `head` holds its bytes, zero-padded; `meta`
  // its size (bits 0-4, never 0 in a used slot) and its rank (bits 5 up).
  struct ShortSlot {
    std::uint64_t head[2];
    std::uint64_t meta;
  };
  struct LongSlot {
    std::uint64_t hash;
    const char* data;  // null for a free slot
    std::size_t size;
    std::uint64_t rank;
  };

  static void HashInto(const RankedWord& word, std::string_view text, HashedWord& hashed);
  void AddShort(std::size_t size, const std::uint64_t head[2], std::uint64_t hash, std::uint64_t rank);
  void AddLong(std::string_view word, std::uint64_t hash, std::uint64_t rank);
  void GrowShort();
  void GrowLong();
  bool IsInText(std::string_view word) const;
  // The size from which this table's slot arrays are mapped.
  std::size_t MapFrom() const;

  std::string_view text_;
  // A zero-filled array of slots. A big one is mapped on its own, and one of
  // 2 MiB or more asks for huge pages: with 4 KiB pages nearly every lookup
  // in a big table would miss the TLB as well as the cache.
  template <typename Slot>
  class SlotArray {
   public:
    // kNow fills every page up front; kOnDemand leaves a big array's pages
    // to be filled by FillForWriting or by the first write to each.
    enum class Fill { kNow, kOnDemand };
    // Mapped from `map_from` bytes on, from malloc below.
    SlotArray() = default;
    SlotArray(std::size_t size, std::size_t map_from, Fill fill = Fill::kNow);
    ~SlotArray();
    SlotArray(SlotArray&& other) noexcept;
    SlotArray& operator=(SlotArray&& other) noexcept;
    SlotArray(const SlotArray&) = delete;
    SlotArray& operator=(const SlotArray&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Slot& operator[](std::size_t i) { return slots_[i]; }
    const Slot& operator[](std::size_t i) const { return slots_[i]; }
    const Slot* begin() const { return slots_; }
    const Slot* end() const { return slots_ + size_; }
    // Keeps the first `size` slots and gives the pages behind them back.
    void ShrinkTo(std::size_t size);
    // For a mapped array: backs the pages of slots begin .. end - 1 for
    // writing, or gives back those that hold only such slots, which read as
    // zero afterwards. Nothing for an array from malloc.
    void FillForWriting(std::size_t begin, std::size_t end);
    void Release(std::size_t begin, std::size_t end);

   private:
    // act(first, bytes) for the pages of a mapped array that hold any of
    // slots begin .. end - 1, or (inner) only such slots; nothing when none.
    template <typename Act>
    void ForMappedPages(std::size_t begin, std::size_t end, bool inner, Act act);

    Slot* slots_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped for the slots; 0 when they come from malloc
  };

  SlotArray<ShortSlot> short_slots_;
  std::size_t short_mask_;  // short_slots_.size() - 1
  std::size_t short_count_ = 0;
  SlotArray<LongSlot> long_slots_;
  std::size_t long_count_ = 0;
  bool packed_ = false;
  std::deque<std::string> copies_;  // long words that are no slice of the text
};

}  // namespace norvane
