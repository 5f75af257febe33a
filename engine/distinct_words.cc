#include "engine/distinct_words.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace norvane {
namespace {

// A table starts with room for the distinct words a text of its size
// usually has, at most kMaxInitialSlots: small texts get small tables.
constexpr std::size_t kMinInitialSlots = 16;
constexpr std::size_t kMaxInitialSlots = 1024;
constexpr std::size_t kTextBytesPerInitialSlot = 16;

std::size_t InitialSlots(std::size_t text_size) {
  std::size_t slots = kMinInitialSlots;
  while (slots < kMaxInitialSlots && slots * kTextBytesPerInitialSlot < text_size) slots *= 2;
  return slots;
}
constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
constexpr int kSizeBits = 5;
constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << kSizeBits) - 1;
// Words a batch hashes and fetches ahead at a time: about as many cache
// misses as a core keeps in flight, several times over.
constexpr std::size_t kLookahead = 64;

template <typename T>
T Load(const char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Multiply-xorshift: words are short, and this spreads them well at a
// fraction of the cost of a general string hash.
std::uint64_t MixIn(std::uint64_t hash, std::uint64_t chunk) {
  hash = (hash ^ chunk) * kMultiplier;
  return hash ^ (hash >> 32);
}

std::uint64_t HashOfHead(std::size_t size, const std::uint64_t head[2]) {
  return MixIn(MixIn(size * kMultiplier, head[0]), head[1]);
}

// For a word of n bytes (0 .. 16): the bits of two little-endian 8-byte
// loads that hold its bytes.
struct HeadMask {
  std::uint64_t low, high;
};
constexpr std::array<HeadMask, 17> MakeHeadMasks() {
  std::array<HeadMask, 17> masks{};
  for (std::size_t n = 0; n <= 16; ++n) {
    const auto bytes = [](std::size_t k) { return k >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * k)) - 1; };
    masks[n] = HeadMask{bytes(n), n > 8 ? bytes(n - 8) : 0};
  }
  return masks;
}
constexpr std::array<HeadMask, 17> kHeadMasks = MakeHeadMasks();

// Bytes 0-7 and 8-15 of `word`, zero-padded; in memory, head holds the
// word's bytes in their order. `readable_end` is where the bytes that may be
// read end: with 16 of them after the word's start, two whole loads do.
void LoadHead(std::string_view word, const char* readable_end, std::uint64_t head[2]) {
  const char* p = word.data();
  const std::size_t n = word.size();
  if constexpr (std::endian::native == std::endian::little) {
    if (readable_end - p >= 16) {
      const HeadMask& mask = kHeadMasks[std::min<std::size_t>(n, 16)];
      head[0] = Load<std::uint64_t>(p) & mask.low;
      head[1] = Load<std::uint64_t>(p + 8) & mask.high;
      return;
    }
  }
  head[0] = head[1] = 0;
  std::memcpy(head, p, std::min<std::size_t>(n, 16));
}

// The rest of a long word's hash, after its first 16 bytes: whole 8-byte
// loads, the last one overlapping bytes already mixed in.
std::uint64_t HashOfLong(std::string_view word, const std::uint64_t head[2]) {
  std::uint64_t hash = HashOfHead(word.size(), head);
  const char* p = word.data();
  const std::size_t n = word.size();
  std::size_t pos = 16;
  for (; pos + 8 <= n; pos += 8) hash = MixIn(hash, Load<std::uint64_t>(p + pos));
  if (pos < n) hash = MixIn(hash, Load<std::uint64_t>(p + n - 8));
  return hash;
}

// The part (0 .. parts - 1) of a hash, from its high half: the slot index
// takes the low bits.
unsigned PartOf(std::uint64_t hash, unsigned parts) { return static_cast<unsigned>(((hash >> 32) * parts) >> 32); }

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

template <typename Slot>
DistinctWords::SlotArray<Slot>::SlotArray(std::size_t size) : size_(size) {
  if (size == 0) return;
  const std::size_t bytes = size * sizeof(Slot);
  if (bytes < kHugePage) {
    slots_ = static_cast<Slot*>(std::calloc(size, sizeof(Slot)));
  } else {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    slots_ = static_cast<Slot*>(std::aligned_alloc(kHugePage, rounded));
    if (slots_ != nullptr) {
      madvise(slots_, rounded, MADV_HUGEPAGE);  // a hint: without it the table works as well
      std::memset(static_cast<void*>(slots_), 0, bytes);
    }
  }
  if (slots_ == nullptr) throw std::bad_alloc();
}

template <typename Slot>
DistinctWords::SlotArray<Slot>::~SlotArray() {
  std::free(slots_);
}

template <typename Slot>
DistinctWords::SlotArray<Slot>::SlotArray(SlotArray&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), size_(std::exchange(other.size_, 0)) {}

template <typename Slot>
DistinctWords::SlotArray<Slot>& DistinctWords::SlotArray<Slot>::operator=(SlotArray&& other) noexcept {
  std::swap(slots_, other.slots_);
  std::swap(size_, other.size_);
  return *this;
}

