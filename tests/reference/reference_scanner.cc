#include "tests/reference/reference_scanner.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "engine/words/page_words.h"

namespace norvane::reference {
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

}  // namespace

std::vector<std::string> PageWordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::string buffer;
  TextReader reader(text);
  for (;;) {
    reader.SkipToPassStart();
    if (!reader.HasMore()) break;
    const int c = reader.PassOverMarkup(reader.Read());
    if (c == kEndMark || ClassOf(c) != ByteClass::kStartLetter) continue;
    words.emplace_back(CleanWord(CollectWord(reader, buffer), buffer));
  }
  return words;
}

WordList ScanWords(std::string_view page, Encoding encoding, const WordList& exclusions) {
  const std::string_view text = page.substr(0, page.find(kEndOfText));
  WordList all(encoding, exclusions.shared_collator());
  all.AddAll(PageWordsOf(text));
  const Collator& collator = exclusions.collator();
  std::unordered_set<std::string> excluded;
  for (const WordList::Entry& entry : exclusions.entries()) excluded.insert(collator.SortKey(entry.word, exclusions.encoding()));
  std::vector<std::string> kept;
  for (const WordList::Entry& entry : all.entries()) {
    if (!excluded.contains(collator.SortKey(entry.word, encoding)) && CharacterCount(entry.word, encoding) >= 3) {
      kept.emplace_back(entry.word);
    }
  }
  WordList result(encoding, exclusions.shared_collator());
  result.AddAll(std::move(kept));
  return result;
}

std::vector<std::string> EngineWordsOf(std::string_view text, ClassifierKind kind) {
  std::vector<std::string> words;
  PageWords page_words(text, kind);
  for (auto batch = page_words.NextBatch(); !batch.empty(); batch = page_words.NextBatch()) {
    for (const RankedWord& word : batch) words.emplace_back(word.word);
  }
  return words;
}

bool SameEntries(const WordList& a, const WordList& b) {
  const auto same = [](const WordList::Entry& x, const WordList::Entry& y) { return x.word == y.word && x.key == y.key; };
  return std::equal(a.entries().begin(), a.entries().end(), b.entries().begin(), b.entries().end(), same);
}

}  // namespace norvane::reference
