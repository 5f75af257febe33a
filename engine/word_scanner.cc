#include "engine/word_scanner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/error.h"
#include "engine/file_io.h"

namespace norvane {
namespace {

constexpr int kEndMark = -1;
constexpr char kEndOfText = 26;  // Ctrl-Z: the text input stops before it
constexpr std::string_view kQuot = "&quot;";

// Declared so that each hot loop's test is on two neighbouring classes.
enum class ByteClass : unsigned char { kWordEnd, kWordByte, kStartLetter, kTagOpen, kTagClose };

constexpr std::array<ByteClass, 256> MakeByteClasses() {
  std::array<ByteClass, 256> classes{};
  for (auto& c : classes) c = ByteClass::kWordByte;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = ByteClass::kStartLetter;
  for (unsigned char c : {'\n', '\r', ' ', '!', '"', '(', ')', ',', '.', ':', '?', '[', ']'}) {
    classes[c] = ByteClass::kWordEnd;
  }
  classes['<'] = ByteClass::kTagOpen;
  classes['>'] = ByteClass::kTagClose;
  return classes;
}
constexpr std::array<ByteClass, 256> kByteClass = MakeByteClasses();

ByteClass ClassOf(int c) { return kByteClass[static_cast<unsigned char>(c)]; }

// Sequential character input over the page's text, yielding kEndMark once
// the text is used up.
class TextReader {
 public:
  explicit TextReader(std::string_view text)
      : next_(reinterpret_cast<const unsigned char*>(text.data())), end_(next_ + text.size()) {}

  bool HasMore() const { return next_ < end_; }
  int Read() { return next_ < end_ ? *next_++ : kEndMark; }

  // Where the character last read stands in the text.
  const char* LastRead() const { return reinterpret_cast<const char*>(next_ - 1); }

  // After a ">" read the next character (a stray ">" is passed over); after
  // a "<" read up to and including the tag's ">" (or to the end). Returns the
  // character the scan continues with.
  int PassOverMarkup(int c) {
    if (c == '>') c = Read();
    if (c == '<') {
      // Tags are short: a plain loop beats a library call here.
      while (next_ < end_ && *next_ != '>') ++next_;
      if (next_ == end_) return kEndMark;
      ++next_;
      return '>';
    }
    return c;
  }

  // Passes over the characters that would each end a scan pass at once,
  // with no effect: everything but a starting letter, "<" and ">".
  void SkipToPassStart() {
    while (next_ < end_ && EndsPassAtOnce(*next_)) ++next_;
  }

  // Passes over the longest run of plain word bytes (no "<", ">" or word
  // end) that follows, and returns where it ends.
  const char* SkipPlainRun() {
    while (next_ < end_ && IsPlainWordByte(*next_)) ++next_;
    return reinterpret_cast<const char*>(next_);
  }

  // Appends that run to `word` and returns the first character after it.
  int AppendPlainRun(std::string& word) {
    const char* start = reinterpret_cast<const char*>(next_);
    word.append(start, SkipPlainRun());
    return Read();
  }

 private:
  static bool EndsPassAtOnce(unsigned char c) {
    const ByteClass cls = kByteClass[c];
    return cls == ByteClass::kWordEnd || cls == ByteClass::kWordByte;
  }
  static bool IsPlainWordByte(unsigned char c) {
    const ByteClass cls = kByteClass[c];
    return cls == ByteClass::kWordByte || cls == ByteClass::kStartLetter;
  }

  const unsigned char* next_;
  const unsigned char* end_;
};

// Collects the word whose starting letter was just read, up to a
// word-ending character (consumed) or the end of the text. A tag inside the
// word is passed over, its closing ">" becomes part of the word (and is cut
// off by CleanWord). Most words are one plain run and are returned as that
// slice of the text; the others are built in `buffer`.
std::string_view CollectWord(TextReader& reader, std::string& buffer) {
  const char* start = reader.LastRead();
  const char* run_end = reader.SkipPlainRun();
  int c = reader.Read();
  if (c == kEndMark || ClassOf(c) == ByteClass::kWordEnd) return std::string_view(start, run_end - start);
  buffer.assign(start, run_end);
  c = reader.PassOverMarkup(c);
  while (c != kEndMark && ClassOf(c) != ByteClass::kWordEnd) {
    buffer.push_back(static_cast<char>(c));
    c = reader.PassOverMarkup(reader.AppendPlainRun(buffer));
  }
  return buffer;
}

// Removes every "&quot;", as repeated removal of the first occurrence would:
// the entity cannot overlap itself, so removing each one as soon as it is
// complete gives the same text, in one pass.
void RemoveQuotEntities(std::string& word) {
  std::size_t kept = 0;
  for (char c : word) {
    word[kept++] = c;
    if (std::string_view(word.data(), kept).ends_with(kQuot)) kept -= kQuot.size();
  }
  word.resize(kept);
}

// The three cleaning steps, in their order. The first character is a capital
// letter and survives all of them. A word that loses an entity is rebuilt in
// `buffer` (which may already hold it). One loop finds the first ">" and any
// "&" at once: a call per step would cost more than the short words do.
std::string_view CleanWord(std::string_view word, std::string& buffer) {
  bool has_ampersand = false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '>') {
      word = word.substr(0, i);
      break;
    }
    has_ampersand |= word[i] == '&';
  }
  if (has_ampersand && word.find(kQuot) != std::string_view::npos) {
    if (word.data() != buffer.data()) buffer.assign(word);
    buffer.resize(word.size());
    RemoveQuotEntities(buffer);
    word = buffer;
  }
  if (word.ends_with('-')) word.remove_suffix(1);
  return word;
}

