#include "engine/words/distinct_words.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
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

// The two halves are multiplied side by side rather than one after the
// other; the size goes into the top byte of the second half, which a short
// word fills only when it is 16 bytes long.
std::uint64_t HashOfHead(std::size_t size, const std::uint64_t head[2]) {
  constexpr std::uint64_t kSecondMultiplier = 0xC2B2AE3D27D4EB4Full;
  const std::uint64_t hash = head[0] * kMultiplier ^ (head[1] ^ std::uint64_t{size} << 56) * kSecondMultiplier;
  return hash ^ (hash >> 29);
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

// A table of up to 16Ki slots (384 KiB, within a core's own cache) is kept
// at most a quarter full, so nearly every lookup is settled by its first
// slot; a bigger one, whose lookups miss that cache anyway, up to five
// eighths full, to save memory.
constexpr std::size_t kSmallTableSlots = std::size_t{1} << 14;

bool IsTooFull(std::size_t used, std::size_t slots) {
  return slots <= kSmallTableSlots ? used * 4 > slots : used * 8 > slots * 5;
}

// The part (0 .. parts - 1) of a hash, from its high half: the slot index
// takes the low bits.
unsigned PartOfHash(std::uint64_t hash, unsigned parts) { return static_cast<unsigned>(((hash >> 32) * parts) >> 32); }

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Slot arrays from this size on are mapped on their own (see SlotArray),
// except those for a text below kSmallText: such small pages are what a
// site is made of, scanned by many jobs at once, and every map and unmap
// takes the process's memory lock and flushes the TLB of every core it
// runs on, which halved the speed of a site run.
constexpr std::size_t kMappedSlotBytes = std::size_t{64} << 10;
constexpr std::size_t kSmallText = std::size_t{256} << 10;

// The pages of bytes begin_byte .. end_byte - 1 at `data`: those that lie
// wholly inside when `inner`, else those that hold any of them.
struct PageRange {
  char* first;
  char* last;
};
PageRange PagesOf(void* data, std::size_t begin_byte, std::size_t end_byte, bool inner) {
  const auto base = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = base + begin_byte;
  std::uintptr_t last = base + end_byte;
  if (inner) {
    first = (first + kPage - 1) / kPage * kPage;
    last = last / kPage * kPage;
  } else {
    first = first / kPage * kPage;
    last = (last + kPage - 1) / kPage * kPage;
  }
  if (last < first) last = first;
  return PageRange{reinterpret_cast<char*>(first), reinterpret_cast<char*>(last)};
}

}  // namespace

