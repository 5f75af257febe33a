#include "engine/words/collator.h"

#include <unicode/ucol.h>
#include <unicode/uiter.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <new>

#include "engine/base/error.h"

namespace norvane {
namespace {

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" -> "" (root).
std::string LocaleIdFromPosixName(std::string_view name) {
  const std::size_t end = name.find_first_of(".@");
  name = name.substr(0, end);
  if (name == "C" || name == "POSIX") return "";
  return std::string(name);
}

// A UCharIterator over a word in its page encoding, which decodes it to
// UTF-16 only as far as ICU reads: the first bytes of a long word's key, or
// a comparison that the first characters decide, never decode the rest. The
// units are those AppendUtf16 gives; those decoded are kept, since ICU may
// step back a few.
class DecodingIterator {
 public:
  DecodingIterator(std::string_view bytes, Encoding encoding) : bytes_(bytes), encoding_(encoding) {
    uiter_setString(&iterator_, nullptr, 0);
    iterator_.context = this;
    iterator_.getIndex = GetIndex;
    iterator_.move = Move;
    iterator_.hasNext = HasNext;
    iterator_.hasPrevious = HasPrevious;
    iterator_.current = Current;
    iterator_.next = Next;
    iterator_.previous = Previous;
    iterator_.getState = GetState;
    iterator_.setState = SetState;
  }
  DecodingIterator(const DecodingIterator&) = delete;
  DecodingIterator& operator=(const DecodingIterator&) = delete;

  UCharIterator* get() { return &iterator_; }

 private:
  static DecodingIterator& Of(const UCharIterator* iterator) {
    return *static_cast<DecodingIterator*>(const_cast<void*>(iterator->context));
  }

  // Decodes until unit `index` exists or the word is used up; whether it exists.
  bool Decode(std::size_t index) {
    while (units_.size() <= index && decoded_to_ < bytes_.size()) {
      const DecodedCharacter c = CharacterAt(bytes_, decoded_to_, encoding_);
      decoded_to_ += c.length;
      if (c.code_point < 0x10000) {
        units_.push_back(static_cast<char16_t>(c.code_point));
      } else {
        units_.push_back(static_cast<char16_t>(0xD7C0 + (c.code_point >> 10)));
        units_.push_back(static_cast<char16_t>(0xDC00 | (c.code_point & 0x3FF)));
      }
    }
    return index < units_.size();
  }
  int32_t Length() {
    Decode(SIZE_MAX);
    return static_cast<int32_t>(std::min<std::size_t>(units_.size(), INT32_MAX));
  }

  static int32_t GetIndex(UCharIterator* iterator, UCharIteratorOrigin origin) {
    DecodingIterator& self = Of(iterator);
    if (origin == UITER_LIMIT || origin == UITER_LENGTH) return self.Length();
    return origin == UITER_CURRENT ? self.index_ : 0;
  }
  static int32_t Move(UCharIterator* iterator, int32_t delta, UCharIteratorOrigin origin) {
    DecodingIterator& self = Of(iterator);
    int64_t base = 0;
    if (origin == UITER_CURRENT) base = self.index_;
    if (origin == UITER_LIMIT || origin == UITER_LENGTH) base = self.Length();
    int64_t target = std::max<int64_t>(0, base + delta);
    if (!self.Decode(static_cast<std::size_t>(target))) target = static_cast<int64_t>(self.units_.size());
    self.index_ = static_cast<int32_t>(std::min<int64_t>(target, INT32_MAX));
    return self.index_;
  }
  static UBool HasNext(UCharIterator* iterator) {
    DecodingIterator& self = Of(iterator);
    return self.Decode(self.index_);
  }
  static UBool HasPrevious(UCharIterator* iterator) { return Of(iterator).index_ > 0; }
  static UChar32 Current(UCharIterator* iterator) {
    DecodingIterator& self = Of(iterator);
    return self.Decode(self.index_) ? self.units_[self.index_] : U_SENTINEL;
  }
  static UChar32 Next(UCharIterator* iterator) {
    DecodingIterator& self = Of(iterator);
    return self.Decode(self.index_) ? self.units_[self.index_++] : U_SENTINEL;
  }
  static UChar32 Previous(UCharIterator* iterator) {
    DecodingIterator& self = Of(iterator);
    return self.index_ > 0 ? self.units_[--self.index_] : U_SENTINEL;
  }
  static uint32_t GetState(const UCharIterator* iterator) { return static_cast<uint32_t>(Of(iterator).index_); }
  static void SetState(UCharIterator* iterator, uint32_t state, UErrorCode* status) {
    if (U_FAILURE(*status)) return;
    DecodingIterator& self = Of(iterator);
    if (state > INT32_MAX || (state > 0 && !self.Decode(state - 1))) {
      *status = U_INDEX_OUTOFBOUNDS_ERROR;
      return;
    }
    self.index_ = static_cast<int32_t>(state);
  }

