/*
 * Checks how a page's encoding is chosen and how text is converted, counted and validated. The
 * detection table pairs declarations with bytes that point the other way, so a result shows which
 * of the two decided. Separate tests cover wide encodings, which are refused with an error, and
 * undeclared pages, where the bytes alone decide. The last tests call the conversion and
 * validation functions directly.
 */
#include "engine/text/text_encoding.h"

#include <gtest/gtest.h>

#include "engine/base/error.h"

namespace norvane {
namespace {

struct DetectCase {
  const char* name;
  std::string page;
  Encoding expected;
};

class DetectPageEncodingTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectPageEncodingTest, FindsThePagesEncoding) {
  // The file name plays no part in these results; the test of refused encodings below shows it in
  // the error message.
  EXPECT_EQ(DetectPageEncoding(GetParam().page, "seite.html"), GetParam().expected);
}

// Text after each declaration: "Grüße" in windows-1252 (not valid UTF-8) or
// in UTF-8, so a row shows whether the declaration or the bytes decided.
const std::string kW1252 = "Gr\xFC\xDF" "e";
// The literal is split before the e because a hex escape takes in all hex digits that follow, and
// e is one.
const std::string kUtf8 = "Gr\xC3\xBC\xC3\x9F" "e";

// A UTF-8 declaration is mostly followed by the windows-1252 bytes and the reverse, so guessing
// from the bytes would give the wrong answer. MetaCharset can use plain ASCII, since that counts
// as windows-1252 when undeclared. An unknown label lets a later meta tag decide, but within one
// tag a charset attribute shuts out the http-equiv form even if its label is unknown. Row names
// become test names and must be unique letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Pages, DetectPageEncodingTest,
    ::testing::Values(
        DetectCase{"ByteOrderMark", "\xEF\xBB\xBF<meta charset=\"iso-8859-1\">" + kW1252, Encoding::kUtf8},
        DetectCase{"MetaCharset", "<META CharSet = 'UTF-8'><p>plain</p>", Encoding::kUtf8},
        DetectCase{"UnquotedCharsetAfterASlash", "<meta/charset=utf-8>" + kW1252, Encoding::kUtf8},
        DetectCase{"LabelWithBlanksAround", "<meta charset=\" Utf8\t\">" + kW1252, Encoding::kUtf8},
        DetectCase{"EveryUtf8Label", "<meta charset=\"unicode-1-1-utf-8\">" + kW1252, Encoding::kUtf8},
        DetectCase{"Utf16LabelMeansUtf8", "<meta charset=\"utf-16le\">" + kW1252, Encoding::kUtf8},
        DetectCase{"OtherKnownLabelIsWindows1252", "<meta charset=\"iso-8859-15\">" + kUtf8, Encoding::kWindows1252},
        DetectCase{"UserDefinedIsWindows1252", "<meta charset=\"x-user-defined\">" + kUtf8, Encoding::kWindows1252},
        DetectCase{"UnknownLabelIsPassedOver", "<meta charset=\"bogus\"><meta charset=\"utf-8\">" + kW1252,
                   Encoding::kUtf8},
        DetectCase{"FirstAcceptedDeclarationWins", "<meta charset=\"latin1\"><meta charset=\"utf-8\">" + kUtf8,
                   Encoding::kWindows1252},
        DetectCase{"FirstOfTwoCharsetAttributesCounts", "<meta charset=\"iso-8859-1\" charset=\"utf-8\">" + kUtf8,
                   Encoding::kWindows1252},
        DetectCase{"HttpEquivPragma",
                   "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">" + kW1252, Encoding::kUtf8},
        DetectCase{"PragmaInAnyOrderAndCase",
                   "<META CONTENT=\"TEXT/HTML; CHARSET='UTF-8'\" HTTP-EQUIV=\"CONTENT-TYPE\">" + kW1252,
                   Encoding::kUtf8},
        DetectCase{"ContentWithoutHttpEquivDeclaresNothing", "<meta content=\"text/html; charset=utf-8\">" + kW1252,
                   Encoding::kWindows1252},
        DetectCase{"ContentWithOtherHttpEquivDeclaresNothing",
                   "<meta http-equiv=\"refresh\" content=\"5; charset=utf-8\">" + kW1252, Encoding::kWindows1252},
        DetectCase{"DescriptionMentioningACharsetDeclaresNothing",
                   "<meta name=\"description\" content=\"charset=utf-8\">" + kW1252, Encoding::kWindows1252},
        DetectCase{"UnknownCharsetAttributeOutweighsThePragma",
                   "<meta charset=\"bogus\" http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">" + kW1252,
                   Encoding::kWindows1252},
        DetectCase{"CommentedOutDeclarationIsSkipped",
                   "<!-- <meta charset=\"iso-8859-1\"> --><meta charset=\"utf-8\">" + kW1252, Encoding::kUtf8},
        DetectCase{"ShortestCommentSharesItsDashes", "<!--><meta charset=\"utf-8\">" + kW1252, Encoding::kUtf8},
        DetectCase{"UnclosedCommentHidesTheRest", "<!-- <meta charset=\"utf-8\">" + kW1252, Encoding::kWindows1252},
        DetectCase{"DeclarationInsideAnotherTagsAttributeIsNone",
                   "<a title=\"<meta charset=utf-8>\">x</a>" + kW1252, Encoding::kWindows1252},
        DetectCase{"DoctypeAndProcessingInstructionArePassedOver",
                   "<?xml version=\"1.0\"?><!DOCTYPE html></p><meta charset=\"utf-8\">" + kW1252, Encoding::kUtf8},
        DetectCase{"PageEndingInsideTheMetaTagDeclaresNothing", kW1252 + "<meta charset=\"utf-8\"",
                   Encoding::kWindows1252},
        DetectCase{"UndeclaredValidUtf8", kUtf8, Encoding::kUtf8},
        DetectCase{"UndeclaredAscii", "Hallo Welt", Encoding::kWindows1252},
        DetectCase{"UndeclaredWindows1252", kW1252, Encoding::kWindows1252},
        DetectCase{"CharsetOutsideMetaCountsNothing", "<p>charset=utf-8</p>" + kW1252, Encoding::kWindows1252}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain test beside the parameterized ones of the same name; those are registered with the
// prefix Pages, so the suites stay apart.
TEST(DetectPageEncodingTest, WideEncodingsAreRefusedNamingTheFile) {
  // The lengths are given because the texts contain NULs. The first three begin with byte order
  // marks: UTF-16 little-endian, UTF-16 big-endian, and UTF-32 little-endian, which itself starts
  // with the UTF-16 mark. The last two have no mark and are recognized by "<?xm" in two-byte
  // units, low byte first and then high byte first.
  for (const std::string& page : {std::string("\xFF\xFE<\0h\0", 6), std::string("\xFE\xFF\0<", 4),
                                 std::string("\xFF\xFE\0\0<\0\0\0", 8), std::string("<\0?\0x\0m\0", 8),
                                 std::string("\0<\0?\0x\0m", 8)}) {
    try {
      DetectPageEncoding(page, "breit.html");
      FAIL() << "accepted";
    } catch (const Error& e) {
      // Looks for the common start of the message, which leaves open which UTF form is named after
      // it.
      EXPECT_NE(std::string(e.what()).find("Datei breit.html ist in UTF-"), std::string::npos) << e.what();
    }
  }
}

// An undeclared page's bytes are looked at in blocks: a non-ASCII byte
// decides wherever it lies against a block's bounds, and an invalid UTF-8
// sequence after valid ones still makes the page windows-1252.
TEST(DetectPageEncodingTest, UndeclaredBytesDecideWhereverTheyLie) {
  // The offsets gather around multiples of 32. At 31, 63 and 95 the two-byte character has its
  // first byte before the multiple and its second on it, so a check that treats the halves
  // separately would fail.
  for (const std::size_t at : {0u, 1u, 30u, 31u, 32u, 33u, 63u, 64u, 95u, 96u, 127u}) {
    const std::string ascii(128, 'a');
    const std::string utf8 = ascii.substr(0, at) + "\xC3\xBC" + ascii.substr(at);
    // A lone FC can never occur in valid UTF-8, so this one byte settles the encoding.
    const std::string w1252 = ascii.substr(0, at) + "\xFC" + ascii.substr(at);
    EXPECT_EQ(DetectPageEncoding(utf8, "seite.html"), Encoding::kUtf8) << at;
    EXPECT_EQ(DetectPageEncoding(w1252, "seite.html"), Encoding::kWindows1252) << at;
    // The valid characters at the front must not settle the matter before the bad byte is reached.
    EXPECT_EQ(DetectPageEncoding(kUtf8 + w1252, "seite.html"), Encoding::kWindows1252) << at;
    // ASCII alone gives windows-1252; at offset 0 this is the empty page.
    EXPECT_EQ(DetectPageEncoding(ascii.substr(0, at), "seite.html"), Encoding::kWindows1252) << at;
  }
}

TEST(TextEncodingTest, Windows1252RoundTripsThroughUtf8) {
  std::string all;
  // Covers the byte values 1 to 255, including the five that windows-1252 leaves unassigned, such
  // as 0x81; these must survive the round trip as well.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string back;
  // Stops here on failure, because comparing the output of a failed conversion would say nothing
  // more.
  ASSERT_TRUE(Utf8ToWindows1252(Windows1252ToUtf8(all), back));
  EXPECT_EQ(back, all);
}

TEST(TextEncodingTest, TextWithoutWindows1252FormIsReported) {
  std::string out;
  // A single character without a windows-1252 form makes the whole conversion fail, although the
  // six before it would fit.
  EXPECT_FALSE(Utf8ToWindows1252("Zloty \xC5\x82", out));  // "ł"
  std::string euro;
  EXPECT_TRUE(Utf8ToWindows1252("\xE2\x82\xAC", euro));  // "€" is byte 0x80
  EXPECT_EQ(euro, "\x80");
}

TEST(TextEncodingTest, CharacterCountAndValidity) {
  // The two bytes of the umlaut count as one character in UTF-8, giving 3; in windows-1252 each
  // byte is a character, giving 4.
  EXPECT_EQ(CharacterCount("T\xC3\xBCr", Encoding::kUtf8), 3u);
  EXPECT_EQ(CharacterCount("T\xC3\xBCr", Encoding::kWindows1252), 4u);
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));
  // In order: an overlong form of the slash, the surrogate U+D800, a three-byte sequence cut off
  // after two, U+110000, which is just above the highest code point, and a continuation byte with
  // nothing before it.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace norvane
