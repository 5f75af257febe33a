// Pages that are not what Norvane expects, through the whole rewrite of a
// file: each ends with a clear message or a correct result, never a crash,
// and a page whose rewrite fails is left exactly as it was.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/error.h"
#include "engine/keywords/keyword_line.h"
#include "engine/update/update_batch.h"
#include "tests/safety/safety_support.h"
#include "tests/support/figures.h"
#include "tests/support/temp_dir.h"

namespace norvane::safety {
namespace {

using ::norvane::testing::ReadFile;
using ::norvane::testing::TempDir;
using namespace std::string_literals;

int pages = 0, crashes = 0, pages_changed_on_failure = 0;

[[maybe_unused]] ::testing::Environment* const figures_printer = testing::PrintAtEnd([] {
  std::printf("bad input: %d pages, %d crashes, %d pages changed on failure\n", pages, crashes,
              pages_changed_on_failure);
});

constexpr std::string_view kNoKeywordsLine = "Der Index der Liste überschreitet das Maximum (-1)";
const std::string kComment = CommentLine(Encoding::kWindows1252);

std::string BinaryBytes() {
  std::string bytes;
  unsigned state = 12345;
  for (int i = 0; i < 65536; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 16);
  }
  return bytes;
}

struct BadPage {
  const char* name;
  std::string page;
  // The message the rewrite must fail with, or "" for success with `result`.
  std::string message;
  std::string result;
};

// The result is spelled out where it is short; the two large pages are
// checked by their shape.
const BadPage kBadPages[] = {
    {"Empty", "", std::string(kNoKeywordsLine), ""},
    {"OnlyTagOpener", "<", std::string(kNoKeywordsLine), ""},
    {"BinaryFile", BinaryBytes(), std::string(kNoKeywordsLine), ""},
    {"InvalidUtf8",
     "<meta name=\"keywords\" content=\"\">\r\n\xC3\x28 Stra\xDF"
     "e \xF0\x9F Wort\xFF\n",
     "",
     "<meta name=\"keywords\" content=\"Stra\xDF"
     "e, Wort\xFF, \">\r\n" + kComment + "\r\n\xC3\x28 Stra\xDF" "e \xF0\x9F Wort\xFF\r\n"},
    {"NulBytes", "<meta name=\"keywords\" content=\"\">\n\0Haus\0 Garten\0\0\n"s, "",
     "<meta name=\"keywords\" content=\"Garten\0\0, Haus\0, \">\r\n"s + kComment + "\r\n\0Haus\0 Garten\0\0\r\n"s},
    {"Utf16Page", "\xFF\xFE<\0m\0"s,
     "Datei %s ist in UTF-16 kodiert und kann nicht bearbeitet werden (nur Windows-1252 und UTF-8)", ""},
    // Found by the rewriter's fuzz target: a bare quote would end the new
    // value early and the next run would lose the rest of the keyword.
    {"DoubleQuoteInSingleQuotedKeywords", "<meta name=\"keywords\" content='Sag \"Hallo\"'>\nWort\n", "",
     "<meta name=\"keywords\" content=\"Sag&quot;Hallo&quot;, Wort, \">\r\n" + kComment + "\r\nWort\r\n"},
    {"UnclosedTagAfterMarker", "<meta name=\"keywords\" content=\"Alt\n<b Haus Garten", "",
     "<meta name=\"keywords\" content=\"Alt, \">\r\n" + kComment + "\r\n<b Haus Garten\r\n"},
};

class BadInput : public ::testing::TestWithParam<BadPage> {};

std::string Expand(std::string message, const std::string& path) {
  if (const std::size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, path);
  return message;
}

TEST_P(BadInput, ClearMessageOrCorrectResultAndNoChangeOnFailure) {
  const TempDir dir;
  const std::string path = dir.Write("page.html", GetParam().page);
  const FileState before = StateOf(path);
  ++pages;
  ++crashes;  // taken back below unless the rewrite crashes the suite
  try {
    UpdateKeywordLine(path, NoExclusions());
    --crashes;
    EXPECT_EQ(GetParam().message, "") << "the rewrite should have failed";
    EXPECT_EQ(ReadFile(path), GetParam().result);
  } catch (const Error& e) {
    --crashes;
    EXPECT_EQ(e.what(), Expand(GetParam().message, path));
    const bool unchanged = StateOf(path) == before;
    if (!unchanged) ++pages_changed_on_failure;
    EXPECT_TRUE(unchanged);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, BadInput, ::testing::ValuesIn(kBadPages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadInput, DirectoryNamedLikeAPageCannotBeOpened) {
  const TempDir dir;
  const std::string path = dir.File("page.html");
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  ++pages;
  try {
    UpdateKeywordLine(path, NoExclusions());
    ADD_FAILURE() << "a directory was rewritten";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), CannotOpen(path).what());
  }
}

// A 200 MB line without any line end, of lower-case letters so the scanner
// collects nothing from it: the line comes through whole and gets its CR LF.
TEST(BadInput, HugeLineWithoutLineEndIsCarriedThroughWhole) {
  constexpr std::size_t kLine = 200u << 20;
  const std::string head = "<meta name=\"keywords\" content=\"Alt\">\n";
  std::string page = head;
  page.resize(head.size() + kLine, 'x');
  page.replace(head.size() + kLine / 2, 10, " Mitte ein");
  const TempDir dir;
  const std::string path = dir.Write("page.html", page);
  ++pages;
  UpdateKeywordLine(path, NoExclusions());
  const std::string saved = ReadFile(path);
  const std::string new_head = "<meta name=\"keywords\" content=\"Alt, Mitte, \">\r\n" + kComment + "\r\n";
  ASSERT_EQ(saved.size(), new_head.size() + kLine + 2);
  EXPECT_EQ(saved.compare(0, new_head.size(), new_head), 0);
  EXPECT_EQ(saved.compare(new_head.size(), kLine, page, head.size(), kLine), 0);
  EXPECT_EQ(saved.substr(saved.size() - 2), "\r\n");
}

TEST(BadInput, HugeLineWithoutKeywordsLineIsLeftAlone) {
  const std::string page(200u << 20, 'y');
  const TempDir dir;
  const std::string path = dir.Write("page.html", page);
  const FileState before = StateOf(path);
  ++pages;
  try {
    UpdateKeywordLine(path, NoExclusions());
    ADD_FAILURE() << "rewritten without keywords line";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), kNoKeywordsLine);
  }
  const bool unchanged = StateOf(path) == before;
  if (!unchanged) ++pages_changed_on_failure;
  EXPECT_TRUE(unchanged);
}