  std::string_view bytes_;
  Encoding encoding_;
  std::size_t decoded_to_ = 0;
  std::u16string units_;
  int32_t index_ = 0;
  UCharIterator iterator_;
};

}  // namespace

// Word -> key, in an open-addressing table of fixed size whose slots are
// filled once and never change again, so the jobs of a site run look keys
// up without a lock, and without writing to memory that other cores read.
// It is kept at most half full; its pages are backed as they are first
// touched, so an unused table costs no memory, and a used one 512 KiB.
class Collator::RememberedKeys {
 public:
  RememberedKeys()
      : slots_(static_cast<std::atomic<const Remembered*>*>(std::calloc(kSlots, sizeof(std::atomic<const Remembered*>)))) {
    static_assert(std::atomic<const Remembered*>::is_always_lock_free);
    if (slots_ == nullptr) throw std::bad_alloc();
  }
  ~RememberedKeys() {
    for (std::size_t i = 0; i < kSlots; ++i) delete[] reinterpret_cast<const char*>(slots_[i].load());
    std::free(slots_);
  }
  RememberedKeys(const RememberedKeys&) = delete;
  RememberedKeys& operator=(const RememberedKeys&) = delete;

  // The key of `word`, appended to `out`; false when it is not remembered.
  bool Append(std::string_view word, Encoding encoding, std::string& out) const {
    const std::uint64_t hash = HashOf(word, encoding);
    for (std::size_t i = hash & kMask;; i = (i + 1) & kMask) {
      const Remembered* entry = slots_[i].load(std::memory_order_acquire);
      if (entry == nullptr) return false;
      if (entry->Is(hash, word)) {
        out += entry->key();
        return true;
      }
    }
  }

  void Remember(std::string_view word, Encoding encoding, std::string_view key) {
    if (count_.fetch_add(1, std::memory_order_relaxed) >= kSlots / 2) return;
    const std::uint64_t hash = HashOf(word, encoding);
    char* bytes = new char[sizeof(Remembered) + word.size() + key.size()];
    auto* entry = new (bytes) Remembered{hash, static_cast<std::uint32_t>(word.size()), static_cast<std::uint32_t>(key.size())};
    std::memcpy(bytes + sizeof(Remembered), word.data(), word.size());
    std::memcpy(bytes + sizeof(Remembered) + word.size(), key.data(), key.size());
    for (std::size_t i = hash & kMask;; i = (i + 1) & kMask) {
      const Remembered* seen = nullptr;
      if (slots_[i].compare_exchange_strong(seen, entry, std::memory_order_release, std::memory_order_acquire)) return;
      if (seen->Is(hash, word)) break;  // another job was first
    }
    delete[] bytes;
  }

 private:
  // Followed by the word's bytes, then the key's.
  struct Remembered {
    std::uint64_t hash;
    std::uint32_t word_size;
    std::uint32_t key_size;

    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
    std::string_view key() const { return std::string_view(bytes() + word_size, key_size); }
    bool Is(std::uint64_t h, std::string_view word) const {
      return hash == h && std::string_view(bytes(), word_size) == word;
    }
  };
  static constexpr std::size_t kSlots = std::size_t{1} << 16;
  static constexpr std::size_t kMask = kSlots - 1;

  static std::uint64_t HashOf(std::string_view word, Encoding encoding) {
    return std::hash<std::string_view>{}(word) ^ (encoding == Encoding::kUtf8 ? 0x9E3779B97F4A7C15ull : 0);
  }