template <typename Slot>
DistinctWords::SlotArray<Slot>::SlotArray(std::size_t size, std::size_t map_from, Fill fill) : size_(size) {
  if (size == 0) return;
  // Fresh memory is zero, but a page first read maps the shared zero page,
  // and the write that follows then copies it and makes every core the
  // process runs on flush its TLB: the slots are written before they are
  // read, by memset or by the kernel filling the pages for writing.
  const std::size_t bytes = size * sizeof(Slot);
  if (bytes < map_from) {
    slots_ = static_cast<Slot*>(std::malloc(bytes));
    if (slots_ == nullptr) throw std::bad_alloc();
    // Keeps the compiler from folding malloc and memset into calloc, which
    // leaves fresh pages unwritten.
    asm volatile("" : : "r"(slots_) : "memory");
    std::memset(static_cast<void*>(slots_), 0, bytes);
    return;
  }
  // A bigger table is mapped on its own, so the memory goes back to the
  // system when the table grows or ends (a thread's malloc would keep it
  // for that thread alone); from 2 MiB on it starts on a huge page boundary
  // and asks for huge pages. Its size is rounded to whole small pages only:
  // the tables of a scan on all cores are a few MiB each, and rounding each
  // to huge pages would fill up to 2 MiB more of every one.
  const std::size_t alignment = bytes >= kHugePage ? kHugePage : kPage;
  mapped_ = (bytes + kPage - 1) / kPage * kPage;
  void* mapping = mmap(nullptr, mapped_ + alignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  char* const start = static_cast<char*>(mapping);
  char* const aligned = start + (alignment - reinterpret_cast<std::uintptr_t>(start) % alignment) % alignment;
  if (aligned != start) munmap(start, aligned - start);
  if (const std::size_t after = alignment - (aligned - start); after > 0) munmap(aligned + mapped_, after);
  if (alignment == kHugePage) madvise(aligned, mapped_, MADV_HUGEPAGE);  // a hint only
  slots_ = reinterpret_cast<Slot*>(aligned);
  if (fill == Fill::kNow) FillForWriting(0, size_);
}

template <typename Slot>
template <typename Act>
void DistinctWords::SlotArray<Slot>::ForMappedPages(std::size_t begin, std::size_t end, bool inner, Act act) {
  if (mapped_ == 0) return;
  end = std::min(end, size_);
  if (begin >= end) return;
  const PageRange pages = PagesOf(slots_, begin * sizeof(Slot), end * sizeof(Slot), inner);
  if (pages.last > pages.first) act(pages.first, static_cast<std::size_t>(pages.last - pages.first));
}

template <typename Slot>
void DistinctWords::SlotArray<Slot>::FillForWriting(std::size_t begin, std::size_t end) {
  ForMappedPages(begin, end, /*inner=*/false, [](char* first, std::size_t bytes) {
    bool filled = false;
#ifdef MADV_POPULATE_WRITE
    filled = madvise(first, bytes, MADV_POPULATE_WRITE) == 0;
#endif
    if (!filled) std::memset(first, 0, bytes);
  });
}

template <typename Slot>
void DistinctWords::SlotArray<Slot>::Release(std::size_t begin, std::size_t end) {
  ForMappedPages(begin, end, /*inner=*/true,
                 [](char* first, std::size_t bytes) { madvise(first, bytes, MADV_DONTNEED); });
}

template <typename Slot>
DistinctWords::SlotArray<Slot>::~SlotArray() {
  if (mapped_ > 0) {
    munmap(slots_, mapped_);
  } else {
    std::free(slots_);
  }
}

template <typename Slot>
DistinctWords::SlotArray<Slot>::SlotArray(SlotArray&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

template <typename Slot>
DistinctWords::SlotArray<Slot>& DistinctWords::SlotArray<Slot>::operator=(SlotArray&& other) noexcept {
  std::swap(slots_, other.slots_);
  std::swap(size_, other.size_);
  std::swap(mapped_, other.mapped_);
  return *this;
}

template <typename Slot>
void DistinctWords::SlotArray<Slot>::ShrinkTo(std::size_t size) {
  size_ = std::min(size_, size);
  if (mapped_ == 0) return;
  const std::size_t kept = (size_ * sizeof(Slot) + kPage - 1) / kPage * kPage;
  if (kept < mapped_) munmap(reinterpret_cast<char*>(slots_) + kept, mapped_ - kept);
  mapped_ = kept;
  if (mapped_ == 0) slots_ = nullptr;
}

DistinctWords::DistinctWords(std::string_view text)
    : text_(text), short_slots_(InitialSlots(text.size()), MapFrom()), short_mask_(short_slots_.size() - 1) {}

std::size_t DistinctWords::MapFrom() const {
  return text_.size() < kSmallText ? std::numeric_limits<std::size_t>::max() : kMappedSlotBytes;
}

DistinctWords::~DistinctWords() = default;

bool DistinctWords::IsInText(std::string_view word) const {
  return word.data() >= text_.data() && word.data() + word.size() <= text_.data() + text_.size();
}

// Inlined into AddBatch's loop: a call per word would cost more than a
// lookup in a table that sits in the cache.
[[gnu::always_inline]] inline void DistinctWords::AddShort(std::size_t size, const std::uint64_t head[2],
                                                           std::uint64_t hash, std::uint64_t rank) {
  const std::size_t mask = short_mask_;
  for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
    ShortSlot& slot = short_slots_[index];
    if (slot.meta == 0) {
      slot = ShortSlot{{head[0], head[1]}, size | rank << kSizeBits};
      if (IsTooFull(++short_count_, short_slots_.size())) GrowShort();
      return;
    }
    if ((slot.meta & kSizeMask) == size && slot.head[0] == head[0] && slot.head[1] == head[1]) {
      if (rank < slot.meta >> kSizeBits) slot.meta = size | rank << kSizeBits;
      return;
    }
  }
}

// Inlined into the loops that hash many words, and writing straight into
// its result: a word built elsewhere and copied would be read back 16 bytes
// at a time right after being written 8 at a time, and such a load waits
// for the stores to reach the cache.
[[gnu::always_inline]] inline void DistinctWords::HashInto(const RankedWord& word, std::string_view text,
                                                           HashedWord& hashed) {
  hashed.word = word;
  const std::string_view bytes = word.word;
  const bool in_text = bytes.data() >= text.data() && bytes.data() + bytes.size() <= text.data() + text.size();
  LoadHead(bytes, in_text ? text.data() + text.size() : bytes.data() + bytes.size(), hashed.head);
  hashed.hash = bytes.size() <= kShortLimit ? HashOfHead(bytes.size(), hashed.head) : HashOfLong(bytes, hashed.head);
}

DistinctWords::HashedWord DistinctWords::Hash(const RankedWord& word, std::string_view text) {
  HashedWord hashed;
  HashInto(word, text, hashed);
  return hashed;
}

void DistinctWords::HashBatch(std::span<const RankedWord> words, std::string_view text, HashedWord* out) {
  for (const RankedWord& word : words) HashInto(word, text, *out++);
}

unsigned DistinctWords::PartOf(const HashedWord& word, unsigned parts) { return PartOfHash(word.hash, parts); }

void DistinctWords::Pack() {
  std::size_t used = 0;
  for (std::size_t i = 0; i < short_slots_.size(); ++i) {
    if (short_slots_[i].meta != 0) short_slots_[used++] = short_slots_[i];
  }
  short_slots_.ShrinkTo(used);
  used = 0;
  for (std::size_t i = 0; i < long_slots_.size(); ++i) {
    if (long_slots_[i].data != nullptr) long_slots_[used++] = long_slots_[i];
  }
  long_slots_.ShrinkTo(used);
  packed_ = true;
}

void DistinctWords::ReadWords(std::size_t begin, std::span<RankedWord> out) const {
  assert(packed_ && begin + out.size() <= size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t index = begin + i;
    if (index < short_count_) {
      const ShortSlot& slot = short_slots_[index];
      out[i] = RankedWord{std::string_view(reinterpret_cast<const char*>(slot.head), slot.meta & kSizeMask),
                          slot.meta >> kSizeBits};
    } else {
      const LongSlot& slot = long_slots_[index - short_count_];
      out[i] = RankedWord{std::string_view(slot.data, slot.size), slot.rank};
    }
  }
}

void DistinctWords::ReleaseWords(std::size_t begin, std::size_t end) {
  assert(packed_);
  short_slots_.Release(begin, std::min(end, short_count_));
}

void DistinctWords::AddBatch(std::span<const RankedWord> words) {
  HashedWord hashed[kLookahead];
  for (std::size_t start = 0; start < words.size(); start += kLookahead) {
    const std::size_t count = std::min(kLookahead, words.size() - start);
    // A table within a core's own cache gains nothing from fetching ahead:
    // its words are looked up as they are hashed, without the round trip
    // through `hashed`.
    if (short_slots_.size() <= kSmallTableSlots) {
      for (std::size_t i = start; i < start + count; ++i) {
        HashedWord word;
        HashInto(words[i], text_, word);
        if (word.word.word.size() <= kShortLimit) {
          AddShort(word.word.word.size(), word.head, word.hash, word.word.rank);
        } else {
          AddLong(word.word.word, word.hash, word.word.rank);
        }
      }
      continue;
    }
    HashBatch(words.subspan(start, count), text_, hashed);
    AddHashed(std::span<const HashedWord>(hashed, count));
  }
}

void DistinctWords::AddHashed(std::span<const HashedWord> words) {
  assert(!packed_);
  for (std::size_t start = 0; start < words.size(); start += kLookahead) {
    const std::size_t count = std::min(kLookahead, words.size() - start);
    for (std::size_t i = start; i < start + count; ++i) {
      if (words[i].word.word.size() <= kShortLimit) {
        __builtin_prefetch(&short_slots_[words[i].hash & short_mask_]);
      } else if (!long_slots_.empty()) {
        __builtin_prefetch(&long_slots_[words[i].hash & (long_slots_.size() - 1)]);
      }
    }
    for (std::size_t i = start; i < start + count; ++i) {
      const HashedWord& word = words[i];
      if (word.word.word.size() <= kShortLimit) {
        AddShort(word.word.word.size(), word.head, word.hash, word.word.rank);
      } else {
        AddLong(word.word.word, word.hash, word.word.rank);
      }
    }
  }
}

void DistinctWords::AddLong(std::string_view word, std::uint64_t hash, std::uint64_t rank) {
  if (long_slots_.empty()) long_slots_ = SlotArray<LongSlot>(kMinInitialSlots, MapFrom());
  const std::size_t mask = long_slots_.size() - 1;
  for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
    LongSlot& slot = long_slots_[index];
    if (slot.data == nullptr) {
      if (!IsInText(word)) word = copies_.emplace_back(word);
      slot = LongSlot{hash, word.data(), word.size(), rank};
      if (IsTooFull(++long_count_, long_slots_.size())) GrowLong();
      return;
    }
    if (slot.hash == hash && slot.size == word.size() && std::memcmp(slot.data, word.data(), word.size()) == 0) {
      slot.rank = std::min(slot.rank, rank);
      return;
    }
  }
}

