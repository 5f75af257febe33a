/*
 * Checks which words the scanner takes from a page under the plain rules. A word starts at an
 * ASCII capital, runs until a word-ending character or a tag, is trimmed, and is kept if it has at
 * least three characters, is not excluded and equals no word already met. Most tests hand over the
 * page text with its encoding; the file tests use the overload that reads a path and recognises
 * the encoding itself.
 */
#include "engine/word_scanner.h"

#include <gtest/gtest.h>

#include "engine/error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/word_lists.h"

namespace norvane {
namespace {

using testing::ExclusionList;

// The encoding is given, not detected. Umlauts written directly in the samples reach the scanner
// as two bytes, which windows-1252 reads as two ordinary characters and which pass through
// unchanged.
std::vector<std::string> Scan(std::string_view page, const std::vector<std::string>& exclusions = {},
                              Encoding encoding = Encoding::kWindows1252) {
  return ScanWords(page, encoding, ExclusionList(exclusions)).Words();
}

struct ScanCase {
  const char* name;
  std::string page;
  // In the order of the list, not of the page: "Foo> Bar" gives "Bar" before "Foo".
  std::vector<std::string> expected;
};

class ScanWordsTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanWordsTest, CollectsTheWordsOfThePage) { EXPECT_EQ(Scan(GetParam().page), GetParam().expected); }

// Some rows traced: in "eBay" the word starts at the "B". "&Uuml;ber" loses its "&" for the same
// reason, while 0xDC is no ASCII capital and starts nothing. One stray ">" inside a word is left
// out and the word goes on, giving "FooBar"; two end it, and "Bar" is lost. "Nord--" loses one
// hyphen only. Taking "&quot;" out of "Wort&qu&quot;ot;" leaves "Wort&quot;", which is removed in
// turn.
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
        ScanCase{"WordEndingCharactersSplit", "Eins!Zwei\"Drei(Vier)Fünf,Sechs.Sieben:Acht?Neun[Zehn]Elf",
                 {"Acht", "Drei", "Eins", "Elf", "Fünf", "Neun", "Sechs", "Sieben", "Vier", "Zehn", "Zwei"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanWordsExclusionTest, ExcludedWordsAreDroppedIgnoringCase) {
  // One exclusion removes both "Das" and "DAS", since it is compared as the list compares.
  EXPECT_EQ(Scan("Das Haus DAS ", {"Das"}), std::vector<std::string>{"Haus"});
}

// The second exclusion fails because the scanned word starts at its capital and so never carries
// the "&".
TEST(ScanWordsExclusionTest, ExclusionsAreComparedWhole) {
  // A trailing blank or a leading "&" makes an exclusion that matches nothing.
  EXPECT_EQ(Scan("Die Uuml;ber ", {"Die ", "&Uuml;ber"}), (std::vector<std::string>{"Die", "Uuml;ber"}));
}

TEST(ScanWordsExclusionTest, TextExclusionsMatchWindows1252PageWords) {
  // The exclusion list holds text (UTF-8); the page holds windows-1252 bytes.
  EXPECT_EQ(Scan("F\xFCr Tisch ", {"Für"}), std::vector<std::string>{"Tisch"});
}

TEST(ScanWordsOrderTest, ResultFollowsGermanCollationIgnoringCase) {
  // The umlaut sorts with "u" at first, so the word with 0xFC comes before "Mut", "d" being before
  // "t". "Mut" in turn comes before the longer "Mutter".
  EXPECT_EQ(Scan("Zebra Mutter M\xFC" "de Mut Apfel BAUM Ast ", {}),
            (std::vector<std::string>{"Apfel", "Ast", "BAUM", "M\xFC" "de", "Mut", "Mutter", "Zebra"}));
}

TEST(ScanWordsUtf8Test, MinimumLengthCountsCharactersNotBytes) {
  // "Tü" is two characters (three bytes) and is dropped; "Tür" stays.
  EXPECT_EQ(Scan("T\xC3\xBC T\xC3\xBCr ", {}, Encoding::kUtf8), std::vector<std::string>{"T\xC3\xBCr"});
}

TEST(ScanWordsFileTest, ReadsTheFileAndRecognisesItsEncoding) {
  testing::TempDir dir;
  // The charset matters to the result: read as windows-1252, the bytes of "Tür" would be other
  // text, and the exclusion would not match.
  const std::string page = dir.Write("seite.html", "<meta charset=\"utf-8\">Gr\xC3\xBC\xC3\x9F" "e Tür ");
  EXPECT_EQ(ScanWords(page, ExclusionList({"T\xC3\xBCr"})).Words(), std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F" "e"});
}

TEST(ScanWordsFileTest, UnreadableFilesRaiseTheRunTimeMessage) {
  testing::TempDir dir;
  const WordList none = ExclusionList({});
  try {
    ScanWords(dir.File("fehlt.html"), none);
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Datei nicht gefunden");
  }
  try {
    // A directory exists but can't be read as a page, so it gets another message than the missing
    // file. Neither message names the path.
    ScanWords(dir.path(), none);
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Dateizugriff verweigert");
  }
}

}  // namespace
}  // namespace norvane
