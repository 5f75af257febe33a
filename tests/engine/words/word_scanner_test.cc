/*
 * Checks how words are picked out of a page and gathered into a sorted list. Hand-written pages
 * pin down the rules for tags, entities, hyphens, short words and exclusions. The differential
 * tests then build pages from tricky snippets and lowercase filler, and compare the scanner with a
 * reference scanner, either on the raw sequence of words or on the finished list. They vary the
 * shift, the classifier, the encoding and the thread count, none of which may make the two differ.
 * The last tests read from files and check the error messages.
 */
#include "engine/words/word_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/error.h"
#include "engine/update/scan_file_testing.h"
#include "engine/words/page_words.h"
#include "tests/reference/reference_scanner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/word_lists.h"

namespace norvane {
namespace {

using testing::ExclusionList;

// The page is taken as windows-1252 unless told otherwise, while the exclusions are text in UTF-8.
// The words come back in list order, not in page order.
std::vector<std::string> Scan(std::string_view page, const std::vector<std::string>& exclusions = {},
                              Encoding encoding = Encoding::kWindows1252) {
  return ScanWords(page, encoding, ExclusionList(exclusions)).Words();
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The expected words stand in collation order: "Foo> Bar" gives "Bar" before "Foo".
struct ScanCase {
  const char* name;
  std::string page;
  std::vector<std::string> expected;
};

class ScanWordsTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanWordsTest, CollectsTheWordsOfThePage) { EXPECT_EQ(Scan(GetParam().page), GetParam().expected); }

// A word starts at a capital from A to Z, so "eBay" gives "Bay", "&Uuml;ber" gives "Uuml;ber", and
// a word that begins with the byte DC gives nothing. Removing one entity can complete another:
// "Wort&qu&quot;ot;" becomes "Wort&quot;" and then "Wort". One final hyphen is cut, so "Nord--"
// keeps its first. Words of fewer than three characters are dropped after that.
INSTANTIATE_TEST_SUITE_P(
    PageSamples, ScanWordsTest,
    ::testing::Values(
        ScanCase{"SentenceWithLineEnd", "Hallo Welt.\r\n", {"Hallo", "Welt"}},
        ScanCase{"TagNamesAreNoWords", "<TITLE>Meine Seite</TITLE>", {"Meine", "Seite"}},
        ScanCase{"LettersGluedToAClosingTagAreDropped", "<B>Wichtig</B>es Wort", {"Wichtig", "Wort"}},
        ScanCase{"StrayCloserInsideAWordIsPassedOver", "Foo>Bar ", {"FooBar"}},
        ScanCase{"StrayCloserBeforeABlankEndsTheWord", "Foo> Bar", {"Bar", "Foo"}},
        ScanCase{"DoubleCloserCutsTheWord", "Foo>>Bar ", {"Foo"}},
        ScanCase{"QuotEntitiesAreRemoved", "&quot;Zitat&quot; ", {"Zitat"}},
        ScanCase{"TrailingHyphenIsRemovedOnce", "Stadt-\r Ost--West Nord-- ", {"Nord-", "Ost--West", "Stadt"}},
        ScanCase{"EntitiesStayInsideWords", "F&uuml;r &Uuml;ber \xDC" "ber ", {"F&uuml;r", "Uuml;ber"}},
        ScanCase{"SemicolonAndTabBelongToTheWord", "Ende;weiter Eins\tZwei ", {"Eins\tZwei", "Ende;weiter"}},
        ScanCase{"EqualWordsKeepTheFirstMet", "HTML html Html ", {"HTML"}},
        ScanCase{"ShortWordsAreDropped", "Ab Cd Efg A4 X11 ", {"Efg", "X11"}},
        ScanCase{"LastWordWithoutLineEnd", "Text Ende", {"Ende", "Text"}},
        ScanCase{"UnclosedTagHidesTheRest", "Vorher <a href=Nachher Sonst", {"Vorher"}},
        ScanCase{"CtrlZEndsTheText", "Anfang \x1A Danach", {"Anfang"}},
        ScanCase{"EmptyPage", "", {}},
        ScanCase{"CapitalInsideALowerCaseRunStartsAWord", "eBay iPhone ", {"Bay", "Phone"}},
        ScanCase{"TagInsideAWordCutsIt", "Haus<i>tür</i> Dach", {"Dach", "Haus"}},
        ScanCase{"NestedQuotRemovalCompletesNewEntity", "Wort&qu&quot;ot; ", {"Wort"}},
        ScanCase{"QuotEntitiesClosingAWord", "Zitat&quot; Paar&quot;&quot; Ende-&quot; Mit&amp;&quot; Zum>&quot; ",
                 {"Ende", "Mit&amp;", "Paar", "Zitat", "Zum"}},
        ScanCase{"WordEndingCharactersSplit", "Eins!Zwei\"Drei(Vier)Fünf,Sechs.Sieben:Acht?Neun[Zehn]Elf",
                 {"Acht", "Drei", "Eins", "Elf", "Fünf", "Neun", "Sechs", "Sieben", "Vier", "Zehn", "Zwei"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One exclusion removes every spelling: both "Das" and "DAS" go, though only "Das" is listed.
TEST(ScanWordsExclusionTest, ExcludedWordsAreDroppedIgnoringCase) {
  EXPECT_EQ(Scan("Das Haus DAS ", {"Das"}), std::vector<std::string>{"Haus"});
}

TEST(ScanWordsExclusionTest, ExclusionsAreComparedWhole) {
  // A trailing blank or a leading "&" makes an exclusion that matches nothing.
  EXPECT_EQ(Scan("Die Uuml;ber ", {"Die ", "&Uuml;ber"}), (std::vector<std::string>{"Die", "Uuml;ber"}));
}

TEST(ScanWordsExclusionTest, TextExclusionsMatchWindows1252PageWords) {
  // The exclusion list holds text (UTF-8); the page holds windows-1252 bytes.
  EXPECT_EQ(Scan("F\xFCr Tisch ", {"Für"}), std::vector<std::string>{"Tisch"});
}

TEST(ScanWordsOrderTest, ResultFollowsGermanCollationIgnoringCase) {
  // "ü" sorts like "u" here, so the word with the byte FC stands before "Mut", as "mud" comes
  // before "mut". The literal is split because a hex escape takes in all hex digits that follow
  // and would swallow the "d" and "e".
  EXPECT_EQ(Scan("Zebra Mutter M\xFC" "de Mut Apfel BAUM Ast ", {}),
            (std::vector<std::string>{"Apfel", "Ast", "BAUM", "M\xFC" "de", "Mut", "Mutter", "Zebra"}));
}

TEST(ScanWordsUtf8Test, MinimumLengthCountsCharactersNotBytes) {
  // "Tü" is two characters (three bytes) and is dropped; "Tür" stays.
  EXPECT_EQ(Scan("T\xC3\xBC T\xC3\xBCr ", {}, Encoding::kUtf8), std::vector<std::string>{"T\xC3\xBCr"});
}

// The vectorised scanner against the reference scanner. Each snippet is
// placed after every length of filler from 0 to 140 bytes, so each of its
// bytes meets every place in a 16-, 32- and 64-byte block and the block
// boundaries fall inside its tags, words and entities.
struct Snippet {
  // More than a label: PageOfAllSnippets picks out one snippet by this name, so renaming that
  // snippet changes the page it builds.
  const char* name;
  std::string text;
};

const std::vector<Snippet>& TrickySnippets() {
  using namespace std::string_literals;
  // The "s" suffix on the text with a byte 0 keeps its full length; a plain literal converted to a
  // string would end at that byte. The order counts too, since PageOfAllSnippets closes its page
  // with the last element.
  static const std::vector<Snippet> snippets = {
      {"TagInsideAWord", "Haus<i>T\xFCr</i>Dach Haus<i>Fenster</i> "},
      {"LettersGluedToAClosingTag", "<B>Wichtig</B>es Wort "},
      {"StrayClosers", "Foo>Bar Foo> Bar Foo>>Bar Foo>>>Bar >Anfang "},
      {"CloserBeforeATag", "Wort><i>x</i>y Ende "},
      {"CapitalsInsideTags", "<A HREF=\"Ziel\" TITLE=\"Kein Wort\">Text</A> "},
      {"WordEndInsideATagInsideAWord", "Haus<a title=\"x y\">rest Mehr "},
      {"QuotEntities", "&quot;Zitat&quot; Wort&quot;Ende Wo&quot;rt&quot; &QUOT;Gross&QUOT; "},
      {"QuotClosingAWord", "Wort&quot; Zwei&quot;&quot; Drei>&quot; Vier&amp;&quot; Sued-&quot; "},
      {"QuotCompletedByRemoval", "Wort&qu&quot;ot; Wo&qu>ot;rt Teil&quot "},
      {"Hyphens", "Stadt-\r Ost--West Nord-- Sued-&quot; "},
      {"EveryWordEnd", "Aa\nBb\rCc Dd!Ee\"Ff(Gg)Hh,Ii.Jj:Kk?Ll[Mm]Nn "},
      {"OtherBytesBelongToTheWord", "Eins\tZwei Drei\x01Vier Nu\0ll Bit\x7F\x80\xFF "s},
      {"Utf8", "Gr\xC3\xBC\xC3\x9F" "e \xC3\x9C" "ber T\xC3\xBCr Stra\xC3\x9F" "e "},
      {"WordsAroundSixteenBytes", "Abcdefghijklmno Abcdefghijklmnop Abcdefghijklmnopq Abcdefghijklmnopr "
                                  "Abcdefghijklmnop\xC3\xA4 ABCDEFGHIJKLMNOP "},
      {"LongWords", "Z" + std::string(70, 'z') + " Y" + std::string(200, 'y') + "<b>x</b>" + std::string(70, 'y') + " "},
      {"UnclosedTagAtTheEnd", "Vorher <a href=Nachher Sonst"},
      {"WordAtTheEnd", "Text Ende"},
  };
  return snippets;
}

// Filler has no capitals, so no word begins in it and a snippet's words stay the same ones
// wherever they are shifted. It does contain word ends, and it may stop in the middle of a
// lowercase run.
std::string Filler(std::size_t length) {
  static const std::string pattern = "und die, der. ";
  std::string filler;
  while (filler.size() < length) filler += pattern;
  filler.resize(length);
  return filler;
}

// The snippets one after another, several times, after fillers of many
// lengths; the one that hides the rest of the text comes last.
std::string PageOfAllSnippets() {
  std::string page;
  std::size_t shift = 0;
  for (int round = 0; round < 6; ++round) {
    for (const Snippet& snippet : TrickySnippets()) {
      // An open tag would hide all that follows, and the later rounds would then test nothing.
      if (std::string_view(snippet.name) == "UnclosedTagAtTheEnd") continue;
      // The shift runs on across rounds, so a snippet meets a new filler length in each: the first
      // one gets 0, 16, 32, 48, 64 and then 10 bytes.
      page += Filler(shift++ % 70) + snippet.text;
    }
  }
  // The snippet listed last, "Text Ende", closes the page, so its final word has no word end after
  // it.
  return page + TrickySnippets().back().text;
}

// Kinds that this CPU cannot run are left out rather than reported, so a passing test speaks only
// for the classifiers available on the machine.
std::vector<ClassifierKind> ClassifiersOfThisCpu() {
  std::vector<ClassifierKind> kinds;
  for (ClassifierKind kind : {ClassifierKind::kPlain, ClassifierKind::kSsse3, ClassifierKind::kAvx2}) {
    if (CpuRuns(kind)) kinds.push_back(kind);
  }
  return kinds;
}

TEST(PageWordsTest, EveryClassifierYieldsTheReferenceWordsAtEveryPlaceInABlock) {
  for (const Snippet& snippet : TrickySnippets()) {
    for (std::size_t shift = 0; shift <= 140; ++shift) {
      // The snippet comes twice, so that its second copy is read in whatever state the first one
      // leaves behind, such as an open tag.
      const std::string page = Filler(shift) + snippet.text + " " + snippet.text;
      const std::vector<std::string> expected = reference::PageWordsOf(page);
      for (ClassifierKind kind : ClassifiersOfThisCpu()) {
        ASSERT_EQ(reference::EngineWordsOf(page, kind), expected)
            << snippet.name << " after " << shift << " bytes, classifier " << static_cast<int>(kind);
      }
    }
  }
}

TEST(PageWordsTest, EachWordIsRankedWhereItBeginsInTheText) {
  // The rank decides which of equal words was met first.
  const std::string page = PageOfAllSnippets();
  std::size_t last = 0;
  bool first = true;
  PageWords words(page);
  // An empty batch marks the end of the text. The words of a batch are looked at before the next
  // one is asked for.
  for (auto batch = words.NextBatch(); !batch.empty(); batch = words.NextBatch()) {
    for (const RankedWord& word : batch) {
      ASSERT_LT(word.rank, page.size());
      EXPECT_EQ(page[word.rank], word.word[0]) << word.rank;
      // Ranks must rise strictly; two words with the same rank would leave open which of them was
      // met first.
      EXPECT_TRUE(first || word.rank > last) << word.rank;
      first = false;
      last = word.rank;
    }
  }
  // Without this, a scanner that yields no words at all would pass, because the checks in the loop
  // would never run.
  EXPECT_FALSE(first);
}

TEST(PageWordsTest, TheFirstByte26EndsTheTextInEveryPlaceAroundARoundOfBlocks) {
  // The end of the text is searched for a round of blocks (4 KiB) at a time,
  // just before they are classified: a byte 26 just before, at and after the
  // edge of a round, inside words and tags, and a second one after it.
  const std::string text = Filler(4050) + "Anfang Haus<b>Mitte</b> &quot;Zitat&quot; Foo>Bar Stadt- Ende Wort" +
                           Filler(4100) + "Noch Mehr Worte";
  // The edge of the round, 4096, falls on the "B" of "Foo>Bar", so the positions tried cover the
  // words, tags and entities on both sides of it.
  for (std::size_t at = 4050; at < 4150; ++at) {
    std::string page = text;
    page[at] = '\x1A';
    // A second end mark far behind the first; a search that reports a later one would let extra
    // words through.
    page[text.size() - 3] = '\x1A';
    // The reference gets the text already cut at the first byte 26, so the expectation does not
    // depend on how it treats that byte.
    const std::vector<std::string> expected = reference::PageWordsOf(std::string_view(page).substr(0, at));
    for (ClassifierKind kind : ClassifiersOfThisCpu()) {
      ASSERT_EQ(reference::EngineWordsOf(page, kind), expected)
          << "byte 26 at " << at << ", classifier " << static_cast<int>(kind);
    }
  }
}

TEST(PageWordsTest, ManyWordsSpanSeveralBatches) {
  std::string page;
  // Every seventh word carries an entity to be removed and the others do not, so words taken as
  // they stand and words that had to be edited mix within the batches.
  for (int i = 0; i < 3000; ++i) page += "Wort" + std::to_string(i % 700) + (i % 7 == 0 ? "&quot; " : " A ");
  EXPECT_EQ(reference::EngineWordsOf(page, BestClassifier()), reference::PageWordsOf(page));
}

TEST(ScanWordsDifferentialTest, TheListEqualsTheReferenceInBothEncodings) {
  // "Haus" and "ende" occur in the snippets and must vanish in both scans, the latter by matching
  // "Ende"; "Zzz" matches nothing.
  const WordList exclusions = ExclusionList({"Haus", "ende", "Zzz"});
  for (const Snippet& snippet : TrickySnippets()) {
    for (std::size_t shift : {0, 1, 15, 31, 58, 63, 64, 100}) {
      const std::string page = Filler(shift) + snippet.text + " " + snippet.text;
      for (Encoding encoding : {Encoding::kWindows1252, Encoding::kUtf8}) {
        EXPECT_TRUE(reference::SameEntries(ScanWords(page, encoding, exclusions),
                                           reference::ScanWords(page, encoding, exclusions)))
            << snippet.name << " after " << shift << " bytes";
      }
    }
  }
}

TEST(ScanWordsDifferentialTest, TheTextEndsAtAByte26AtEveryPlaceAroundABlockBoundary) {
  const std::string text = Filler(50) + "Anfang Haus<b>Mitte</b> &quot;Zitat&quot; Foo>Bar Stadt- Ende Wort" +
                           Filler(20) + "Noch Mehr Worte";
  const WordList exclusions = ExclusionList({});
  // Position 0 is included, where the text is empty and no word may be found.
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::string page = text;
    page[at] = '\x1A';
    for (Encoding encoding : {Encoding::kWindows1252, Encoding::kUtf8}) {
      EXPECT_TRUE(reference::SameEntries(ScanWords(page, encoding, exclusions),
                                         reference::ScanWords(page, encoding, exclusions)))
          << "byte 26 at " << at;
    }
  }
}

// A page big enough to be scanned on several threads: the first byte 26
// ends its text, wherever it lies among the threads' pieces.
TEST(ScanWordsTest, TheFirstByte26EndsABigPage) {
  // Lies above the size from which a page counts as big, with some bytes to spare.
  const std::size_t size = kParallelScanBytes + 4096;
  const struct {
    const char* name;
    // In rising order, because the front is used as the place where the text ends.
    std::vector<std::size_t> byte_26_at;
    std::vector<std::string> expected;
  } cases[] = {
      {"None", {}, {"Anfang", "Nachher", "Vorher"}},
      {"InTheFirstShare", {size / 10, size / 2}, {"Anfang", "Vorher"}},
      {"InTheMiddleAndLater", {size / 2, size - 100}, {"Anfang", "Vorher"}},
      {"NearTheEnd", {size - 100}, {"Anfang", "Vorher"}},
  };
  for (const auto& c : cases) {
    std::string page = "Anfang " + Filler(size);
    const std::size_t first = c.byte_26_at.empty() ? size / 3 : c.byte_26_at.front();
    // The 16 new bytes replace 16 old ones, so the page keeps its length. "Vorher" ends just
    // before the position "first" and the blank after it lies exactly there. The byte 26 then
    // overwrites that blank, leaving "Vorher" inside the text and "Nachher" outside.
    page.replace(first - 7, 16, " Vorher Nachher ");
    for (const std::size_t at : c.byte_26_at) page[at] = '\x1A';
    for (unsigned threads : {0u, 4u}) {
      const ScanOptions options{.threads = threads};
      EXPECT_EQ(ScanWords(page, Encoding::kWindows1252, ExclusionList({}), options).Words(), c.expected)
          << c.name << ", " << threads << " threads";
    }
  }
}

TEST(ScanWordsDifferentialTest, ShortAndLongWordsThatDifferLateStayApart) {
  // Words of up to 16 bytes live in the table's slots, longer ones are
  // compared byte by byte; equal heads must not merge different words, and
  // the first met of equal words stays.
  std::string page;
  for (const char* tail : {"", "a", "b", "ab", "ba", "\xC3\xA4", "A"}) {
    // Together with the tails, these lengths fall on both sides of 16 bytes: length 15 with tail
    // "a" and length 16 with none are two different words of 16 bytes each.
    for (std::size_t length : {7, 8, 9, 15, 16, 17, 24, 33}) {
      page += "B" + std::string(length - 1, 'x') + tail + " ";
      // Equal to the word before it when case is ignored, so the lowercase one has to stay.
      page += "B" + std::string(length - 1, 'X') + tail + " ";
    }
  }
  for (Encoding encoding : {Encoding::kWindows1252, Encoding::kUtf8}) {
    const WordList none = ExclusionList({});
    EXPECT_TRUE(reference::SameEntries(ScanWords(page, encoding, none), reference::ScanWords(page, encoding, none)));
  }
}

TEST(ScanWordsExclusionTest, EveryPlaceInALongExclusionListIsFound) {
  // Exclusions before, between and after the page's words, and equal to its
  // first and last word.
  std::vector<std::string> exclusions;
  // Of Wort0 to Wort299 on the page, the multiples of 7 are excluded: Wort7 goes, while Wort8
  // falls between two exclusions and stays.
  for (int i = 0; i < 5000; ++i) exclusions.push_back("Wort" + std::to_string(i * 7));
  exclusions.insert(exclusions.end(), {"Aaa", "Anfang", "Mitte", "Zzzz", "Zyklus"});
  const WordList list = ExclusionList(exclusions);
  std::string page = "Anfang Mitte Zyklus Ende ";
  for (int i = 0; i < 300; ++i) page += "Wort" + std::to_string(i) + " ";
  EXPECT_TRUE(reference::SameEntries(ScanWords(page, Encoding::kWindows1252, list),
                                     reference::ScanWords(page, Encoding::kWindows1252, list)));
  EXPECT_EQ(Scan("Anfang Mitte Ende ", exclusions), std::vector<std::string>{"Ende"});
}

// The scan of a big page in pieces, on several threads, must give exactly
// the list of one scan.
TEST(ParallelScanTest, TwoPiecesCutAtAFreshStartYieldTheWholeTextsWords) {
  const std::string page = PageOfAllSnippets();
  const std::vector<std::string> expected = reference::PageWordsOf(page);
  std::size_t cuts = 0;
  // Looks for a cut from each position of the page. A cut is right if scanning the two parts
  // separately gives the same words in the same order as scanning the whole.
  for (std::size_t position = 0; position < page.size(); ++position) {
    const std::size_t cut = NextFreshStart(page, 0, position, page.size());
    // No fresh start was found from here, which is a permitted answer and not a failure.
    if (cut == std::string_view::npos) continue;
    ASSERT_GT(cut, position);
    ++cuts;
    std::vector<std::string> words = reference::EngineWordsOf(std::string_view(page).substr(0, cut), BestClassifier());
    const std::vector<std::string> rest = reference::EngineWordsOf(std::string_view(page).substr(cut), BestClassifier());
    words.insert(words.end(), rest.begin(), rest.end());
    ASSERT_EQ(words, expected) << "looking from " << position << ", cut at " << cut;
  }
  // Guards against a search that nearly always gives up, which would pass the loop without testing
  // any cuts.
  EXPECT_GT(cuts, page.size() / 2);
}

TEST(ParallelScanTest, FreshStartsAreFoundOnlyWhereTheStateIsKnown) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t fresh;
    std::size_t position;
    std::size_t expected;
  };
  const std::size_t npos = std::string_view::npos;
  // Ten bytes longer than the search may reach, and free of tags and word ends.
  const std::string far(kFreshStartReach + 10, 'x');
  // In "<a b>c d" the search starts on the blank inside the tag, passes over it, and finds the
  // blank at 6, hence 7. With "far", a known start at 0 lies ten bytes out of reach, so the state
  // stays unknown. A start at 20 lies ten bytes within reach, and the place after the blank is
  // found.
  const Case cases[] = {
      {"AfterAWordEnd", "Haus Dach", 0, 0, 5},
      {"InsideATagItsBlankDoesNotCount", "<a b>c d", 0, 2, 7},
      {"AfterAStrayCloser", "a>b c", 0, 2, 4},
      {"InsideAQuotEntity", "W&quot;x y", 0, 3, 9},
      {"InsideAnUnclosedTagThereIsNone", "a <b c d", 0, 3, npos},
      {"NoWordEndBeforeTheLimit", "abcdef", 0, 0, npos},
      {"NoMarkerWithinReach", far + " a", 0, far.size(), npos},
      {"TheKnownFreshStartWithinReach", far + " a", 20, far.size(), far.size() + 1},
      {"NoWordEndWithinReach", "a" + far + " b", 0, 1, npos},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextFreshStart(c.text, c.fresh, c.position, c.text.size()), c.expected) << c.name;
  }
}

TEST(ParallelScanTest, EveryThreadCountGivesTheListOfOneScan) {
  const std::string page = PageOfAllSnippets();
  const WordList exclusions = ExclusionList({"Haus", "Wort"});
  for (Encoding encoding : {Encoding::kWindows1252, Encoding::kUtf8}) {
    // Built once per encoding by the reference scanner, so the thread counts are all held to the
    // same list.
    const WordList expected = reference::ScanWords(page, encoding, exclusions);
    for (unsigned threads = 2; threads <= 9; ++threads) {
      const ScanOptions options{.threads = threads};
      EXPECT_TRUE(reference::SameEntries(ScanWords(page, encoding, exclusions, options), expected))
          << threads << " threads";
    }
  }
}

TEST(ParallelScanTest, ShortWordsThatDifferOnlyInTheirLastByteOrSizeStayApart) {
  // Each thread remembers the short words it has sent, by their bytes and
  // size, and sends each once: words around the longest size it remembers
  // that differ only at their end, met again and again in changing order,
  // must each reach the list, ranked where it was first met.
  std::vector<std::string> words;
  for (std::size_t length : {3, 14, 15, 16, 17}) {
    const std::string word = "W" + std::string(length - 1, 'q');
    // For length 15 this gives three words of 15 bytes that differ in the last one, and the next
    // line adds one of 16 bytes. Over the five lengths that makes 20 different words.
    for (char last : {'q', 'r', 'p'}) words.push_back(word.substr(0, length - 1) + last);
    words.push_back(word + 's');
  }
  std::string page;
  for (int round = 0; round < 300; ++round) {
    // 7 and 20 have no common divisor, so each round contains every word once, and the round
    // number moves the starting point.
    for (std::size_t i = 0; i < words.size(); ++i) page += words[(i * 7 + round) % words.size()] + " ";
  }
  const WordList none = ExclusionList({});
  const WordList expected = reference::ScanWords(page, Encoding::kWindows1252, none);
  // Confirms that the reference keeps all the words apart, as the comparison below would mean
  // little if some had merged.
  ASSERT_EQ(expected.entries().size(), words.size());
  for (unsigned threads : {2, 3, 5}) {
    const ScanOptions options{.threads = threads};
    EXPECT_TRUE(reference::SameEntries(ScanWords(page, Encoding::kWindows1252, none, options), expected))
        << threads << " threads";
  }
}

TEST(ParallelScanTest, ManyDistinctWordsGiveTheListOfTheReference) {
  // Enough distinct words that the tables grow past the sizes kept in the
  // heap and are packed before they are read, and that the sort goes by
  // buckets; every fifth word is too long for a slot, some differ in case.
  std::string page;
  for (int i = 0; i < 60000; ++i) {
    // 7919 and 45000 have no common divisor, so the first 45000 numbers are all different and the
    // last 15000 repeat earlier ones.
    std::string word = "Wort" + std::to_string(i * 7919 % 45000);
    if (i % 5 == 0) word += "Langerwortzusatz";
    if (i % 11 == 0) word[1] = 'O';
    // The tag directly after a word ends it as a blank would, and the lowercase "x" adds no word
    // of its own.
    page += word + (i % 13 == 0 ? "<b> x</b>\n" : " ");
  }
  const WordList exclusions = ExclusionList({"Wort7919"});
  const WordList expected = reference::ScanWords(page, Encoding::kWindows1252, exclusions);
  ASSERT_GT(expected.entries().size(), 40000u);
  for (unsigned threads : {1, 4}) {
    const ScanOptions options{.threads = threads};
    EXPECT_TRUE(reference::SameEntries(ScanWords(page, Encoding::kWindows1252, exclusions, options), expected))
        << threads << " threads";
  }
}

TEST(ScanWordsFileTest, ReadsTheFileAndRecognisesItsEncoding) {
  testing::TempDir dir;
  // "page" is what Write returns and goes to the overload that takes no encoding. If the charset
  // were missed, the two bytes of "ü" would be read as two characters and the exclusion "Tür"
  // would not match.
  const std::string page = dir.Write("seite.html", "<meta charset=\"utf-8\">Gr\xC3\xBC\xC3\x9F" "e Tür ");
  EXPECT_EQ(ScanWords(page, ExclusionList({"T\xC3\xBCr"})).Words(), std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F" "e"});
}

TEST(ScanWordsFileTest, UnreadableFilesRaiseTheRunTimeMessage) {
  testing::TempDir dir;
  const WordList none = ExclusionList({});
  try {
    ScanWords(dir.File("fehlt.html"), none);
    // Reached only if the call did not throw. FAIL leaves the test at once, so the second half is
    // then not run.
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Datei nicht gefunden");
  }
  try {
    // The directory itself is passed as the file: it exists but cannot be read as a page, which
    // must give a different message from a missing file.
    ScanWords(dir.path(), none);
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Dateizugriff verweigert");
  }
}

}  // namespace
}  // namespace norvane
