/*
 * Builds a reproducible HTML page in one string, driven by a single stream of pseudo-random
 * numbers. GeneratePage makes a PageWriter for one use; it writes the head, appends paragraphs
 * until the requested size is reached, then closes the page. Paragraphs consist of tokens, whose
 * capitalised words come from Vocabulary, which spells a word from its number alone. The order of
 * the random draws is part of the result: adding, dropping or moving one changes the bytes that
 * follow.
 */
#include "bench/page_generator.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace norvane::bench {
namespace {

// SplitMix64: tiny, fast and fully specified, so pages are reproducible.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The bound must not be zero. Each call uses up one draw from the stream.
  std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }
  bool Chance(unsigned percent) { return Below(100) < percent; }

 private:
  std::uint64_t state_;
};

// A non-ASCII letter in the page's encoding.
std::string_view Umlaut(Encoding encoding, int which) {
  static constexpr std::array<std::string_view, 3> kWindows1252 = {"\xFC", "\xE4", "\xDF"};
  static constexpr std::array<std::string_view, 3> kUtf8 = {"\xC3\xBC", "\xC3\xA4", "\xC3\x9F"};
  // Both tables hold their letters in the same order, so `which` must be 0 to 2 whatever the
  // encoding.
  return (encoding == Encoding::kUtf8 ? kUtf8 : kWindows1252)[which];
}

// Word i of the vocabulary: a capital letter and a fixed number of lower-case
// letters that together spell i (so no two words share them, in any letter
// case), then an ending picked by a hash of i to vary length and letters.
class Vocabulary {
 public:
  Vocabulary(std::size_t size, Encoding encoding) : size_(size), encoding_(encoding) {
    if (size == 0) throw std::invalid_argument("vocabulary needs at least one word");
    int digits = 1;
    // Counts the base-26 digits the highest index needs after its capital letter. For 1,000,000
    // words 999,999 / 26 is 38,461, which takes four digits; for 1,000 words it is 38, which takes
    // two.
    for (std::size_t rest = (size - 1) / 26; rest >= 26; rest /= 26) ++digits;
    width_ = std::max(width_, digits);
  }

  std::size_t size() const { return size_; }

  void AppendWord(std::size_t i, std::string& out) const {
    out.push_back(static_cast<char>('A' + i % 26));
    std::size_t rest = i / 26;
    // Lowest digit first, padded with 'a': word 30 gives 'E', then "ba". The fixed width shows
    // where the number stops and the ending starts, which keeps two words from coinciding.
    for (int digit = 0; digit < width_; ++digit, rest /= 26) out.push_back(static_cast<char>('a' + rest % 26));
    // Seeded with i instead of using the page's stream, so a word gets the same ending each time
    // it is drawn. Otherwise one index could yield several spellings and the word count would be
    // wrong.
    const Ending& ending = kEndings[Random(i).Next() % kEndings.size()];
    out += ending.before;
    if (ending.umlaut >= 0) out += Umlaut(encoding_, ending.umlaut);
    out += ending.after;
  }

 private:
  struct Ending {
    std::string_view before;
    int umlaut;  // -1: none
    std::string_view after;
  };
  static constexpr std::array<Ending, 8> kEndings = {{{"", -1, ""},
                                                     {"en", -1, ""},
                                                     {"ung", -1, ""},
                                                     {"heit", -1, ""},
                                                     {"t", 0, "r"},
                                                     {"st", 1, "dte"},
                                                     {"stra", 2, "e"},
                                                     {"keiten", -1, ""}}};

 private:
  std::size_t size_;
  Encoding encoding_;
  int width_ = 2;  // at least three characters in all
};

// Lower case throughout, so fillers add no capitalised words beyond the vocabulary's.
constexpr std::array<std::string_view, 16> kFillers = {
    "und", "der", "die", "das", "mit", "von", "auf", "ist", "eine", "nicht", "sich", "auch",
    "wird", "oder", "nach", "bei"};
constexpr std::array<std::string_view, 6> kPunctuation = {", ", ". ", ": ", "! ", "? ", " - "};

class PageWriter {
 public:
  explicit PageWriter(const PageOptions& options)
      : options_(options), random_(options.seed), vocabulary_(options.distinct_words, options.encoding) {
    page_.reserve(options.size_bytes + 256);
  }

  std::string Build() {
    AppendHead();
    while (page_.size() < options_.size_bytes) AppendParagraph();
    page_ += "</body>\n</html>\n";
    // Moves the page out and leaves the writer without it, so Build is for a single call.
    return std::move(page_);
  }

 private:
  void AppendHead() {
    page_ += "<!DOCTYPE html>\n<html>\n<head>\n";
    page_ += options_.encoding == Encoding::kUtf8 ? "<meta charset=\"utf-8\">\n" : "<meta charset=\"windows-1252\">\n";
    page_ += "<title>Testseite</title>\n";
    if (options_.keywords_line) page_ += "<meta name=\"keywords\" content=\"Norvane, Testseite, \">\n";
    page_ += "</head>\n<body>\n";
  }

  void AppendWord() { vocabulary_.AppendWord(random_.Below(vocabulary_.size()), page_); }

  // One token of running text: mostly plain words, some in markup.
  void AppendToken() {
    if (!random_.Chance(40)) {
      page_ += kFillers[random_.Below(kFillers.size())];
      return;
    }
    // Drawn even with markup switched off; a kind whose switch is off falls through to a plain
    // word.
    const std::size_t kind = random_.Below(20);
    if (options_.tags && kind == 0) {
      page_ += "<b>";
      AppendWord();
      page_ += "</b>";
    } else if (options_.tags && kind == 1) {
      page_ += "<a href=\"seite" + std::to_string(random_.Below(1000)) + ".html\">";
      AppendWord();
      page_ += "</a>";
    } else if (options_.entities && kind == 2) {
      page_ += "&quot;";
      AppendWord();
      page_ += "&quot;";
    } else {
      AppendWord();
    }
  }

  // A line-wrapped paragraph of 20 to 80 tokens.
  void AppendParagraph() {
    page_ += "<p>";
    std::size_t line_start = page_.size();
    for (std::size_t tokens = 20 + random_.Below(61); tokens > 0; --tokens) {
      AppendToken();
      if (random_.Chance(10)) {
        page_ += kPunctuation[random_.Below(kPunctuation.size())];
      } else if (options_.entities && random_.Chance(2)) {
        page_ += " &amp; ";
      } else if (options_.tags && random_.Chance(2)) {
        page_ += "<br>";
      } else {
        page_ += ' ';
      }
      // Checked after a whole token and its separator, so a line may run past 72 bytes but no word
      // is split.
      if (page_.size() - line_start > 72) {
        page_ += '\n';
        line_start = page_.size();
      }
    }
    page_ += "</p>\n";
  }

  // A reference: the caller's options must outlive the writer.
  const PageOptions& options_;
  Random random_;
  Vocabulary vocabulary_;
  std::string page_;
};

}  // namespace

std::string GeneratePage(const PageOptions& options) { return PageWriter(options).Build(); }

}  // namespace norvane::bench