// Pages too big for the memory a run may take, among pages that fit: each
// one that does not fit fails alone and is named, the others are done, and
// the run ends with status 2. The big pages are sparse, so they take no disk.
TEST(BadInput, PagesTooBigForTheMemoryFailAloneAndTheRunGoesOn) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer reserves more address space than any limit would allow";
  constexpr rlim_t kAddressSpace = 512u << 20;
  const TempDir dir;
  const std::string head = "<meta name=\"keywords\" content=\"\">\r\n<p>Haus</p>\r\n";
  const std::string small = dir.Write("1-klein.htm", head);
  dir.Write("4-klein.htm", head);
  // The rewrite needs little more memory than the page itself, so a page
  // fails only when the page alone does not fit: the first by far, the
  // second only just.
  const std::vector<std::pair<std::string, off_t>> big = {{dir.Write("2-riesig.htm", head), off_t{1} << 30},
                                                          {dir.Write("3-gross.htm", head), off_t{600} << 20}};
  for (const auto& [path, size] : big) ASSERT_EQ(::truncate(path.c_str(), size), 0);
  // Inode, size and times, not the bytes: reading a gigabyte twice would
  // take longer than the run.
  const auto stamp = [](const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return std::tuple(status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  };
  std::vector<decltype(stamp(""))> before;
  for (const auto& entry : big) before.push_back(stamp(entry.first));
  const std::string list = dir.Write("liste.ini", "");

  const ProgramOutcome run = RunProgram(NORVANE_CLI_BINARY, {"-j", "2", "-x", list, dir.path()}, {}, [] {
    const rlimit limit{kAddressSpace, kAddressSpace};
    ::setrlimit(RLIMIT_AS, &limit);
  });
  pages += 4;
  if (WIFSIGNALED(run.wait_status)) ++crashes;
  ASSERT_TRUE(WIFEXITED(run.wait_status)) << "wait status " << run.wait_status;
  EXPECT_EQ(WEXITSTATUS(run.wait_status), 2);
  EXPECT_EQ(run.err, "norvane-cli: " + big[0].first + ": Zu wenig Arbeitsspeicher.\n" + "norvane-cli: " +
                         big[1].first + ": Zu wenig Arbeitsspeicher.\n2 Seiten geändert, 0 unverändert, 2 fehlgeschlagen.\n");
  for (std::size_t i = 0; i < big.size(); ++i) {
    const bool unchanged = stamp(big[i].first) == before[i];
    if (!unchanged) ++pages_changed_on_failure;
    EXPECT_TRUE(unchanged) << big[i].first;
  }
  for (const std::string& page : {small, dir.File("4-klein.htm")}) {
    EXPECT_TRUE(ReadFile(page).starts_with("<meta name=\"keywords\" content=\"Haus, \">")) << page;
  }
}

}  // namespace
}  // namespace norvane::safety
