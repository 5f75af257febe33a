/*
 * Checks how a page's encoding is recognised and how text passes between UTF-8 and windows-1252. A
 * table pairs page bytes with the encoding expected for them; separate tests cover the refusal of
 * wide encodings, conversion both ways, character counts and UTF-8 validity.
 */
#include "engine/text_encoding.h"

#include <gtest/gtest.h>

#include "engine/error.h"

namespace norvane {
namespace {

struct DetectCase {
  const char* name;
  std::string page;
  Encoding expected;
};

class DetectPageEncodingTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectPageEncodingTest, FindsThePagesEncoding) {
  EXPECT_EQ(DetectPageEncoding(GetParam().page, "seite.html"), GetParam().expected);
}

// A declared charset beats what the bytes look like. Undeclared bytes count as UTF-8 only if they
// are valid and go beyond ASCII: "Hallo Welt" would be valid in both encodings and falls to
// windows-1252.
INSTANTIATE_TEST_SUITE_P(
    Pages, DetectPageEncodingTest,
    ::testing::Values(
        DetectCase{"ByteOrderMark", "\xEF\xBB\xBF<p>plain</p>", Encoding::kUtf8},
        DetectCase{"MetaCharset", "<META CharSet = 'UTF-8'><p>plain</p>", Encoding::kUtf8},
        DetectCase{"HttpEquiv",
                   "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", Encoding::kUtf8},
        DetectCase{"DeclaredLatin1WinsOverValidUtf8", "<meta charset=\"iso-8859-1\">Gr\xC3\xBC\xC3\x9F" "e",
                   Encoding::kWindows1252},
        DetectCase{"UndeclaredValidUtf8", "Gr\xC3\xBC\xC3\x9F" "e", Encoding::kUtf8},
        DetectCase{"UndeclaredAscii", "Hallo Welt", Encoding::kWindows1252},
        DetectCase{"UndeclaredWindows1252", "Gr\xFC\xDF" "e", Encoding::kWindows1252},
        DetectCase{"CharsetOutsideMetaCounts Nothing", "<p>charset=utf-8</p>Gr\xFC\xDF" "e",
                   Encoding::kWindows1252}),
    [](const auto& info) {
      std::string name = info.param.name;
      // gtest accepts only letters, digits and underscores in these names, and one row's name
      // holds a blank.
      std::erase(name, ' ');
      return name;
    });

TEST(DetectPageEncodingTest, WideEncodingsAreRefusedNamingTheFile) {
  // The lengths are given because the pages hold zero bytes, at which a plain literal would end.
  // The third mark starts with the same two bytes as the first.
  for (const std::string& page : {std::string("\xFF\xFE<\0h\0", 6), std::string("\xFE\xFF\0<", 4),
                                 std::string("\xFF\xFE\0\0<\0\0\0", 8)}) {
    try {
      DetectPageEncoding(page, "breit.html");
      FAIL() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("Datei breit.html ist in UTF-"), std::string::npos) << e.what();
    }
  }
}

TEST(TextEncodingTest, Windows1252RoundTripsThroughUtf8) {
  std::string all;
  // Zero is left out; the bytes windows-1252 leaves undefined, such as 0x81, are in and must
  // survive the trip too.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string back;
  ASSERT_TRUE(Utf8ToWindows1252(Windows1252ToUtf8(all), back));
  EXPECT_EQ(back, all);
}

TEST(TextEncodingTest, TextWithoutWindows1252FormIsReported) {
  std::string out;
  EXPECT_FALSE(Utf8ToWindows1252("Zloty \xC5\x82", out));  // "ł"
  std::string euro;
  EXPECT_TRUE(Utf8ToWindows1252("\xE2\x82\xAC", euro));  // "€" is byte 0x80
  EXPECT_EQ(euro, "\x80");
}

TEST(TextEncodingTest, CharacterCountAndValidity) {
  EXPECT_EQ(CharacterCount("T\xC3\xBCr", Encoding::kUtf8), 3u);
  EXPECT_EQ(CharacterCount("T\xC3\xBCr", Encoding::kWindows1252), 4u);
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));
  // In turn: an overlong slash, a surrogate, a sequence cut short, a code point past U+10FFFF and
  // a lone continuation byte.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace norvane
