/*
 * Checks the scanner that takes rules for capitals, character references and skipped parts, and
 * that can split a page among threads. Random pages show two things: with plain rules it finds the
 * words of ScanWords, and under other rules several threads give the words and counts of one. A
 * table of small pages then fixes what the rules mean, and a last test covers counting.
 */
#include "engine/words/ruled_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/words/word_scanner.h"
#include "tests/support/word_lists.h"

namespace norvane {
namespace {

using testing::ExclusionList;

// For the cases that only need words: threads and counting stay at their defaults.
std::vector<std::string> Scan(std::string_view page, const WordRules& rules, Encoding encoding = Encoding::kWindows1252,
                              const std::vector<std::string>& exclusions = {}) {
  return ScanWordsByRules(page, encoding, ExclusionList(exclusions), rules).words.Words();
}

// Pages of pieces that meet every rule: tags, stray closers, references,
// capitals of both encodings, comments, scripts and styles, word ends.
std::string RandomPage(std::mt19937& random, std::size_t pieces) {
  // Openers and closers are separate pieces, so a page may open a comment, script or tag that
  // never closes, or close one that never opened. Joining pieces without blanks also makes words
  // and references run into each other.
  static const std::vector<std::string> kPieces = {
      "Haus", "haus", "HAUS", "Wort", "x", "Ab", "-", "--", " ", ",", ".", "\r\n", "\n", "\t", "<b>", "</b>", "<",
      ">", ">>", "&quot;", "&Uuml;ber", "&nbsp;", "&amp;", "&#65;", "&#x3B1;", "&lt;", "&quot", "\xC4rger",
      "\xC3\x84rger", "\xC3\xA4", "<!-- Menu -->", "<!--", "-->", "<script>Math.max(a<b)</script>", "<SCRIPT>",
      "</script>", "<style>Arial;</style>", "<style", "\"", "Ende;weiter", "Caf&eacute;", "\xDC", "Stra\xDF" "e"};
  // Both bounds are included, hence the minus one.
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string page;
  for (std::size_t i = 0; i < pieces; ++i) page += kPieces[pick(random)];
  return page;
}

TEST(ScanWordsByRulesTest, PlainRulesGiveTheWordsOfScanWordsOnAnyNumberOfThreads) {
  // A fixed seed, so a failing page comes back on the next run with the same library.
  std::mt19937 random(22);
  const WordList exclusions = ExclusionList({"Wort"});
  for (int round = 0; round < 300; ++round) {
    // 1 to 60 pieces, each length five times. The shortest pages have fewer pieces than there are
    // threads, so a split must cope with parts that hold next to nothing.
    const std::string page = RandomPage(random, 1 + round % 60);
    for (Encoding encoding : {Encoding::kWindows1252, Encoding::kUtf8}) {
      // The other scanner is the reference here, and it knows only the plain rules. That is why
      // the next test has to compare the ruled scan with itself.
      const std::vector<std::string> expected = ScanWords(page, encoding, exclusions).Words();
      for (unsigned threads : {1u, 3u, 7u}) {
        EXPECT_EQ(ScanWordsByRules(page, encoding, exclusions, {}, {.threads = threads}).words.Words(), expected)
            << page << " on " << threads << " threads";
      }
    }
  }
}

TEST(ScanWordsByRulesTest, EveryRuleGivesTheWordsOfOneThreadOnSeveral) {
  std::mt19937 random(23);
  const WordList exclusions = ExclusionList();
  for (int round = 0; round < 200; ++round) {
    const std::string page = RandomPage(random, 20 + round % 80);
    // The different divisors mix the rules from round to round. Round 0 has ASCII capitals, kept
    // references and nothing skipped; round 1 has Unicode capitals, decoded references and all
    // three parts skipped.
    const WordRules rules{.capitals = round % 2 ? Capitals::kUnicode : Capitals::kAscii,
                          .entities = round % 3 ? Entities::kDecode : Entities::kKeep,
                          .skip = {.comments = round % 5 != 0, .script = round % 7 != 0, .style = round % 4 != 0}};
    for (Encoding encoding : {Encoding::kWindows1252, Encoding::kUtf8}) {
      // The final true asks for counts, which a split could get wrong even when the words are
      // right, by losing or doubling a word at a border.
      const CountedWords one = ScanWordsByRules(page, encoding, exclusions, rules, {.threads = 1}, true);
      for (unsigned threads : {2u, 5u}) {
        const CountedWords several = ScanWordsByRules(page, encoding, exclusions, rules, {.threads = threads}, true);
        EXPECT_EQ(several.words.Words(), one.words.Words()) << page;
        EXPECT_EQ(several.counts, one.counts) << page;
      }
    }
  }
}

struct RuleCase {
  const char* name;
  WordRules rules;
  Encoding encoding;
  std::string page;
  std::vector<std::string> expected;
};

// Lets gtest name the case in a failure instead of dumping the struct's bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ScanWordsByRulesCaseTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ScanWordsByRulesCaseTest, CollectsTheWordsTheRulesAskFor) {
  EXPECT_EQ(Scan(GetParam().page, GetParam().rules, GetParam().encoding), GetParam().expected);
}

// In windows-1252, 0xC4 and 0x8A are capitals and start a word, while 0xD7 is the multiplication
// sign, so the word after it starts at "M". With ASCII capitals, 0xC4 followed by "RGER" gives
// just "RGER". In UTF-8, Greek and Cyrillic capitals count as well.
constexpr WordRules kUnicode{.capitals = Capitals::kUnicode};
// A reference acts as the character it stands for: "&#72;aus" is "Haus", "&#44;" ends a word as a
// comma does, and "&#9;" stays inside one like a tab. "&amp;", "&lt;" and "&gt;" remain
// references, and a character the encoding lacks becomes a numeric one, as "&gamma;" becomes
// "&#947;" in windows-1252.
constexpr WordRules kDecode{.entities = Entities::kDecode};
// Both are needed for "&Uuml;ber" to come out whole: decoding yields 0xDC, and only the Unicode
// rule lets that start a word.
constexpr WordRules kUnicodeDecode{.capitals = Capitals::kUnicode, .entities = Entities::kDecode};
constexpr auto k1252 = Encoding::kWindows1252;
constexpr auto kUtf8 = Encoding::kUtf8;

// Skipped parts behave like tags. A comment that never closes runs to the end of the page and
// hides "Offen". One inside a word cuts it, and what is glued on behind is dropped, so "Weiter" is
// not found. Skipping the script also keeps the "<" of "a<b" from being taken for a tag. Where
// only comments are skipped, the script still gives "Math" and "Date". The two-letter "Ab" before
// "&quot;" is cut there and then too short to keep.
INSTANTIATE_TEST_SUITE_P(
    Pages, ScanWordsByRulesCaseTest,
    ::testing::Values(
        RuleCase{"AsciiCapitalsLoseTheUmlaut", {}, k1252, "\xC4rzte \xD6""ffnung \xDC" "bung \xC4RGER ", {"RGER"}},
        RuleCase{"UnicodeCapitalsInWindows1252", kUnicode, k1252,
                 "\xC4rzte \xD6""ffnung \xDC" "bung \xC4RGER \xD7Mal \x8A" "koda \xE4rger ",
                 {"\xC4RGER", "\xC4rzte", "Mal", "\xD6""ffnung", "\x8A" "koda", "\xDC" "bung"}},
        RuleCase{"UnicodeCapitalsInUtf8", kUnicode, kUtf8,
                 "\xC3\x84rzte \xC3\xA4rger \xCE\x91lpha \xD0\x9C\xD0\xB8\xD1\x80 \xC3\x9C" "b ",
                 {"\xC3\x84rzte", "\xCE\x91lpha", "\xD0\x9C\xD0\xB8\xD1\x80"}},
        RuleCase{"ThreeCharactersNotBytes", kUnicode, kUtf8, "\xC3\x9C" "b \xC3\x9C" "bu ", {"\xC3\x9C" "bu"}},
        RuleCase{"KeptEntitiesAsToday", {}, k1252, "&Uuml;ber Caf&eacute; Haus&nbsp;Garten ",
                 {"Caf&eacute;", "Haus&nbsp;Garten", "Uuml;ber"}},
        RuleCase{"DecodedEntitiesWithAsciiCapitals", kDecode, k1252, "&Uuml;ber Caf&eacute; Haus&nbsp;Garten ",
                 {"Caf\xE9", "Garten", "Haus"}},
        RuleCase{"DecodedEntitiesWithUnicodeCapitals", kUnicodeDecode, k1252, "&Uuml;ber &#220;bel &#xDC;ben ",
                 {"\xDC" "bel", "\xDC" "ben", "\xDC" "ber"}},
        RuleCase{"DecodedEntitiesInUtf8", kUnicodeDecode, kUtf8, "&Uuml;ber Caf&eacute; ",
                 {"Caf\xC3\xA9", "\xC3\x9C" "ber"}},
        RuleCase{"CharacterOutsideTheEncodingIsANumericReference", kDecode, k1252, "Gamma&gamma;Wert &alpha;x ",
                 {"Gamma&#947;Wert"}},
        RuleCase{"EuroSignFitsWindows1252", kDecode, k1252, "Preis&euro; ", {"Preis\x80"}},
        RuleCase{"MarkupCharactersStayReferences", kDecode, k1252, "Salz&amp;Pfeffer A&lt;Bc Xy&gt;z ",
                 {"A&lt;Bc", "Salz&amp;Pfeffer", "Xy&gt;z"}},
        RuleCase{"QuotEndsADecodedWord", kDecode, k1252, "&quot;Zitat&quot;Rest Ab&quot;cd ", {"Rest", "Zitat"}},
        RuleCase{"WordEndingReferencesAndSpaces", kDecode, k1252, "Eins&#32;Zwei&#44;Drei&ensp;Vier&#9;Tab ",
                 {"Drei", "Eins", "Vier\tTab", "Zwei"}},
        RuleCase{"CapitalReferenceStartsAWord", kDecode, k1252, "&#72;aus ", {"Haus"}},
        RuleCase{"ReferenceWithoutSemicolonStaysText", kDecode, k1252, "Caf&eacute Wort&unbekannt; ",
                 {"Caf&eacute", "Wort&unbekannt;"}},
        RuleCase{"TagsStillCutDecodedWords", kDecode, k1252, "&#72;aus<b>x</b>y Zoo> Bar ", {"Bar", "Haus", "Zoo"}},
        RuleCase{"SkippedComments", {.skip = {.comments = true}}, k1252,
                 "Vorher <!-- Menu <b>Home</b> --> Nachher <!-- Offen",
                 {"Nachher", "Vorher"}},
        RuleCase{"SkippedScriptAndStyle", {.skip = {.script = true, .style = true}}, k1252,
                 "<script>if (a<b) Math.max(Date)</script>Text <style>p { font: Arial; }</style> Ende ",
                 {"Ende", "Text"}},
        RuleCase{"UnskippedScriptGivesWordsAsToday", {.skip = {.comments = true}}, k1252,
                 "<script>Math.max(Date)</script> <!-- Alt --> ", {"Date", "Math"}},
        RuleCase{"SkippedPartInsideAWordCutsIt", {.skip = {.comments = true}}, k1252, "Wort<!-- x -->Weiter ",
                 {"Wort"}}));

TEST(ScanWordsByRulesTest, CountsWordsEqualButForLetterCaseTogether) {
  // "haus" in small letters starts no word and isn't counted, so "Haus", "HAUS" and "Haus" make 3.
  // "Zelt" is excluded and "Ab" too short, and neither leaves a count behind.
  const CountedWords counted = ScanWordsByRules("Haus haus HAUS Haus Baum Baum Zelt Ab ", Encoding::kWindows1252,
                                                ExclusionList({"Zelt"}), {}, {}, true);
  EXPECT_EQ(counted.words.Words(), (std::vector<std::string>{"Baum", "Haus"}));
  // Each count stands at the index of its word in the sorted list, not in the order of the page.
  EXPECT_EQ(counted.counts, (std::vector<std::uint64_t>{2, 3}));
}

}  // namespace
}  // namespace norvane