DistinctWords::DistinctWords(std::string_view text)
    : text_(text), short_slots_(InitialSlots(text.size())), short_mask_(short_slots_.size() - 1) {}

DistinctWords::~DistinctWords() = default;

bool DistinctWords::IsInText(std::string_view word) const {
  return word.data() >= text_.data() && word.data() + word.size() <= text_.data() + text_.size();
}

// Inlined into AddBatch's loop: a call per word would cost more than a
// lookup in a table that sits in the cache.
[[gnu::always_inline]] inline void DistinctWords::AddShort(std::string_view word, const std::uint64_t head[2],
                                                           std::uint64_t hash, std::uint64_t rank) {
  const std::size_t mask = short_mask_;
  for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
    ShortSlot& slot = short_slots_[index];
    if (slot.meta == 0) {
      slot = ShortSlot{{head[0], head[1]}, word.size() | rank << kSizeBits};
      if (++short_count_ * 8 > short_slots_.size() * 5) GrowShort();
      return;
    }
    if ((slot.meta & kSizeMask) == word.size() && slot.head[0] == head[0] && slot.head[1] == head[1]) return;
  }
}

void DistinctWords::AddBatch(std::span<const std::string_view> words, std::uint64_t first_rank, unsigned part,
                             unsigned parts) {
  struct Hashed {
    std::uint64_t head[2];
    std::uint64_t hash;
    bool taken;
  };
  Hashed hashed[kLookahead];
  for (std::size_t start = 0; start < words.size(); start += kLookahead) {
    const std::size_t count = std::min(kLookahead, words.size() - start);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view word = words[start + i];
      Hashed& h = hashed[i];
      LoadHead(word, IsInText(word) ? text_.data() + text_.size() : word.data() + word.size(), h.head);
      h.hash = word.size() <= kShortLimit ? HashOfHead(word.size(), h.head) : HashOfLong(word, h.head);
      h.taken = parts <= 1 || PartOf(h.hash, parts) == part;
      if (!h.taken) continue;
      if (word.size() <= kShortLimit) {
        __builtin_prefetch(&short_slots_[h.hash & short_mask_]);
      } else if (!long_slots_.empty()) {
        __builtin_prefetch(&long_slots_[h.hash & (long_slots_.size() - 1)]);
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!hashed[i].taken) continue;
      const std::string_view word = words[start + i];
      const std::uint64_t rank = first_rank + start + i;
      if (word.size() <= kShortLimit) {
        AddShort(word, hashed[i].head, hashed[i].hash, rank);
      } else {
        AddLong(word, hashed[i].hash, rank);
      }
    }
  }
}

void DistinctWords::AddLong(std::string_view word, std::uint64_t hash, std::uint64_t rank) {
  if (long_slots_.empty()) long_slots_ = SlotArray<LongSlot>(kMinInitialSlots);
  const std::size_t mask = long_slots_.size() - 1;
  for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
    LongSlot& slot = long_slots_[index];
    if (slot.data == nullptr) {
      if (!IsInText(word)) word = copies_.emplace_back(word);
      slot = LongSlot{hash, word.data(), word.size(), rank};
      if (++long_count_ * 8 > long_slots_.size() * 5) GrowLong();
      return;
    }
    if (slot.hash == hash && slot.size == word.size() && std::memcmp(slot.data, word.data(), word.size()) == 0) {
      return;
    }
  }
}

void DistinctWords::GrowShort() {
  SlotArray<ShortSlot> old(short_slots_.size() * 2);
  std::swap(old, short_slots_);
  short_mask_ = short_slots_.size() - 1;
  const std::size_t mask = short_mask_;
  for (const ShortSlot& slot : old) {
    if (slot.meta == 0) continue;
    std::size_t index = HashOfHead(slot.meta & kSizeMask, slot.head) & mask;
    while (short_slots_[index].meta != 0) index = (index + 1) & mask;
    short_slots_[index] = slot;
  }
}

void DistinctWords::GrowLong() {
  SlotArray<LongSlot> old(long_slots_.size() * 2);
  std::swap(old, long_slots_);
  const std::size_t mask = long_slots_.size() - 1;
  for (const LongSlot& slot : old) {
    if (slot.data == nullptr) continue;
    std::size_t index = slot.hash & mask;
    while (long_slots_[index].data != nullptr) index = (index + 1) & mask;
    long_slots_[index] = slot;
  }
}

std::vector<RankedWord> DistinctWords::Words() const {
  std::vector<RankedWord> words;
  words.reserve(size());
  for (const ShortSlot& slot : short_slots_) {
    if (slot.meta == 0) continue;
    words.push_back(RankedWord{std::string_view(reinterpret_cast<const char*>(slot.head), slot.meta & kSizeMask),
                               slot.meta >> kSizeBits});
  }
  for (const LongSlot& slot : long_slots_) {
    if (slot.data != nullptr) words.push_back(RankedWord{std::string_view(slot.data, slot.size), slot.rank});
  }
  return words;
}

}  // namespace norvane
