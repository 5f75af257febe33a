// libFuzzer target: ScanWords on arbitrary bytes, in both encodings.
//
// Beyond not crashing, every word found must be one the scanner may return:
// it starts with A-Z, has at least three characters, holds no word-ending
// character, no markup and no "&quot;", is not excluded, and the list is in
// strict collation order. Text after a byte 26 must not matter, and a valid
// UTF-8 page yields valid UTF-8 words.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/text/text_encoding.h"
#include "engine/words/word_scanner.h"
#include "fuzz/fuzz_support.h"

namespace norvane::fuzz {
namespace {

constexpr std::string_view kWordEnds("\n\r !\"(),.:?[]", 13);

void CheckWords(std::string_view page, Encoding encoding) {
  const WordList words = ScanWords(page, encoding, Exclusions());
  const std::string excluded_key = Exclusions().collator().SortKey("Haus", Encoding::kUtf8);
  const bool valid_page = encoding == Encoding::kUtf8 && IsValidUtf8(page);
  for (std::size_t i = 0; i < words.entries().size(); ++i) {
    const WordList::Entry& entry = words.entries()[i];
    const std::string_view word = entry.word;
    Check(!word.empty() && word[0] >= 'A' && word[0] <= 'Z', "a word starts with A-Z");
    Check(CharacterCount(word, encoding) >= 3, "a word has at least three characters");
    Check(word.find_first_of(kWordEnds) == std::string_view::npos, "no word-ending character inside a word");
    Check(word.find_first_of("<>") == std::string_view::npos, "no markup inside a word");
    Check(word.find("&quot;") == std::string_view::npos, "no &quot; inside a word");
    Check(word.find('\x1A') == std::string_view::npos, "nothing after byte 26");
    Check(entry.key != excluded_key, "an excluded word is dropped");
    Check(i == 0 || words.Compare(words.entries()[i - 1], entry) < 0, "words in strict collation order");
    Check(!valid_page || IsValidUtf8(word), "a valid UTF-8 page gives valid UTF-8 words");
  }
  const std::size_t end = page.find('\x1A');
  if (end != std::string_view::npos) {
    Check(ScanWords(page.substr(0, end), encoding, Exclusions()).Words() == words.Words(),
          "the text ends before byte 26");
  }
}

}  // namespace
}  // namespace norvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  norvane::fuzz::CheckWords(page, norvane::Encoding::kWindows1252);
  norvane::fuzz::CheckWords(page, norvane::Encoding::kUtf8);
  return 0;
}
