#include "engine/word_scanner.h"

#include <array>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/error.h"
#include "engine/file_io.h"

namespace norvane {
namespace {

constexpr int kEndMark = -1;
constexpr char kEndOfText = 26;  // Ctrl-Z: the text input stops before it

enum class ByteClass : unsigned char { kWordByte, kStartLetter, kWordEnd, kTagOpen, kTagClose };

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

  // After a ">" read the next character (a stray ">" is passed over); after
  // a "<" read up to and including the tag's ">" (or to the end). Returns the
  // character the scan continues with.
  int PassOverMarkup(int c) {
    if (c == '>') c = Read();
    if (c == '<') {
      const void* close = std::memchr(next_, '>', static_cast<std::size_t>(end_ - next_));
      if (close == nullptr) {
        next_ = end_;
        return kEndMark;
      }
      next_ = static_cast<const unsigned char*>(close) + 1;
      return '>';
    }
    return c;
  }

  // Appends the longest run of plain word bytes (no "<", ">" or word end)
  // that follows, and returns the first character after it.
  int AppendPlainRun(std::string& word) {
    const unsigned char* start = next_;
    while (next_ < end_ && IsPlainWordByte(*next_)) ++next_;
    word.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(next_ - start));
    return Read();
  }

 private:
  static bool IsPlainWordByte(unsigned char c) {
    const ByteClass cls = kByteClass[c];
    return cls == ByteClass::kWordByte || cls == ByteClass::kStartLetter;
  }

  const unsigned char* next_;
  const unsigned char* end_;
};

// Collects one word starting with the character `c`, up to a word-ending
// character (consumed) or the end of the text. A tag inside the word is
// passed over, its closing ">" becomes part of the word (and is cut off by
// CleanWord).
void CollectWord(TextReader& reader, int c, std::string& word) {
  word.clear();
  while (c != kEndMark && ClassOf(c) != ByteClass::kWordEnd) {
    word.push_back(static_cast<char>(c));
    c = reader.PassOverMarkup(reader.AppendPlainRun(word));
  }
}

// Removes every "&quot;", as repeated removal of the first occurrence would:
// the entity cannot overlap itself, so removing each one as soon as it is
// complete gives the same text, in one pass.
void RemoveQuotEntities(std::string& word) {
  constexpr std::string_view kQuot = "&quot;";
  if (word.find(kQuot) == std::string::npos) return;
  std::string kept;
  kept.reserve(word.size());
  for (char c : word) {
    kept.push_back(c);
    if (std::string_view(kept).ends_with(kQuot)) kept.resize(kept.size() - kQuot.size());
  }
  word = std::move(kept);
}

// The three cleaning steps, in their order. The first character is a capital
// letter and survives all of them.
void CleanWord(std::string& word) {
  const std::size_t close = word.find('>');
  if (close != std::string::npos) word.resize(close);
  RemoveQuotEntities(word);
  if (word.ends_with('-')) word.pop_back();
}

// Every cleaned word of the text, each distinct byte string once, in the
// order first met.
std::vector<std::string> CollectDistinctWords(std::string_view text) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> words;
  std::string word;
  TextReader reader(text);
  while (reader.HasMore()) {
    const int c = reader.PassOverMarkup(reader.Read());
    if (c == kEndMark || ClassOf(c) != ByteClass::kStartLetter) continue;
    CollectWord(reader, c, word);
    CleanWord(word);
    if (seen.insert(word).second) words.push_back(word);
  }
  return words;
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
  std::string page;
  if (const int error = ReadWholeFile(file_name, page); error != 0) throw IoError(error);
  return ScanWords(page, DetectPageEncoding(page, file_name), exclusions);
}

}  // namespace norvane
