/*
 * Checks the collator's sort keys and the shortcuts built on them. SortKey is the reference: a
 * bounded key must be that key or its beginning, both forms of Compare must order words as their
 * sort keys do, and a remembered key must equal a fresh one, even with several threads asking at
 * once. LongWords supplies the awkward input for the first two checks. Two further tests cover the
 * choice of locale and its effect on the order.
 */
#include "engine/words/collator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/words/word_list.h"
#include "tests/support/word_lists.h"

namespace norvane {
namespace {

TEST(CollatorTest, LocaleComesFromTheEnvironmentInItsOrder) {
  struct Case {
    const char* lc_all;
    const char* lc_collate;
    const char* lang;
    const char* expected;
  };
  // The second row cuts ".UTF-8" from LANG, the third also "@euro" and prefers LC_COLLATE. In the
  // fourth, "C" in LC_ALL settles the matter and gives "", although both other variables name a
  // locale.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
      {nullptr, "sv_SE.UTF-8@euro", "de_DE.UTF-8", "sv_SE"},
      {"C", "sv_SE", "de_DE", ""},
      {"POSIX", nullptr, nullptr, ""},
      {"", "fr_FR", nullptr, "fr_FR"},
  };
  for (const Case& c : cases) {
    for (auto [name, value] : {std::pair{"LC_ALL", c.lc_all}, {"LC_COLLATE", c.lc_collate}, {"LANG", c.lang}}) {
      if (value == nullptr) {
        // A variable left over from the case before would otherwise still count.
        unsetenv(name);
      } else {
        setenv(name, value, 1);
      }
    }
    EXPECT_EQ(Collator::LocaleFromEnvironment(), c.expected) << c.lc_all << "/" << c.lc_collate << "/" << c.lang;
  }
}

TEST(CollatorTest, SwedishSortsUmlautsAfterZ) {
  // The locale really decides the order: "Öl" sorts after "Zug" in Swedish,
  // with "O" in German.
  WordList swedish(Encoding::kUtf8, Collator::ForLocale("sv_SE"));
  swedish.AddAll({"Öl", "Zug", "Ost"});
  EXPECT_EQ(swedish.Words(), (std::vector<std::string>{"Ost", "Zug", "Öl"}));
  EXPECT_EQ(testing::ExclusionList({"Öl", "Zug", "Ost"}).Words(), (std::vector<std::string>{"Öl", "Ost", "Zug"}));
}

// Words past the length from which a bounded key is cut, in both
// encodings, with what makes collation data work hardest: contractions,
// characters beyond 16 bits, invalid UTF-8, ignorable characters, the five
// bytes windows-1252 leaves undefined.
struct LongWord {
  std::string word;
  Encoding encoding;
};
std::vector<LongWord> LongWords() {
  const std::size_t n = Collator::kWholeKeyWordBytes;
  // The first three are longer than n as built. The rest are only pieces, which the loop below
  // repeats.
  std::vector<LongWord> words = {
      {"N" + std::string(n, 'a'), Encoding::kWindows1252},
      {"\xC4rger" + std::string(n, '\xDF') + "\x81\x8D\x8F\x90\x9D", Encoding::kWindows1252},
      {std::string(n, '\xAD') + "Zaun", Encoding::kWindows1252},  // soft hyphens, all ignorable
      {"Stra\xC3\x9F" "e", Encoding::kUtf8},
      {"H\xC3\xA4" "user\xF0\x9F\x98\x80\xC3\xA4\xFF\xC3", Encoding::kUtf8},
      {"Chch\xCC\x88\xCC\xA3" "dzs\xE1\x84\x80\xE1\x85\xA1", Encoding::kUtf8},
  };
  // Starts at 3, the first piece. Whole copies are added until the word has more than n bytes, so
  // contractions, stray bytes and combining marks also meet across the joins.
  for (std::size_t i = 3; i < words.size(); ++i) {
    std::string word;
    while (word.size() <= n) word += words[i].word;
    words[i].word = word;
  }
  return words;
}

TEST(CollatorTest, ABoundedKeyIsTheSortKeyOrItsFirstBytes) {
  // The empty locale is what LocaleFromEnvironment gives for "C" or "POSIX", so it has to work
  // like a named one.
  for (const auto& collator :
       {testing::German(), Collator::ForLocale("sv_SE"), Collator::ForLocale("fr_CA"), Collator::ForLocale("")}) {
    std::vector<LongWord> words = LongWords();
    // A short word for contrast, and one whose first letter only comes after more ignorable bytes
    // than the limit.
    words.push_back({"Haus", Encoding::kUtf8});
    words.push_back({std::string(Collator::kWholeKeyWordBytes + 1, '\xAD') + "Zaun", Encoding::kWindows1252});
    for (const LongWord& w : words) {
      const std::string whole = collator->SortKey(w.word, w.encoding);
      std::string bounded;
      collator->AppendBoundedKey(w.word, w.encoding, bounded);
      EXPECT_TRUE(Collator::IsWholeKey(whole));
      // Whether a key was cut can be told from the key alone. A cut key has exactly
      // kKeyPrefixBytes bytes, all from the start of the sort key, so two cut keys that differ
      // already give the right order; only a tie needs the words themselves.
      if (Collator::IsWholeKey(bounded)) {
        EXPECT_EQ(bounded, whole);
      } else {
        EXPECT_EQ(bounded.size(), Collator::kKeyPrefixBytes);
        EXPECT_EQ(bounded, whole.substr(0, bounded.size()));
      }
    }
  }
}

TEST(CollatorTest, WordsCompareAsTheirSortKeysWhateverTheirKeysLeaveTied) {
  const auto collator = testing::German();
  std::vector<LongWord> words = LongWords();
  // The count is taken before the loop, which adds to the same vector; otherwise it would also run
  // over its own additions. The copy in w stays valid when push_back moves the elements.
  for (std::size_t i = 0, count = words.size(); i < count; ++i) {
    LongWord w = words[i];
    w.word.back() = w.word.back() == 'x' ? 'y' : 'x';  // the same first key bytes, another end
    words.push_back(w);
    // The same word without its last byte, for the case where one word is the beginning of
    // another.
    words.push_back({w.word.substr(0, w.word.size() - 1), w.encoding});
    // The same text in the other encoding, so that comparisons across encodings are covered.
    if (w.encoding == Encoding::kWindows1252) words.push_back({Windows1252ToUtf8(words[i].word), Encoding::kUtf8});
  }
  // Only the sign of a comparison means anything; its size may differ between the ways of
  // comparing.
  const auto sign = [](int order) { return (order > 0) - (order < 0); };
  // Six words grow to 21: two more for each, and a UTF-8 twin for the three in windows-1252. Every
  // ordered pair is tried, 441 in all, including each word with itself.
  for (const LongWord& a : words) {
    for (const LongWord& b : words) {
      const std::string a_key = collator->SortKey(a.word, a.encoding);
      const std::string b_key = collator->SortKey(b.word, b.encoding);
      std::string a_bounded, b_bounded;
      collator->AppendBoundedKey(a.word, a.encoding, a_bounded);
      collator->AppendBoundedKey(b.word, b.encoding, b_bounded);
      const int expected = sign(a_key.compare(b_key));
      EXPECT_EQ(sign(collator->Compare(a.word, a.encoding, b.word, b.encoding)), expected);
      // This form gets keys made beforehand and needs the words only where cut keys tie.
      EXPECT_EQ(sign(collator->Compare({a_bounded, a.word, a.encoding}, {b_bounded, b.word, b.encoding})), expected);
    }
  }
}

// The same bytes in the two encodings are two words; more words than are
// remembered, looked up by several threads at once, while others are
// still being remembered.
TEST(CollatorTest, ARememberedKeyIsTheKeyOfItsWordInItsEncoding) {
  const auto collator = Collator::ForLocale("de_DE");
  std::vector<std::string> words = {"H\xC3\xA4user", "H\xE4user", "Stra\xDF" "e", "Haus", "HAUS", ""};
  // 7919 shares no factor with 40000, so each number from 0 to 39999 comes up once, in scattered
  // order: 0, 7919, 15838 and so on.
  for (int i = 0; i < 40000; ++i) words.push_back("Wort" + std::to_string(i * 7919 % 40000));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it. The rest is held by reference and outlives
    // the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < words.size(); ++i) {
        // Each thread starts 10000 words further on and wraps around, so a word is met by the
        // threads at different times: new to one, perhaps remembered already for another.
        const std::string& word = words[(i + t * 10000) % words.size()];
        for (Encoding encoding : {Encoding::kUtf8, Encoding::kWindows1252}) {
          // Not empty, to show that the key is appended and what stood there is kept.
          std::string remembered = "x";
          collator->AppendRememberedKey(word, encoding, remembered);
          if (remembered != "x" + collator->SortKey(word, encoding)) ++wrong;
        }
      }
    });
  }
  // The count is final only once all threads are done, and destroying a thread not yet joined
  // would end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace norvane
