/*
 * Checks a list that holds words in collation order and keeps one of those that are equal ignoring
 * case. Words go in through single adds, bulk adds, ranked adds and ranked sources, and the result
 * is compared with a list written by hand or built by a simpler path. The threaded tests repeat
 * one input with several thread counts, since neither the kept words nor their order may depend on
 * them. Other tests free or overwrite the input, or copy a list and empty the original, to show
 * who owns the bytes.
 */
#include "engine/words/word_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "tests/support/word_lists.h"

namespace norvane {
namespace {

using testing::German;

// The sorted lists under test are held like an exclusion list.
WordList Sorted(std::vector<std::string> words) { return testing::ExclusionList(std::move(words)); }

// "Das" and "HAUS" are dropped because "das" and "Haus" came earlier. An umlaut is a real
// difference: "Tur" and "Tür" both stay, and "Tur" sorts first although it was given last.
TEST(WordListTest, SortedModeOrdersIgnoringCaseAndKeepsTheFirstMet) {
  const WordList list = Sorted({"das", "Haus", "Das", "apfel", "HAUS", "Tür", "Tur"});
  EXPECT_EQ(list.Words(), (std::vector<std::string>{"apfel", "das", "Haus", "Tur", "Tür"}));
}

// Only agreement is required: how the empty word or the pair "Müller" and "Mueller" is treated is
// left open, but both ways of adding must treat them alike.
TEST(WordListTest, SingleAddsAndBulkAddsAgree) {
  const std::vector<std::string> words = {"Zug", "alpha", "ALPHA", "Müller", "Mueller", "", "zug", "Beta"};
  WordList one_by_one(Encoding::kUtf8, German());
  for (const std::string& word : words) one_by_one.Add(word);
  EXPECT_EQ(one_by_one.Words(), Sorted(words).Words());
}

// A refused word leaves the list unchanged: "haus" equals "Haus" and adds nothing, "Hausen" is a
// word of its own, so two entries remain.
TEST(WordListTest, AddReportsWhetherTheWordWasTaken) {
  WordList list = Sorted({"Haus"});
  EXPECT_FALSE(list.Add("haus"));
  EXPECT_TRUE(list.Add("Hausen"));
  EXPECT_EQ(list.entries().size(), 2u);
}

// Two rules meet here: a word in the list beats an equal newcomer ("haus" over "HAUS"), and among
// newcomers the first wins ("Dach" over "dach").
TEST(WordListTest, BulkAddKeepsWordsAlreadyPresent) {
  WordList list = Sorted({"haus"});
  list.AddAll({"HAUS", "Dach", "dach"});
  EXPECT_EQ(list.Words(), (std::vector<std::string>{"Dach", "haus"}));
}

// The old word "alt" must be gone, and the new ones are sorted and merged as in a bulk add, with
// "a" kept over the later "A".
TEST(WordListTest, AssignReplacesTheWords) {
  WordList target = Sorted({"alt"});
  target.Assign({"b", "a", "A"});
  EXPECT_EQ(target.Words(), (std::vector<std::string>{"a", "b"}));
}

TEST(WordListTest, RankedWordsKeepTheLowestRankOfEqualWords) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::vector<RankedWord> added;
    std::vector<std::string> expected;
  };
  // In RanksBeyond32Bits, a rank cut to 32 bits would turn 2^32 + 1 into 1, which beats 2 and
  // would keep "Zug" instead of "zug". In WordsAlreadyPresentWin even rank 0 does not displace a
  // word that was in the list before.
  const Case cases[] = {
      {"LowestRankWinsWhateverTheOrderGiven", {}, {{"HAUS", 7}, {"haus", 2}, {"Haus", 5}}, {"haus"}},
      {"WordsAlreadyPresentWin", {"dach"}, {{"DACH", 0}, {"Haus", 1}}, {"dach", "Haus"}},
      {"RanksFarApart", {}, {{"Zug", 1ull << 50}, {"zug", 3}, {"Ab", 1ull << 58}}, {"Ab", "zug"}},
      {"RanksBeyond32Bits", {}, {{"Zug", (1ull << 32) + 1}, {"zug", 2}, {"ZUG", UINT64_MAX}}, {"zug"}},
      {"SharedKeyPrefixes", {}, {{"Donaudampfschiff", 4}, {"Donaudampf", 3}, {"DONAUDAMPFSCHIFF", 1}},
       {"Donaudampf", "DONAUDAMPFSCHIFF"}},
  };
  for (const Case& c : cases) {
    WordList list = Sorted(c.present);
    list.AddRanked(c.added);
    EXPECT_EQ(list.Words(), c.expected) << c.name;
  }
}

