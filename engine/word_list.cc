#include "engine/word_list.h"

#include <algorithm>
#include <stdexcept>

#include "engine/error.h"

namespace norvane {
namespace {

bool KeyLess(const WordList::Entry& a, const WordList::Entry& b) { return a.key < b.key; }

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
  const std::size_t old_count = entries_.size();
  entries_.reserve(old_count + words.size());
  for (std::string& word : words) entries_.push_back(MakeEntry(std::move(word)));
  if (order_ == Order::kUnsorted) return;
  // A stable sort keeps equal words in the order they were met, the words
  // already present first, so unique() keeps the first one met.
  std::stable_sort(entries_.begin() + static_cast<std::ptrdiff_t>(old_count), entries_.end(), KeyLess);
  std::inplace_merge(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(old_count),
                     entries_.end(), KeyLess);
  const auto last = std::unique(entries_.begin(), entries_.end(),
                                [](const Entry& a, const Entry& b) { return a.key == b.key; });
  entries_.erase(last, entries_.end());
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
