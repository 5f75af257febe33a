// libFuzzer target: the vectorised scanner against the reference scanner.
//
// On every input, and with every classifier the CPU runs, the engine's words
// must be exactly the reference's: every word of the text in page order
// (PageWords), also when given the whole page, whose text it ends at the
// first byte 26, the same text cut in two at a fresh pass start, and the
// whole ScanWords result in both encodings, on one thread and on three. The scan under word rules gives the
// same list with plain rules, and under rules drawn from the input the same
// words and counts on one thread and on three.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/words/page_words.h"
#include "engine/words/ruled_scan.h"
#include "engine/words/word_scanner.h"
#include "fuzz/fuzz_support.h"
#include "tests/reference/reference_scanner.h"

namespace norvane::fuzz {
namespace {

void CheckPageWords(std::string_view text) {
  const std::vector<std::string> expected = reference::PageWordsOf(text);
  for (ClassifierKind kind : {ClassifierKind::kPlain, ClassifierKind::kSsse3, ClassifierKind::kAvx2}) {
    if (!CpuRuns(kind)) continue;
    Check(reference::EngineWordsOf(text, kind) == expected, "PageWords yields the reference's words");
  }
  for (std::size_t position : {text.size() / 3, text.size() / 2, text.size() - text.size() / 4}) {
    const std::size_t cut = NextFreshStart(text, 0, position, text.size());
    if (cut == std::string_view::npos) continue;
    std::vector<std::string> joined = reference::EngineWordsOf(text.substr(0, cut), BestClassifier());
    const std::vector<std::string> rest = reference::EngineWordsOf(text.substr(cut), BestClassifier());
    joined.insert(joined.end(), rest.begin(), rest.end());
    Check(joined == expected, "cut at a fresh start, the two pieces yield the whole text's words");
  }
}

// The threads share out the same words in either encoding, so the scans on
// several threads (which cost a thread start each) run in one of them.
void CheckScanWords(std::string_view page, Encoding encoding, bool on_threads) {
  const WordList expected = reference::ScanWords(page, encoding, Exclusions());
  Check(reference::SameEntries(ScanWords(page, encoding, Exclusions(), ScanOptions{.threads = 1}), expected),
        "ScanWords on one thread gives the reference's list");
  if (!on_threads) return;
  Check(reference::SameEntries(ScanWords(page, encoding, Exclusions(), ScanOptions{.threads = 3}), expected),
        "ScanWords on three threads gives the reference's list");
}

// The scan under word rules: with plain rules the reference's list; under
// the rules of `seed` the same words and counts on one thread and on three.
void CheckRuledScan(std::string_view page, Encoding encoding, std::size_t seed) {
  const WordList expected = reference::ScanWords(page, encoding, Exclusions());
  Check(reference::SameEntries(ScanWordsByRules(page, encoding, Exclusions(), {}, {.threads = 3}).words, expected),
        "ScanWordsByRules with plain rules gives the reference's list");
  const WordRules rules = RandomOptions(seed).words;
  const CountedWords one = ScanWordsByRules(page, encoding, Exclusions(), rules, {.threads = 1}, true);
  const CountedWords three = ScanWordsByRules(page, encoding, Exclusions(), rules, {.threads = 3}, true);
  Check(one.words.Words() == three.words.Words() && one.counts == three.counts,
        "ScanWordsByRules gives the words and counts of one thread on three");
  for (const WordList::Entry& entry : one.words.entries()) {
    Check(CharacterCount(entry.word, encoding) >= 3, "a word under rules has at least three characters");
  }
}

}  // namespace
}  // namespace norvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const std::string_view text = page.substr(0, page.find('\x1A'));
  norvane::fuzz::CheckPageWords(text);
  norvane::fuzz::Check(norvane::reference::EngineWordsOf(page, norvane::BestClassifier()) ==
                           norvane::reference::PageWordsOf(text),
                       "PageWords ends the text at its first byte 26");
  norvane::fuzz::CheckScanWords(page, norvane::Encoding::kWindows1252, true);
  norvane::fuzz::CheckScanWords(page, norvane::Encoding::kUtf8, false);
  const std::size_t seed = std::hash<std::string_view>{}(page);
  norvane::fuzz::CheckRuledScan(page, seed & 1 ? norvane::Encoding::kUtf8 : norvane::Encoding::kWindows1252, seed >> 1);
  return 0;
}
