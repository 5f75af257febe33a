/*
 * Checks the word list in its two modes, and the collator that orders it. A sorted list keeps its
 * words in collation order and takes only the first of several that compare equal; an unsorted one
 * appends whatever it is given. Lookup goes through the same comparison in either mode. The
 * collator tests show which environment variable picks the locale and that the locale decides the
 * order.
 */
#include "engine/word_list.h"

#include <gtest/gtest.h>

#include "engine/error.h"
#include "tests/support/word_lists.h"

namespace norvane {
namespace {

using testing::German;

// The sorted lists under test are held like an exclusion list.
WordList Sorted(std::vector<std::string> words) { return testing::ExclusionList(std::move(words)); }

TEST(WordListTest, SortedModeOrdersIgnoringCaseAndKeepsTheFirstMet) {
  // "das" comes before "Das" and "Haus" before "HAUS", so the earlier spellings stay. "Tür" and
  // "Tur" are different words, and the plain letter sorts first although it was added last.
  const WordList list = Sorted({"das", "Haus", "Das", "apfel", "HAUS", "Tür", "Tur"});
  EXPECT_EQ(list.Words(), (std::vector<std::string>{"apfel", "das", "Haus", "Tur", "Tür"}));
}

TEST(WordListTest, SingleAddsAndBulkAddsAgree) {
  const std::vector<std::string> words = {"Zug", "alpha", "ALPHA", "Müller", "Mueller", "", "zug", "Beta"};
  WordList one_by_one(WordList::Order::kSorted, Encoding::kUtf8, German());
  // One word at a time here, the whole vector at once in Sorted. Equal words, such as "Zug" and
  // "zug", must resolve to the same spelling on both ways, and the empty word must be treated
  // alike.
  for (const std::string& word : words) one_by_one.Add(word);
  EXPECT_EQ(one_by_one.Words(), Sorted(words).Words());
}

TEST(WordListTest, AddReportsWhetherTheWordWasTaken) {
  WordList list = Sorted({"Haus"});
  EXPECT_FALSE(list.Add("haus"));
  EXPECT_TRUE(list.Add("Hausen"));
  EXPECT_EQ(list.Count(), 2);
}

TEST(WordListTest, BulkAddKeepsWordsAlreadyPresent) {
  WordList list = Sorted({"haus"});
  // "haus" was there first and beats "HAUS"; within the batch, "Dach" beats "dach".
  list.AddAll({"HAUS", "Dach", "dach"});
  EXPECT_EQ(list.Words(), (std::vector<std::string>{"Dach", "haus"}));
}

TEST(WordListTest, UnsortedModeAppendsEverything) {
  WordList list(WordList::Order::kUnsorted, Encoding::kUtf8, German());
  list.AddAll({"b", "a", "B", ""});
  list.Add("a");
  EXPECT_EQ(list.Words(), (std::vector<std::string>{"b", "a", "B", "", "a"}));
  // The comparison ignores case, and the first match counts: "a" stands at 1 and again at 4.
  EXPECT_EQ(list.IndexOf("A"), 1);
}

TEST(WordListTest, IndexOfUsesTheComparisonInBothModes) {
  // Held as Drei, Eins, Zwei, so the indexes below follow the sorted order, not the order given.
  const WordList list = Sorted({"Eins", "Zwei", "Drei"});
  EXPECT_EQ(list.IndexOf("zwei"), 2);
  EXPECT_EQ(list.IndexOf("DREI"), 0);
  EXPECT_EQ(list.IndexOf("Vier"), -1);
}

TEST(WordListTest, AssignReplacesAndAppliesTheTargetsMode) {
  WordList target = Sorted({"alt"});
  WordList unsorted(WordList::Order::kUnsorted, Encoding::kUtf8, German());
  unsorted.AddAll({"b", "a", "A"});
  // The old word "alt" goes, and the target stays sorted: "b", "a", "A" become "a", "b", with "A"
  // dropped as equal to "a".
  target.Assign(unsorted.Words());
  EXPECT_EQ(target.Words(), (std::vector<std::string>{"a", "b"}));
}

TEST(WordListTest, DeleteOutsideTheListIsTheListIndexError) {
  WordList list = Sorted({"a"});
  // With one word, index 1 is already outside: the valid range ends at Count() - 1.
  EXPECT_THROW(list.Delete(1), Error);
  try {
    (void)list[-1];
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Der Index der Liste überschreitet das Maximum (-1)");
  }
  // The refused calls took nothing away, so the word is still there to delete.
  list.Delete(0);
  EXPECT_EQ(list.Count(), 0);
}

TEST(WordListTest, WordsOfDifferentEncodingsCompareByText) {
  WordList page(WordList::Order::kSorted, Encoding::kWindows1252, German());
  page.Add("F\xFCr");  // windows-1252 "Für"
  const WordList text = Sorted({"FÜR"});
  // The key is made from the text, not from its bytes, so 0xFC in one list meets a two-byte letter
  // in the other, here across letter case as well.
  EXPECT_EQ(page.IndexOfKey(text.entries()[0].key), 0);
}

TEST(CollatorTest, LocaleComesFromTheEnvironmentInItsOrder) {
  struct Case {
    const char* lc_all;
    const char* lc_collate;
    const char* lang;
    const char* expected;
  };
  // LC_ALL goes before LC_COLLATE, and that before LANG. An empty value counts as unset, but "C"
  // or "POSIX" decides and gives "", without falling through to "sv_SE". The codeset and the "@"
  // part are cut off.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
      {nullptr, "sv_SE.UTF-8@euro", "de_DE.UTF-8", "sv_SE"},
      {"C", "sv_SE", "de_DE", ""},
      {"POSIX", nullptr, nullptr, ""},
      {"", "fr_FR", nullptr, "fr_FR"},
  };
  for (const Case& c : cases) {
    // The first pair is spelled out because the list takes its element type from it.
    for (auto [name, value] : {std::pair{"LC_ALL", c.lc_all}, {"LC_COLLATE", c.lc_collate}, {"LANG", c.lang}}) {
      if (value == nullptr) {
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
  WordList swedish(WordList::Order::kSorted, Encoding::kUtf8, Collator::ForLocale("sv_SE"));
  swedish.AddAll({"Öl", "Zug", "Ost"});
  EXPECT_EQ(swedish.Words(), (std::vector<std::string>{"Ost", "Zug", "Öl"}));
  EXPECT_EQ(Sorted({"Öl", "Zug", "Ost"}).Words(), (std::vector<std::string>{"Öl", "Ost", "Zug"}));
}

}  // namespace
}  // namespace norvane
