/*
 * Checks the update of a page file on disk: what is written, when nothing is written, and what a
 * failure leaves behind. The tests write a page into a temporary directory, run UpdateKeywordLine
 * on it and read the file back. Small pages are compared with literal text. Large ones are
 * compared with RewriteKeywordLine, which does the same rewrite in memory and so serves as the
 * reference for the file path.
 */
#include "engine/update/update_batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/keywords/keyword_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/word_lists.h"

namespace norvane {
namespace {

using testing::ExclusionList;

// Asked of the engine instead of spelled out, so the expected page follows its wording. The small
// pages here are plain ASCII without a charset, hence windows-1252.
const std::string kComment = CommentLine(Encoding::kWindows1252);

class UpdateKeywordLineTest : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so a page made read-only in one can't get in the way
  // of another.
  testing::TempDir dir_;
  const WordList exclusions_ = ExclusionList();
};

TEST_F(UpdateKeywordLineTest, RewritesThePageInPlace) {
  // The page goes in with bare LF line ends and comes out with CRLF throughout. The one word found
  // fills the empty content as "Haus, ", separator included, and the comment line follows the
  // keyword line.
  const std::string page = dir_.Write("seite.html", "<meta name=\"keywords\" content=\"\">\nHaus\n");
  EXPECT_EQ(UpdateKeywordLine(page, exclusions_), PageUpdate::kRewritten);
  EXPECT_EQ(testing::ReadFile(page), "<meta name=\"keywords\" content=\"Haus, \">\r\n" + kComment + "\r\nHaus\r\n");
}

// Saving the same bytes again would give the page a new inode and
// modification time, and every tool that watches them would see a change.
TEST_F(UpdateKeywordLineTest, AnUnchangedPageIsNotSavedAgain) {
  const std::string page = dir_.Write("seite.html", "<meta name=\"keywords\" content=\"\">\nHaus\n");
  // The first update brings the page into its final form, so the second has nothing left to
  // change.
  ASSERT_EQ(UpdateKeywordLine(page, exclusions_), PageUpdate::kRewritten);
  const std::string rewritten = testing::ReadFile(page);
  ASSERT_EQ(chmod(page.c_str(), 0444), 0);  // a save would now be refused
  // Taken after chmod, which itself moves the change time; an earlier snapshot would differ from
  // the later one even if the update touched nothing.
  struct stat before {};
  ASSERT_EQ(stat(page.c_str(), &before), 0);
  EXPECT_EQ(UpdateKeywordLine(page, exclusions_), PageUpdate::kUnchanged);
  struct stat after {};
  ASSERT_EQ(stat(page.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << "nothing about the page changed";
  EXPECT_EQ(testing::ReadFile(page), rewritten);
}

// `line` (with its line end) repeated up to `size` bytes.
std::string Repeated(std::string_view line, std::size_t size) {
  // Whole lines only, so the result may pass the size by less than one line: 5 bytes repeated up
  // to 12 give 15. The reserve allows for that. The line must not be empty, or the loop would
  // never end.
  std::string text;
  text.reserve(size + line.size());
  while (text.size() < size) text += line;
  return text;
}

constexpr std::string_view kHead = "<html><head>\n<meta name=\"keywords\" content=\"Alt\">\n</head>\n";
// Large enough to be mapped, and many times the pieces the page is
// written in.
const std::size_t kLarge = kSmallestMappedFile + 12345;

struct LargePage {
  const char* name;
  // A recipe instead of the text, so that the large pages are built only when their test runs, not
  // while the table is set up.
  std::function<std::string()> page;
};

// gtest finds this by its name and argument type, and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const LargePage& c, std::ostream* os) { *os << c.name; }

// The reference result. The file name is only passed along; no file is read here.
std::string Rewritten(std::string_view page) { return RewriteKeywordLine(page, ExclusionList(), "seite.html").page; }

const LargePage kLargePages[] = {
    {"LfLines", [] { return std::string(kHead) + Repeated("Haus Garten Tisch\n", kLarge); }},
    {"BlankLfLines", [] { return std::string(kHead) + Repeated("\n", kLarge) + "Ende"; }},
    {"CrOnlyLines", [] { return std::string(kHead) + Repeated("Haus\r", kLarge); }},
    {"MixedLineEnds", [] { return std::string(kHead) + Repeated("Haus\r\nGarten\n\rTisch\r\r\n", kLarge); }},
    {"MarkerNearTheEnd",
     [] { return Repeated("<p>Haus Garten</p>\n", kLarge) + "<meta name=\"keywords\" content=\"\">\nEnde\n"; }},
    {"OneLongLine", [] { return Repeated("Haus Garten ", kLarge) + "<meta name=\"keywords\">"; }},
    {"RewrittenAlready", [] { return Rewritten(std::string(kHead) + Repeated("Haus Garten\n", kLarge)); }},
    {"RewrittenButForTheLastLineEnd",
     [] { return Rewritten(std::string(kHead) + Repeated("Haus Garten\n", kLarge)) + "Ende\n"; }},
    {"RewrittenButForOneLineEndInTheMiddle",
     [] {
       std::string page = Rewritten(std::string(kHead) + Repeated("Haus Garten\n", kLarge));
       // Takes out the first CR at or after the middle, which leaves one bare LF among CRLF line
       // ends. Page and rewrite then differ by a single byte far from both ends, so a comparison
       // that looked only at the start, the end or a part between would miss it.
       page.erase(page.size() / 2 + page.substr(page.size() / 2).find('\r'), 1);
       return page;
     }},
};

class LargePageTest : public ::testing::TestWithParam<LargePage> {};

// The page mapped and streamed into its file in pieces comes out as the
// rewrite in memory; it is saved only when that differs from it.
TEST_P(LargePageTest, SavesTheRewriteInMemory) {
  const std::string page = GetParam().page();
  // A page below this size would not be mapped, and the case would pass without testing what it is
  // for.
  ASSERT_GE(page.size(), kSmallestMappedFile);
  const std::string expected = Rewritten(page);
  const testing::TempDir dir;
  const std::string path = dir.Write("seite.html", page);
  const PageUpdate update = UpdateKeywordLine(path, ExclusionList());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both pages in full on a failure.
  EXPECT_TRUE(testing::ReadFile(path) == expected);
  // The expected outcome comes from the reference too: a page that equals its own rewrite must be
  // reported as unchanged.
  EXPECT_EQ(update, expected == page ? PageUpdate::kUnchanged : PageUpdate::kRewritten);
}

INSTANTIATE_TEST_SUITE_P(Pages, LargePageTest, ::testing::ValuesIn(kLargePages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateKeywordLineTest, MissingPageCannotBeOpened) {
  try {
    // The empty path leaves its place in the message empty, which is why two blanks stand after
    // "Datei" below.
    UpdateKeywordLine("", exclusions_);
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Datei  kann nicht geöffnet werden");
  }
}

TEST_F(UpdateKeywordLineTest, FailuresLeaveThePageUntouched) {
  const std::string original = "<p>Kein Schluesselwort</p>\n";
  const std::string no_line = dir_.Write("ohne.html", original);
  EXPECT_THROW(UpdateKeywordLine(no_line, exclusions_), Error);
  EXPECT_EQ(testing::ReadFile(no_line), original);

  // The length keeps the final zero byte, which is part of the page.
  const std::string wide = dir_.Write("breit.html", std::string("\xFF\xFE<\0", 4));
  EXPECT_THROW(UpdateKeywordLine(wide, exclusions_), Error);
  EXPECT_EQ(testing::ReadFile(wide), std::string("\xFF\xFE<\0", 4));
}

TEST_F(UpdateKeywordLineTest, ReadOnlyPageCannotBeCreatedAndStaysUntouched) {
  const std::string original = "<meta name=\"keywords\" content=\"\">\nHaus\n";
  const std::string page = dir_.Write("schreibgeschuetzt.html", original);
  ASSERT_EQ(chmod(page.c_str(), 0444), 0);
  // Reading is still allowed, so the update gets as far as saving, and the message speaks of
  // creating the file, not of opening it.
  try {
    UpdateKeywordLine(page, exclusions_);
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Datei " + page + " kann nicht erstellt werden");
  }
  EXPECT_EQ(testing::ReadFile(page), original);
}

}  // namespace
}  // namespace norvane