// The distinct byte strings of a scan, in the order first met. An
// open-addressing hash table of views: a word that is a slice of the text
// is kept as that slice, any other word is copied once, when first met.
// Each slot also holds the word's first eight bytes, so a lookup of a short
// word is settled within its slot, without a cache miss into the text.
class DistinctWords {
 public:
  explicit DistinctWords(std::string_view text) : text_(text), slots_(kInitialSlots), mask_(kInitialSlots - 1) {}

  void Insert(std::string_view word) {
    const std::uint64_t hash = Hash(word);
    const std::uint64_t head = Head(word);
    std::size_t index = hash & mask_;
    while (slots_[index].data != nullptr) {
      const Slot& slot = slots_[index];
      if (slot.hash == hash && slot.size == word.size() && slot.head == head &&
          (word.size() <= 8 || std::memcmp(slot.data + 8, word.data() + 8, word.size() - 8) == 0)) {
        return;
      }
      index = (index + 1) & mask_;
    }
    if (!IsInText(word)) word = copies_.emplace_back(word);
    slots_[index] = Slot{hash, word.data(), word.size(), head};
    met_.push_back(word);
    if (met_.size() * 2 > mask_) Grow();
  }

  std::vector<std::string> Words() const { return std::vector<std::string>(met_.begin(), met_.end()); }

 private:
  struct Slot {
    std::uint64_t hash;
    const char* data;  // null for a free slot
    std::size_t size;
    std::uint64_t head;  // Head(word)
  };
  static constexpr std::size_t kInitialSlots = 1024;  // a power of two

  // The first eight bytes of a word, zero-padded.
  static std::uint64_t Head(std::string_view word) {
    std::uint64_t head = 0;
    std::memcpy(&head, word.data(), std::min<std::size_t>(word.size(), 8));
    return head;
  }

  // 64-bit multiply-xorshift over 8-byte chunks: words are short, and this
  // spreads them well at a fraction of the cost of a general string hash.
  static std::uint64_t Hash(std::string_view word) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = word.size() * kMultiplier;
    const auto mix = [&](std::uint64_t chunk) {
      hash = (hash ^ chunk) * kMultiplier;
      hash ^= hash >> 32;
    };
    const char* p = word.data();
    const std::size_t n = word.size();
    std::size_t pos = 0;
    for (; pos + 8 <= n; pos += 8) mix(Load<std::uint64_t>(p + pos));
    // The last bytes by whole loads that may overlap bytes already mixed in.
    if (n >= 8) {
      if (pos < n) mix(Load<std::uint64_t>(p + n - 8));
    } else if (n >= 4) {
      mix(Load<std::uint32_t>(p) | std::uint64_t{Load<std::uint32_t>(p + n - 4)} << 32);
    } else if (n > 0) {
      mix(std::uint64_t{static_cast<unsigned char>(p[0])} | std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
          std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
    }
    return hash;
  }

  template <typename T>
  static T Load(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
  }

  bool IsInText(std::string_view word) const {
    return word.data() >= text_.data() && word.data() + word.size() <= text_.data() + text_.size();
  }

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.data == nullptr) continue;
      std::size_t index = slot.hash & mask_;
      while (slots_[index].data != nullptr) index = (index + 1) & mask_;
      slots_[index] = slot;
    }
  }

  std::string_view text_;
  std::vector<Slot> slots_;
  std::size_t mask_;  // slots_.size() - 1
  std::vector<std::string_view> met_;
  std::deque<std::string> copies_;  // a deque never moves its strings
};

// Every cleaned word of the text, each distinct byte string once, in the
// order first met.
std::vector<std::string> CollectDistinctWords(std::string_view text) {
  DistinctWords distinct(text);
  std::string buffer;
  TextReader reader(text);
  for (;;) {
    reader.SkipToPassStart();
    if (!reader.HasMore()) break;
    const int c = reader.PassOverMarkup(reader.Read());
    if (c == kEndMark || ClassOf(c) != ByteClass::kStartLetter) continue;
    distinct.Insert(CleanWord(CollectWord(reader, buffer), buffer));
  }
  return distinct.Words();
}

}  // namespace

WordList ScanWords(std::string_view page, Encoding encoding, const WordList& exclusions) {
  const std::string_view text = page.substr(0, page.find(kEndOfText));
  WordList result(WordList::Order::kSorted, encoding, exclusions.shared_collator());
  result.AddAll(CollectDistinctWords(text));

  std::unordered_set<std::string_view> excluded;
  for (const WordList::Entry& entry : exclusions.entries()) excluded.insert(entry.key);
  result.DeleteIf([&](const WordList::Entry& entry) {
    return excluded.contains(entry.key) || CharacterCount(entry.word, encoding) < 3;
  });
  return result;
}

WordList ScanWords(const std::string& file_name, const WordList& exclusions) {
  int error = 0;
  std::optional<HeldFile> file = HeldFile::TryOpen(file_name, FileAccess::kRead, error);
  if (!file) throw IoError(error);
  return file->WithBytes(
      [&](std::string_view page) { return ScanWords(page, DetectPageEncoding(page, file_name), exclusions); },
      [](int read_error) { return IoError(read_error); });
}

}  // namespace norvane