  std::atomic<const Remembered*>* const slots_;
  std::atomic<std::size_t> count_{0};
};

Collator::Collator(UCollator* collator) : collator_(collator), remembered_(std::make_unique<RememberedKeys>()) {}

Collator::~Collator() { ucol_close(collator_); }

void Collator::AppendRememberedKey(std::string_view bytes, Encoding encoding, std::string& out) const {
  if (bytes.size() > kRememberedWordBytes) {
    AppendBoundedKey(bytes, encoding, out);
    return;
  }
  if (remembered_->Append(bytes, encoding, out)) return;
  const std::size_t from = out.size();
  AppendBoundedKey(bytes, encoding, out);
  remembered_->Remember(bytes, encoding, std::string_view(out).substr(from));
}

std::shared_ptr<const Collator> Collator::ForLocale(const std::string& locale_id) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(locale_id.c_str(), &status);
  if (U_FAILURE(status)) {
    throw Error(std::string("Sortierung für das Gebietsschema \"") + locale_id +
                "\" nicht verfügbar: " + u_errorName(status));
  }
  ucol_setStrength(collator, UCOL_SECONDARY);
  return std::shared_ptr<const Collator>(new Collator(collator));
}

std::string Collator::LocaleFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return LocaleIdFromPosixName(value);
  }
  return "";
}

std::shared_ptr<const Collator> Collator::Default() {
  static const std::shared_ptr<const Collator> collator = ForLocale(LocaleFromEnvironment());
  return collator;
}

std::string Collator::SortKey(std::string_view bytes, Encoding encoding) const {
  std::string key;
  AppendSortKey(bytes, encoding, key);
  return key;
}

void Collator::AppendSortKey(std::string_view bytes, Encoding encoding, std::string& out) const {
  // Both buffers are reused across calls, so a key costs no allocation of
  // its own; those that a long word made big are given back after it. The
  // key's buffer is sized for it first (a key takes a few bytes for each
  // UTF-16 unit), and left unfilled: a key that does not fit makes ICU
  // collate the whole word once more.
  constexpr std::size_t kKeyBytesPerUnit = 3;
  constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
  thread_local std::u16string utf16;
  thread_local std::unique_ptr<uint8_t[]> key;
  thread_local std::size_t key_size = 0;
  utf16.clear();
  AppendUtf16(bytes, encoding, utf16);
  std::size_t wanted = kKeyBytesPerUnit * utf16.size() + 16;
  for (;;) {
    if (key_size < wanted) {
      key.reset();  // before the new one: the two are never held together
      key.reset(new uint8_t[wanted]);
      key_size = wanted;
    }
    const int32_t needed =
        ucol_getSortKey(collator_, reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                        key.get(), static_cast<int32_t>(std::min<std::size_t>(key_size, INT32_MAX)));
    if (static_cast<std::size_t>(needed) <= key_size) {
      out.append(reinterpret_cast<const char*>(key.get()), needed);
      break;
    }
    wanted = static_cast<std::size_t>(needed);
  }
  if (key_size > kKeptBytes) {
    key.reset();
    key_size = 0;
  }
  if (utf16.capacity() * sizeof(char16_t) > kKeptBytes) utf16 = {};
}

void Collator::AppendKeyPrefix(std::string_view bytes, Encoding encoding, std::string& out) const {
  // The key's parts come without the zero byte that ends a whole key: a key
  // that stops short of the bytes asked for is whole, and gets it.
  DecodingIterator word(bytes, encoding);
  uint32_t state[2] = {0, 0};
  uint8_t part[kKeyPrefixBytes];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t size = ucol_nextSortKeyPart(collator_, word.get(), state, part, kKeyPrefixBytes, &status);
  if (U_FAILURE(status)) {
    AppendSortKey(bytes, encoding, out);
    return;
  }
  out.append(reinterpret_cast<const char*>(part), static_cast<std::size_t>(size));
  if (static_cast<std::size_t>(size) < kKeyPrefixBytes) out.push_back('\0');
}

int Collator::Compare(std::string_view a, Encoding a_encoding, std::string_view b, Encoding b_encoding) const {
  DecodingIterator first(a, a_encoding);
  DecodingIterator second(b, b_encoding);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult order = ucol_strcollIter(collator_, first.get(), second.get(), &status);
  if (U_FAILURE(status)) return SortKey(a, a_encoding).compare(SortKey(b, b_encoding));
  return order;
}

}  // namespace norvane