TEST(WordListTest, RankedWordsGiveTheSameListOnManyThreads) {
  std::vector<std::string> words;
  for (int i = 0; i < 30000; ++i) {
    std::string word = "Wort" + std::to_string(i % 9000);
    if (i % 3 == 1) word[0] = 'w';
    if (i % 5 == 2) word += "Ã¤";
    words.push_back(word);
  }
  std::vector<RankedWord> ranked;
  // Ranks fall from 30000 for the first word to 1 for the last, so the order given and the order
  // of rank are opposed.
  for (std::size_t i = 0; i < words.size(); ++i) ranked.push_back(RankedWord{words[i], words.size() - i});
  // The lowest rank is the last of equal words here, as in the reversed list.
  const WordList in_order = Sorted(std::vector<std::string>(words.rbegin(), words.rend()));
  for (unsigned threads : {1, 2, 7}) {
    WordList list = Sorted({});
    list.AddRanked(ranked, threads);
    EXPECT_EQ(list.Words(), in_order.Words()) << threads << " threads";
  }
}

TEST(WordListTest, RankedWordsMayBeFreedOnceRead) {
  // The words point into strings the callback frees (and AddressSanitizer
  // watches); the list must not read them afterwards.
  std::vector<std::string> strings;
  for (int i = 0; i < 5000; ++i) strings.push_back("Langes Wort Nummer " + std::to_string(i % 1200));
  const WordList expected = Sorted(strings);
  for (unsigned threads : {1, 3}) {
    // The callback destroys the strings, so each thread count gets a fresh copy, while the
    // original vector stays intact for the expected list.
    auto copy = std::make_unique<std::vector<std::string>>(strings);
    std::vector<RankedWord> ranked;
    // The rank is the position, so the lowest rank is the first met, which is the word that
    // Sorted(strings) keeps.
    for (std::size_t i = 0; i < copy->size(); ++i) ranked.push_back(RankedWord{(*copy)[i], i});
    WordList list = Sorted({});
    list.AddRanked(ranked, threads, [&] { copy.reset(); });
    // Shows that the callback has run by the time AddRanked returns.
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(list.Words(), expected.Words()) << threads << " threads";
  }
}

TEST(WordListTest, ManyWordsSharingTheirFirstKeyBytesAreSortedByTheWholeKey) {
  // Hundreds of words whose keys share their first eight bytes, in no
  // order, with equal words met later among them.
  std::vector<std::string> words;
  std::vector<std::string> expected;
  // Numbers from 1000 to 1299 all have four digits, so counting up is also the sorted order.
  for (int i = 0; i < 300; ++i) expected.push_back("Donaudampfschiff" + std::to_string(1000 + i));
  for (int i = 0; i < 300; ++i) {
    // 7 and 300 have no common divisor, so the steps visit each of the 300 words exactly once, out
    // of order.
    const std::string& word = expected[(i * 7) % 300];
    words.push_back(word);
    // The variant, such as "DONAUdampfschiff1007", comes right after its equal, so it is never the
    // first met and must not show up in the result.
    if (i % 4 == 0) words.push_back("DONAU" + word.substr(5));
  }
  EXPECT_EQ(Sorted(words).Words(), expected);
}

