// A sorted list of words compared by a Collator.
//
// The list keeps its words in collation order and ignores a word equal to
// one already present: the word met first stays, written as it was met.
// Every word carries its sort key, computed once when the word is added, so
// comparing never decodes again.
//
// Bulk additions (AddAll, AddRanked) cost O(n log n); a single Add shifts
// the words behind its place, so producers of many words use a bulk
// addition. A list is a value; it is not safe to change it from two threads
// at once. Nothing here throws but std::bad_alloc and the collator's Error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/collator.h"
#include "engine/text_encoding.h"

namespace norvane {

// A word with the rank it was met at: of equal words, the lowest rank is
// the one met first.
struct RankedWord {
  std::string_view word;
  std::uint64_t rank;
};

class WordList {
 public:
  // Every list is sorted; the constructor's first argument names that.
  enum class Order { kSorted };

  struct Entry {
    std::string word;  // bytes in the list's encoding
    std::string key;   // the collator's sort key of `word`
  };

  WordList(Order order, Encoding encoding,
           std::shared_ptr<const Collator> collator = Collator::Default());

  Encoding encoding() const { return encoding_; }
  const Collator& collator() const { return *collator_; }
  const std::shared_ptr<const Collator>& shared_collator() const { return collator_; }

  // Adds `word`. Returns false, leaving the list unchanged, when the list
  // holds an equal word already.
  bool Add(std::string word);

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

  // Clears the list, then adds `words`.
  void Assign(std::vector<std::string> words);

  // Deletes every word equal to a word of `other`, whose collator must be
  // this list's, and, in the same pass, every word for which `also` holds.
  // Costs O(n log(m / n)) for n words here and m there, so a long list of
  // exclusions is cheap to apply to a short list of words.
  void DeleteWordsOf(const WordList& other, const std::function<bool(const Entry&)>& also = nullptr);

  // Deletes every entry for which `pred` holds, keeping the others' order.
  void DeleteIf(const std::function<bool(const Entry&)>& pred);

  int Count() const { return static_cast<int>(entries_.size()); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::string> Words() const;

 private:
  Encoding encoding_;
  std::shared_ptr<const Collator> collator_;
  std::vector<Entry> entries_;
};

}  // namespace norvane