// A slot at index i of the old table goes to i or to i plus the old size
// in the new one, give or take the few slots a probe runs on. So the old
// slots are read front to back a step at a time, the two stretches of the
// new table they go to are filled just before, and the old pages are given
// back just after: the new table fills as the old one empties, and the two
// are never held at full size together. The steps are small enough for
// the tables of a scan on all cores, a few MiB each, which may all grow at
// the same moment.
void DistinctWords::GrowShort() {
  constexpr std::size_t kStepSlots = (std::size_t{256} << 10) / sizeof(ShortSlot);
  const std::size_t old_size = short_slots_.size();
  SlotArray<ShortSlot> old(old_size * 2, MapFrom(), SlotArray<ShortSlot>::Fill::kOnDemand);
  std::swap(old, short_slots_);
  short_mask_ = short_slots_.size() - 1;
  const std::size_t mask = short_mask_;
  for (std::size_t step = 0; step < old_size; step += kStepSlots) {
    const std::size_t step_end = std::min(old_size, step + kStepSlots);
    short_slots_.FillForWriting(step, step_end);
    short_slots_.FillForWriting(old_size + step, old_size + step_end);
    for (std::size_t i = step; i < step_end; ++i) {
      const ShortSlot& slot = old[i];
      if (slot.meta == 0) continue;
      std::size_t index = HashOfHead(slot.meta & kSizeMask, slot.head) & mask;
      while (short_slots_[index].meta != 0) index = (index + 1) & mask;
      short_slots_[index] = slot;
    }
    old.Release(step, step_end);
  }
}

void DistinctWords::GrowLong() {
  SlotArray<LongSlot> old(long_slots_.size() * 2, MapFrom());
  std::swap(old, long_slots_);
  const std::size_t mask = long_slots_.size() - 1;
  for (const LongSlot& slot : old) {
    if (slot.data == nullptr) continue;
    std::size_t index = slot.hash & mask;
    while (long_slots_[index].data != nullptr) index = (index + 1) & mask;
    long_slots_[index] = slot;
  }
}

void DistinctWords::WriteWords(std::span<RankedWord> out) const {
  RankedWord* next = out.data();
  for (const ShortSlot& slot : short_slots_) {
    if (slot.meta == 0) continue;
    *next++ = RankedWord{std::string_view(reinterpret_cast<const char*>(slot.head), slot.meta & kSizeMask),
                         slot.meta >> kSizeBits};
  }
  for (const LongSlot& slot : long_slots_) {
    if (slot.data != nullptr) *next++ = RankedWord{std::string_view(slot.data, slot.size), slot.rank};
  }
}

}  // namespace norvane
