// An ordered list of words compared by a Collator.
//
// Sorted mode keeps the words in collation order and ignores a word equal to
// one already present: the word met first stays, written as it was met.
// Unsorted mode appends every word, duplicates included. Every word carries
// its sort key, computed once when the word is added, so finding and
// comparing never decodes again.
//
// Bulk additions (AddAll, Assign) cost O(n log n); a single sorted Add shifts
// the words behind its place, so producers of many words use AddAll. A list
// is a value; it is not safe to change it from two threads at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/collator.h"
#include "engine/text_encoding.h"

namespace norvane {

class WordList {
 public:
  enum class Order { kSorted, kUnsorted };

  struct Entry {
    std::string word;  // bytes in the list's encoding
    std::string key;   // the collator's sort key of `word`
  };

  WordList(Order order, Encoding encoding,
           std::shared_ptr<const Collator> collator = Collator::Default());

  Order order() const { return order_; }
  Encoding encoding() const { return encoding_; }
  const Collator& collator() const { return *collator_; }
  const std::shared_ptr<const Collator>& shared_collator() const { return collator_; }

  // Adds `word`. Returns false, leaving the list unchanged, when the list is
  // sorted and holds an equal word already.
  bool Add(std::string word);

  // Adds the words in their order, as if by Add one after another.
  void AddAll(std::vector<std::string> words);

  // Clears the list, then adds `words`: the list's own mode applies.
  void Assign(std::vector<std::string> words);

  void Clear() { entries_.clear(); }

  // The index of a word equal to `word` (bytes in the list's encoding), or -1.
  int IndexOf(std::string_view word) const;
  // The index of a word whose sort key is `key`, or -1.
  int IndexOfKey(std::string_view key) const;

  void Delete(int index);
  // Deletes every entry for which `pred` holds, keeping the others' order.
  void DeleteIf(const std::function<bool(const Entry&)>& pred);

  int Count() const { return static_cast<int>(entries_.size()); }
  // Throws ListIndexOutOfRange for an index outside 0 .. Count() - 1.
  const std::string& operator[](int index) const;
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::string> Words() const;

 private:
  Entry MakeEntry(std::string word) const;

  Order order_;
  Encoding encoding_;
  std::shared_ptr<const Collator> collator_;
  std::vector<Entry> entries_;
};

}  // namespace norvane
