// A sorted list of words compared by a Collator.
//
// The list keeps its words in collation order and ignores a word equal to
// one already present: the word met first stays, written as it was met.
// Every word carries its bounded sort key (Collator::AppendBoundedKey),
// computed once when the word is added, so comparing never decodes again but
// for two long words whose keys' first bytes tie.
//
// The list owns the bytes of its words and keys: each key with its word
// right behind it, in chunks that each hold keys of one first byte (so the
// words of a stretch of the list lie close together); an entry is 16 bytes
// that locate them. A list of a million words costs about 16 bytes per word
// plus its word and key, instead of two strings each. The bytes of deleted
// words stay in their chunk until the dead bytes outweigh the living ones,
// when the list packs its words anew.
//
// Bulk additions (AddAll, AddRanked) cost O(n log n); a single Add shifts
// the entries behind its place, so producers of many words use a bulk
// addition. A list is a value; it is not safe to change it from two threads
// at once. Nothing here throws but std::bad_alloc and the collator's Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text/text_encoding.h"
#include "engine/words/collator.h"

namespace norvane {

// A word with the rank it was met at: of equal words, the lowest rank is
// the one met first.
struct RankedWord {
  std::string_view word;
  std::uint64_t rank;
};

// Words for a bulk addition, read once a slice at a time, from several
// threads at once for disjoint slices. A slice read may be released: the
// source may then give back the memory behind it, and its views end.
class RankedWordSource {
 public:
  virtual ~RankedWordSource() = default;
  virtual std::size_t size() const = 0;
  // No rank is above this.
  virtual std::uint64_t max_rank() const = 0;
  // Writes words begin .. begin + out.size() - 1 to `out`.
  virtual void Read(std::size_t begin, std::span<RankedWord> out) const = 0;
  // Words begin .. end - 1 are read no more.
  virtual void Release(std::size_t begin, std::size_t end) const = 0;
};

class WordList {
 public:
  // A word of the list and its key, as views of the list's bytes: valid
  // until the list next changes.
  struct Entry {
    std::string_view word;  // bytes in the list's encoding
    // The collator's bounded key of `word`: compare entries with Compare,
    // or their keys as bytes only where Collator::IsWholeKey holds.
    std::string_view key;
  };

  class Entries;

  explicit WordList(Encoding encoding, std::shared_ptr<const Collator> collator = Collator::Default());

  Encoding encoding() const { return encoding_; }
  const Collator& collator() const { return *collator_; }
  const std::shared_ptr<const Collator>& shared_collator() const { return collator_; }

  // Adds `word`. Returns false, leaving the list unchanged, when the list
  // holds an equal word already.
  bool Add(std::string_view word);

  // Adds the words in their order, as if by Add one after another; a long
  // list on all usable cores.
  void AddAll(std::vector<std::string> words);

  // Adds the words as if by Add one after another in the order of their
  // ranks, after the words already in the list. The sort keys are computed
  // and sorted on `threads` threads. `words_read`, when given, is called
  // once the words have been read: the caller may then free what they point
  // into, which lowers the peak memory of a big addition.
  void AddRanked(std::span<const RankedWord> words, unsigned threads = 1,
                 const std::function<void()>& words_read = nullptr);
  // The same for the words of `source`, each slice released as soon as its
  // keys are computed, so a big addition need not hold the words and their
  // keys at once.
  void AddRanked(const RankedWordSource& source, unsigned threads = 1,
                 const std::function<void()>& words_read = nullptr);

  // Clears the list, then adds `words`.
  void Assign(std::vector<std::string> words);

  // Deletes every word equal to a word of `other`, whose collator must be
  // this list's, and, in the same pass, every word for which `also` holds,
  // on `threads` threads (`also` is then called from each). Costs
  // O(n log(m / n)) for n words here and m there, so a long list of
  // exclusions is cheap to apply to a short list of words.
  void DeleteWordsOf(const WordList& other, const std::function<bool(const Entry&)>& also = nullptr,
                     unsigned threads = 1);

  Entries entries() const;
  std::vector<std::string> Words() const;

  // Below, equal to or above zero as entry `a` of this list collates before,
  // equal to or after entry `b` of `b_list` (this list when not given), whose
  // collator must be this list's.
  int Compare(const Entry& a, const Entry& b) const { return Compare(a, b, *this); }
  int Compare(const Entry& a, const Entry& b, const WordList& b_list) const {
    return collator_->Compare(Keyed(a), b_list.Keyed(b));
  }

 private:
  // Where an entry's key lies: chunk, offset in it, sizes; its word follows
  // the key. Sizes and offsets fit 32 bits: a chunk starts no word beyond
  // 4 GiB, and no page holds a word or key that long.
  struct Stored {
    std::uint32_t chunk;
    std::uint32_t offset;
    std::uint32_t key_size;
    std::uint32_t word_size;
  };
  class Addition;  // the steps of AddRanked

  std::string_view KeyOf(const Stored& stored) const {
    return std::string_view(chunks_[stored.chunk].data() + stored.offset, stored.key_size);
  }
  std::string_view WordOf(const Stored& stored) const {
    return std::string_view(chunks_[stored.chunk].data() + stored.offset + stored.key_size, stored.word_size);
  }
  Entry EntryOf(const Stored& stored) const { return Entry{WordOf(stored), KeyOf(stored)}; }
  Collator::KeyedWord Keyed(const Entry& entry) const { return {entry.key, entry.word, encoding_}; }
  int Compare(const Stored& a, const Stored& b) const { return Compare(EntryOf(a), EntryOf(b)); }

  void PackIfMostlyDead();

  Encoding encoding_;
  std::shared_ptr<const Collator> collator_;
  std::vector<std::string> chunks_;
  std::vector<Stored> entries_;
};

// The entries in their order, read as WordList::Entry values.
class WordList::Entries {
 public:
  class Iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = Entry;

    Iterator() = default;
    Iterator(const WordList* list, std::size_t index) : list_(list), index_(index) {}
    Entry operator*() const { return list_->EntryOf(list_->entries_[index_]); }
    Entry operator[](difference_type n) const { return *(*this + n); }
    Iterator& operator++() { return ++index_, *this; }
    Iterator operator++(int) { return Iterator(list_, index_++); }
    Iterator& operator--() { return --index_, *this; }
    Iterator operator--(int) { return Iterator(list_, index_--); }
    Iterator& operator+=(difference_type n) { return index_ += n, *this; }
    Iterator& operator-=(difference_type n) { return index_ -= n, *this; }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

   private:
    const WordList* list_ = nullptr;
    std::size_t index_ = 0;
  };

  explicit Entries(const WordList& list) : list_(&list) {}
  std::size_t size() const { return list_->entries_.size(); }
  bool empty() const { return list_->entries_.empty(); }
  Entry operator[](std::size_t i) const { return list_->EntryOf(list_->entries_[i]); }
  Iterator begin() const { return Iterator(list_, 0); }
  Iterator end() const { return Iterator(list_, size()); }

 private:
  const WordList* list_;
};

inline WordList::Entries WordList::entries() const { return Entries(*this); }

}  // namespace norvane