TEST(WordListTest, LongWordsWhoseKeysTieInTheirFirstBytesAreToldApart) {
  // Words longer than a key is kept whole for, that differ only after it,
  // in case only, or not at all; one of them excluded.
  const std::string stem = "Donau" + std::string(Collator::kWholeKeyWordBytes, 'a');
  // These four serve as the pool of words; the list itself is checked against "sorted", because
  // the first met of equal words may be the "DONAU" variant. That happens for the bare stem at i =
  // 0.
  const std::vector<std::string> expected = {stem, stem + "b", stem + "c", stem + "d"};
  std::vector<std::string> words;
  for (int i = 0; i < 40; ++i) {
    const std::string& word = expected[(i * 3) % 4];
    words.push_back(i % 5 == 0 ? "DONAU" + word.substr(5) : word);
  }
  words.push_back(stem + "x");
  // Finds the words to keep by comparing each with those kept so far, without using a list, so
  // that the expectation does not rest on the code under test.
  std::vector<std::string> first_met;
  for (const std::string& word : words) {
    if (std::none_of(first_met.begin(), first_met.end(),
                     [&](const std::string& w) { return German()->Compare(w, Encoding::kUtf8, word, Encoding::kUtf8) == 0; })) {
      first_met.push_back(word);
    }
  }
  std::vector<std::string> sorted = first_met;
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return German()->SortKey(a, Encoding::kUtf8) < German()->SortKey(b, Encoding::kUtf8);
  });
  WordList single = Sorted({});
  for (const std::string& word : words) single.Add(word);
  EXPECT_EQ(single.Words(), sorted);
  WordList bulk = Sorted(words);
  EXPECT_EQ(bulk.Words(), sorted);
  // The word ending in "B" equals the one ending in "b" and is dropped. The one ending in "e" is
  // new and belongs between "d" and "x", hence the insertion before the last element.
  bulk.AddAll({stem + "B", stem + "e"});
  sorted.insert(sorted.end() - 1, stem + "e");
  EXPECT_EQ(bulk.Words(), sorted);
  // "Haus" matches nothing. The other word equals the stem with "x", which sorts last, so removing
  // the last expected word is enough.
  bulk.DeleteWordsOf(Sorted({"Haus", "DONAU" + stem.substr(5) + "X"}));
  sorted.pop_back();
  EXPECT_EQ(bulk.Words(), sorted);
}

// Words read from a source that takes them back once released: it
// overwrites them, so a list that read a word after its release would hold
// the overwritten bytes.
class TakenBackWords final : public RankedWordSource {
 public:
  // words_ is declared before released_, so it is already filled when its size is read here; the
  // parameter has been moved from by then. The flags start at 0.
  explicit TakenBackWords(std::vector<std::string> words) : words_(std::move(words)), released_(words_.size()) {}
  std::size_t size() const override { return words_.size(); }
  // An upper bound: the ranks handed out by Read are positions and stay below it.
  std::uint64_t max_rank() const override { return words_.size(); }
  void Read(std::size_t begin, std::span<RankedWord> out) const override {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = RankedWord{words_[begin + i], begin + i};
  }
  // Takes the half-open range from begin to end. Each word keeps its length and only its bytes
  // change, so a late read shows up as a wrong word in the result.
  void Release(std::size_t begin, std::size_t end) const override {
    for (std::size_t i = begin; i < end; ++i) {
      words_[i].assign(words_[i].size(), '#');
      released_[i] = 1;
    }
  }
  bool AllReleased() const { return std::find(released_.begin(), released_.end(), 0) == released_.end(); }

 private:
  // Release is const in the interface but has to overwrite the words, hence mutable.
  mutable std::vector<std::string> words_;
  // One byte per word, not std::vector<bool>: the list releases slices from
  // several threads, and neighbouring bits would share a word of memory.
  mutable std::vector<char> released_;
};

TEST(WordListTest, WordsFromASourceAreReadBeforeTheyAreReleased) {
  std::vector<std::string> words;
  for (int i = 0; i < 20000; ++i) words.push_back((i % 2 ? "Wort" : "WORT") + std::to_string(i % 7000));
  const WordList expected = Sorted(words);
  for (unsigned threads : {1, 4}) {
    // Releasing spoils the words of a source, so each round starts with a new one.
    const TakenBackWords source(words);
    WordList list = Sorted({});
    list.AddRanked(source, threads);
    EXPECT_TRUE(source.AllReleased()) << threads << " threads";
    EXPECT_EQ(list.Words(), expected.Words()) << threads << " threads";
  }
}

TEST(WordListTest, DeleteWordsOfFindsWordsAtEveryDistance) {
  std::vector<std::string> long_list;
  for (int i = 0; i < 2000; ++i) long_list.push_back("w" + std::to_string(100000 + i * 3));
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> others;
    std::vector<std::string> expected;
  };
  // In the last case the long list runs from w100000 to w105997 in steps of 3. It contains the
  // first, third and fourth words, which are its first, middle and last entries, while w100001
  // falls between two entries and "x" after them all.
  const Case cases[] = {
      {"NoOthers", {"a", "b"}, {}, {"a", "b"}},
      {"EveryWord", {"a", "B"}, {"A", "b"}, {}},
      {"FirstAndLast", {"a", "m", "z"}, {"a", "z"}, {"m"}},
      {"OthersBeforeAndAfterAll", {"m", "n"}, {"a", "b", "y", "z"}, {"m", "n"}},
      {"FarApartInALongList", {"w100000", "w100001", "w103000", "w105997", "x"}, long_list, {"w100001", "x"}},
  };
  for (const Case& c : cases) {
    WordList list = Sorted(c.words);
    list.DeleteWordsOf(Sorted(c.others));
    EXPECT_EQ(list.Words(), c.expected) << c.name;
  }
}

