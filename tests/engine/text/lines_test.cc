#include "engine/text/lines.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {
namespace {

struct FindLineCase {
  std::string_view pattern;
  std::string_view text;
  std::optional<std::pair<std::size_t, std::size_t>> expected;  // line start, match
};

TEST(FindLineTest, FindsTheLastLineContainingThePatternExactly) {
  const FindLineCase cases[] = {
      {"ab", "ab\nxaby\nAB\nb", {{3, 4}}},
      {"AB", "ab\nxaby\nAB\nb", {{8, 8}}},
      {"ab", "ab ab\n", {{0, 3}}},
      {"ab", "q\rzab", {{2, 3}}},
      {"ab", "ab\r\nab", {{4, 4}}},
      {"ab", "x\r\n\nab", {{4, 4}}},
      {"ab", "abx", {{0, 0}}},
      {"ab", "a\nb", std::nullopt},
      {"c", "ab\nxaby", std::nullopt},
      {"abc", "ab", std::nullopt},
      {"x", "", std::nullopt},
  };
  for (const FindLineCase& c : cases) {
    const std::optional<LineMatch> found = FindLine(c.pattern, c.text);
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.pattern << " in " << c.text;
    if (!found) continue;
    EXPECT_EQ(std::make_pair(found->line_start, found->match), *c.expected) << c.pattern << " in " << c.text;
  }
}

// Texts long enough to be searched many positions at a time, made of the
// pattern's own bytes so that near misses abound, against the plain search.
TEST(FindLineTest, FindsWhatThePlainSearchFinds) {
  constexpr std::string_view kPattern = "<ab\"";
  constexpr std::string_view kAlphabet = "<ab\"x\r\n";
  std::mt19937 random(14);
  for (int i = 0; i < 5000; ++i) {
    std::string text(random() % 120, ' ');
    for (char& c : text) c = kAlphabet[random() % kAlphabet.size()];
    if (random() % 2 == 0) text.insert(random() % (text.size() + 1), kPattern);
    const std::size_t match = text.rfind(kPattern);
    const std::optional<LineMatch> found = FindLine(kPattern, text);
    ASSERT_EQ(found.has_value(), match != std::string::npos) << text;
    if (!found) continue;
    EXPECT_EQ(found->match, match) << text;
    const std::size_t line_end = text.find_last_of("\r\n", match);
    EXPECT_EQ(found->line_start, line_end == std::string::npos ? 0 : line_end + 1) << text;
  }
}

TEST(SplitLinesTest, SplitsAtCrLfAndCrLf) {
  EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (std::vector<std::string_view>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\n\n\r\r\n"), (std::vector<std::string_view>{"a", "", "", ""}));
  EXPECT_EQ(SplitLines("\n"), (std::vector<std::string_view>{""}));
  EXPECT_TRUE(SplitLines("").empty());
}

// The text with every CR, LF and CR LF made CR LF and a CR LF after a last
// line without one, byte by byte.
std::string CrLfByByte(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      out += text[i];
      continue;
    }
    out += "\r\n";
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  if (!text.empty() && text.back() != '\r' && text.back() != '\n') out += "\r\n";
  return out;
}

std::string JoinedCrLfPieces(std::string_view text) {
  std::string joined;
  ForEachCrLfPiece(text, [&](std::string_view piece) { joined += piece; });
  return joined;
}

// Every CR, LF and CR LF becomes CR LF, and a last line gets one: byte by
// byte, against texts long enough to be searched many bytes at a time.
TEST(ForEachCrLfPieceTest, WritesEveryLineWithCrLf) {
  // Runs of one byte, so that blocks of line ends alone, long lines and
  // lines that already end in CR LF all occur, at every offset.
  constexpr std::string_view kAlphabet("ab\r\n\0\x1A", 6);
  constexpr std::array<std::string_view, 3> kRuns = {"\r", "\n", "\r\n"};
  std::mt19937 random(14);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    const std::size_t size = random() % (i % 10 == 0 ? 20000 : 100);
    while (text.size() < size) {
      if (random() % 4 == 0) {
        const std::string_view run = random() % 2 == 0 ? kRuns[random() % kRuns.size()] : kAlphabet.substr(0, 1);
        for (std::size_t n = random() % 40; n > 0; --n) text += run;
      } else {
        text += kAlphabet[random() % kAlphabet.size()];
      }
    }
    EXPECT_EQ(JoinedCrLfPieces(text), CrLfByByte(text)) << ::testing::PrintToString(text);
    EXPECT_EQ(HasCrLfLineEnds(text), CrLfByByte(text) == text) << ::testing::PrintToString(text);
  }
  const std::string long_line(3 * kCrLfViewBytes, 'a');
  const std::string long_lines = long_line + "\r\n" + long_line + "\n";
  std::vector<std::string_view> views;
  ForEachCrLfPiece(long_lines, [&](std::string_view piece) { views.push_back(piece); });
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].data(), long_lines.data()) << "a long stretch that needs no change is not copied";
  EXPECT_EQ(views[0].size(), long_lines.size() - 1);
  int pieces = 0;
  ForEachCrLfPiece("a\r\nb\r\n\r\n", [&](std::string_view) { ++pieces; });
  EXPECT_EQ(pieces, 1) << "a text that needs no change comes in one piece";
}

// Pages far longer than the buffer the conversion works in, made of one
// pattern each, so that its end falls at every kind of place: inside a
// line, on a CR whose LF comes next, within a block of line ends alone,
// and a block of CRs alone meets the LF of its last one.
TEST(ForEachCrLfPieceTest, ConvertsAcrossItsBuffer) {
  const std::string long_line(kCrLfViewBytes + 7, 'x');
  const std::string crs_then_lf = std::string(16, '\r') + "\n";
  const std::string lfs_then_text = std::string(16, '\n') + "a";
  for (const std::string_view pattern :
       {std::string_view("\r"), std::string_view("\n"), std::string_view("ab\n"), std::string_view("a\r"),
        std::string_view("\r\n\n"), std::string_view("abc\r\nde\rf\ng"), std::string_view("\r\r\n"),
        std::string_view(crs_then_lf), std::string_view(lfs_then_text)}) {
    for (const std::size_t size : {std::size_t{40000}, std::size_t{100003}}) {
      std::string text;
      while (text.size() < size) text += pattern;
      const std::string with_long_line = text + long_line + "\n" + text;
      EXPECT_EQ(JoinedCrLfPieces(text), CrLfByByte(text)) << ::testing::PrintToString(pattern) << " " << size;
      EXPECT_EQ(JoinedCrLfPieces(with_long_line), CrLfByByte(with_long_line))
          << ::testing::PrintToString(pattern) << " " << size;
    }
  }
}

}  // namespace
}  // namespace norvane
