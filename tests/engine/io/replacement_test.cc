/*
 * Exercises replacing a file's contents as a whole, in one call through SaveFileAtomically and in
 * steps through a HeldFile. In steps, BeginReplacement yields a Replacement that takes chunks by
 * Write, followed by MakeDurable, Commit and SyncDirectory in that order; the target keeps its old
 * contents until Commit. The tests work on real files in the fixture's temporary directory, and
 * several list it afterwards to show that nothing else stays behind.
 */
#include "engine/io/replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/io/held_file.h"
#include "tests/support/errors.h"
#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

using testing::ErrorOf;

class ReplacementTest : public ::testing::Test {
 protected:
  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no specified order, so the list is sorted to be
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
};

TEST_F(ReplacementTest, ReplacesContentsAndKeepsThePermissionBits) {
  const std::string file = dir_.Write("seite.html", "alt");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  // The explicit length 12 counts the zero byte; built from the literal alone, the string would
  // end there and hold just "neu".
  SaveFileAtomically(file, std::string("neu\0mit Null", 12));
  EXPECT_EQ(testing::ReadFile(file), std::string("neu\0mit Null", 12));
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  // The mask drops the file type bits of st_mode, which would otherwise spoil the comparison.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"seite.html"}) << "temporary file left behind";
}

TEST_F(ReplacementTest, CreatesAMissingFile) {
  SaveFileAtomically(dir_.File("norvane.ini"), "Das\r\n");
  EXPECT_EQ(testing::ReadFile(dir_.File("norvane.ini")), "Das\r\n");
}

TEST_F(ReplacementTest, WritesThroughASymlinkAndKeepsTheLink) {
  const std::string target = dir_.Write("echt.html", "alt");
  const std::string link = dir_.File("verweis.html");
  // The relative target is resolved from the link's own directory, so the link leads to the file
  // written above.
  ASSERT_EQ(symlink("echt.html", link.c_str()), 0);
  SaveFileAtomically(link, "neu");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testing::ReadFile(target), "neu");
}

TEST_F(ReplacementTest, RefusesProtectedTargetsAndLeavesThemAlone) {
  const std::string no_write_bit = dir_.Write("nurlesen.html", "alt");
  ASSERT_EQ(chmod(no_write_bit.c_str(), 0444), 0);  // refused even for root
  const std::string dangling = dir_.File("ins-leere.html");
  ASSERT_EQ(symlink("fehlt.html", dangling.c_str()), 0);
  const std::string directory = dir_.File("ordner.html");
  ASSERT_TRUE(std::filesystem::create_directory(directory));

  // The last path fails because its parent directory is missing. For the dangling link, the error
  // names the link, not its target.
  for (const std::string& path : {no_write_bit, dangling, directory, dir_.File("fehlt/seite.html")}) {
    try {
      SaveFileAtomically(path, "neu");
      ADD_FAILURE() << path << " was written";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Datei " + path + " kann nicht erstellt werden");
    }
  }
  EXPECT_EQ(testing::ReadFile(no_write_bit), "alt");
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("fehlt.html")));
}

TEST_F(ReplacementTest, ReplacementInStepsTakesEveryChunk) {
  const std::string file = dir_.Write("seite.html", "alt");
  HeldFile held(file, FileAccess::kUpdate);
  EXPECT_EQ(held.ReadAll(), "alt");
  Replacement replacement = held.BeginReplacement();
  replacement.Write("erst ");
  replacement.Write("");
  replacement.Write("dann");
  replacement.MakeDurable();
  EXPECT_EQ(testing::ReadFile(file), "alt") << "nothing is visible before the commit";
  replacement.Commit();
  replacement.SyncDirectory();
  EXPECT_EQ(testing::ReadFile(file), "erst dann");
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"seite.html"});
}

TEST_F(ReplacementTest, AnAbandonedReplacementLeavesNothingBehind) {
  const std::string file = dir_.Write("seite.html", "alt");
  for (const bool durable : {false, true}) {
    // Both objects end with each pass, the replacement before the file it came from, so the second
    // pass opens the file anew after an uncommitted replacement was dropped.
    HeldFile held(file, FileAccess::kUpdate);
    Replacement replacement = held.BeginReplacement();
    replacement.Write("neu");
    if (durable) replacement.MakeDurable();
  }
  EXPECT_EQ(testing::ReadFile(file), "alt");
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"seite.html"});
}

// A new file is created only while its name is still free.
TEST_F(ReplacementTest, AFileCreatedMeanwhileIsNotReplaced) {
  const std::string file = dir_.File("norvane.ini");
  HeldFile held(file, FileAccess::kCreateOrUpdate);
  ASSERT_FALSE(held.exists());
  Replacement replacement = held.BeginReplacement();
  replacement.Write("Unser\r\n");
  replacement.MakeDurable();
  // The name is taken only after MakeDurable, so Commit itself has to notice the other file.
  dir_.Write("norvane.ini", "Fremd\r\n");
  EXPECT_EQ(ErrorOf([&] { replacement.Commit(); }), "Datei " + file + " wurde während der Bearbeitung geändert");
  EXPECT_EQ(testing::ReadFile(file), "Fremd\r\n");
}

}  // namespace
}  // namespace norvane