TEST(WordListTest, DeleteWordsOfAlsoDeletesWhatThePredicateNamesInTheSamePass) {
  WordList list = Sorted({"a", "bb", "ccc", "dddd", "e"});
  // "ccc" is deleted by the list alone, "a" by the predicate alone, and "e" is named by both.
  list.DeleteWordsOf(Sorted({"CCC", "e"}), [](const WordList::Entry& entry) { return entry.word.size() < 2; });
  EXPECT_EQ(list.Words(), (std::vector<std::string>{"bb", "dddd"}));
}

TEST(WordListTest, DeleteWordsOfGivesTheSameListOnManyThreads) {
  // Slices of 4096 words and more go to threads of their own; exclusions
  // fall at slice bounds, before the first word and after the last.
  std::vector<std::string> words;
  std::vector<std::string> others = {"Aaa", "zzz"};
  std::vector<std::string> expected;
  for (int i = 0; i < 20000; ++i) {
    words.push_back("Wort" + std::to_string(i));
    // Wort3 is deleted by the exclusion list, Wort25 by the predicate, Wort15 by both, and Wort4
    // stays.
    if (i % 3 == 0) {
      others.push_back("WORT" + std::to_string(i));
    } else if (words.back().back() != '5') {
      expected.push_back(words.back());
    }
  }
  const WordList exclusions = Sorted(others);
  const auto ends_in_five = [](const WordList::Entry& entry) { return entry.word.back() == '5'; };
  for (unsigned threads : {1, 2, 5}) {
    WordList list = Sorted(words);
    list.DeleteWordsOf(exclusions, ends_in_five, threads);
    EXPECT_EQ(list.Words(), Sorted(expected).Words()) << threads << " threads";
  }
}

TEST(WordListTest, WordsAndKeysSurviveDeletionsAdditionsAndCopies) {
  // Deleting most words makes the list pack its bytes anew; single and bulk
  // additions then share chunks with the packed words; a copy owns its own.
  std::vector<std::string> words;
  for (int i = 0; i < 6000; ++i) words.push_back("Eintrag" + std::to_string(i));
  WordList list = Sorted(words);
  // An empty list of the same encoding and collator, so that the deletions below depend on the
  // predicate alone.
  const WordList none(list.encoding(), list.shared_collator());
  list.DeleteWordsOf(none, [](const WordList::Entry& entry) { return entry.word.back() != '7'; });
  EXPECT_TRUE(list.Add("Zusatz"));
  // "eintrag7" must be refused, because "Eintrag7" survived the deletion and is still found in the
  // packed list.
  list.AddAll({"Anfang", "eintrag7", "Mitte"});
  auto copy = std::make_unique<WordList>(list);
  // Empties the original while the copy lives on; the checks below would fail if the copy still
  // leaned on the original's bytes.
  list.DeleteWordsOf(none, [](const WordList::Entry&) { return true; });
  EXPECT_TRUE(list.entries().empty());

  std::vector<std::string> expected = {"Anfang", "Mitte", "Zusatz"};
  for (const std::string& word : words) {
    if (word.back() == '7') expected.push_back(word);
  }
  EXPECT_EQ(copy->Words(), Sorted(expected).Words());
  // Keys are computed anew from the words, which catches a key that was moved or copied wrongly
  // even when its word is right.
  for (const WordList::Entry& entry : copy->entries()) {
    EXPECT_EQ(entry.key, German()->SortKey(entry.word, Encoding::kUtf8)) << entry.word;
  }
}

// The page's "ü" is the single byte FC and the exclusion's "Ü" is two UTF-8 bytes, so comparing
// bytes would never match; both sides have to be compared as text.
TEST(WordListTest, WordsOfDifferentEncodingsCompareByText) {
  WordList page(Encoding::kWindows1252, German());
  page.AddAll({"F\xFCr", "Tisch"});  // windows-1252 "Für"
  page.DeleteWordsOf(Sorted({"FÜR"}));
  EXPECT_EQ(page.Words(), std::vector<std::string>{"Tisch"});
}

}  // namespace
}  // namespace norvane
