#include "engine/word_list.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "engine/error.h"

namespace norvane {
namespace {

bool KeyLess(const WordList::Entry& a, const WordList::Entry& b) { return a.key < b.key; }

// The first eight bytes of a sort key, big-endian, zero-padded: comparing
// these numbers orders keys like comparing the keys, except for ties.
std::uint64_t KeyPrefix(const std::string& key) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix <<= 8;
    if (i < key.size()) prefix |= static_cast<unsigned char>(key[i]);
  }
  return prefix;
}

// Moves entries[order[i]] to place i, for every i, following the cycles of
// the permutation so no second array of entries is needed.
void Permute(std::vector<WordList::Entry>& entries, std::vector<std::uint32_t>& order) {
  for (std::uint32_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    WordList::Entry held = std::move(entries[start]);
    std::uint32_t place = start;
    while (order[place] != start) {
      const std::uint32_t from = order[place];
      entries[place] = std::move(entries[from]);
      order[place] = place;
      place = from;
    }
    entries[place] = std::move(held);
    order[place] = place;
  }
}

// Sorts by key; of entries with equal keys only the earliest stays. The sort
// runs on (key prefix, position) pairs, which are small to move and settle
// most comparisons without touching the keys; the position breaks ties, so
// the earliest of equal keys comes first.
void SortDroppingDuplicates(std::vector<WordList::Entry>& entries) {
  struct Item {
    std::uint64_t prefix;
    std::uint32_t position;
  };
  std::vector<Item> items(entries.size());
  for (std::uint32_t i = 0; i < items.size(); ++i) items[i] = Item{KeyPrefix(entries[i].key), i};
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int order = entries[a.position].key.compare(entries[b.position].key);
    return order != 0 ? order < 0 : a.position < b.position;
  });
  std::vector<std::uint32_t> order(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order[i] = items[i].position;
  items = {};
  Permute(entries, order);
  const auto last = std::unique(entries.begin(), entries.end(),
                                [](const WordList::Entry& a, const WordList::Entry& b) { return a.key == b.key; });
  entries.erase(last, entries.end());
}

}  // namespace

WordList::WordList(Order order, Encoding encoding, std::shared_ptr<const Collator> collator)
    : order_(order), encoding_(encoding), collator_(std::move(collator)) {}

WordList::Entry WordList::MakeEntry(std::string word) const {
  std::string key = collator_->SortKey(word, encoding_);
  return Entry{std::move(word), std::move(key)};
}

bool WordList::Add(std::string word) {
  Entry entry = MakeEntry(std::move(word));
  if (order_ == Order::kUnsorted) {
    entries_.push_back(std::move(entry));
    return true;
  }
  const auto place = std::lower_bound(entries_.begin(), entries_.end(), entry, KeyLess);
  if (place != entries_.end() && place->key == entry.key) return false;
  entries_.insert(place, std::move(entry));
  return true;
}

void WordList::AddAll(std::vector<std::string> words) {
  entries_.reserve(entries_.size() + words.size());
  for (std::string& word : words) entries_.push_back(MakeEntry(std::move(word)));
  words = {};  // the moved-from strings, freed before sorting needs memory
  if (order_ == Order::kSorted) SortDroppingDuplicates(entries_);
}

void WordList::Assign(std::vector<std::string> words) {
  entries_.clear();
  AddAll(std::move(words));
}

int WordList::IndexOf(std::string_view word) const {
  return IndexOfKey(collator_->SortKey(word, encoding_));
}

int WordList::IndexOfKey(std::string_view key) const {
  if (order_ == Order::kSorted) {
    const auto place = std::lower_bound(entries_.begin(), entries_.end(), key,
                                        [](const Entry& e, std::string_view k) { return e.key < k; });
    if (place != entries_.end() && place->key == key) return static_cast<int>(place - entries_.begin());
    return -1;
  }
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  return found == entries_.end() ? -1 : static_cast<int>(found - entries_.begin());
}

void WordList::Delete(int index) {
  if (index < 0 || index >= Count()) throw ListIndexOutOfRange(index);
  entries_.erase(entries_.begin() + index);
}

const std::string& WordList::operator[](int index) const {
  if (index < 0 || index >= Count()) throw ListIndexOutOfRange(index);
  return entries_[index].word;
}

void WordList::DeleteIf(const std::function<bool(const Entry&)>& pred) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), pred), entries_.end());
}

std::vector<std::string> WordList::Words() const {
  std::vector<std::string> words;
  words.reserve(entries_.size());
  for (const Entry& entry : entries_) words.push_back(entry.word);
  return words;
}

}  // namespace norvane
