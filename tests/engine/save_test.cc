/*
 * Checks SaveFileAtomically on real files: what it writes, what it keeps of the old file, and
 * which targets it refuses. Each test works in the fixture's own directory, so a file left behind
 * or created by mistake can be seen there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/error.h"
#include "engine/file_io.h"
#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

class SaveFileAtomicallyTest : public ::testing::Test {
 protected:
  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted to make comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
};

TEST_F(SaveFileAtomicallyTest, ReplacesContentsAndKeepsThePermissionBits) {
  const std::string file = dir_.Write("seite.html", "alt");
  // A mode that differs from the usual 0600 of a temporary file and 0644 of a new one, so lost
  // bits show.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  // The length is given because the text holds a NUL; without it the string would end after "neu".
  SaveFileAtomically(file, std::string("neu\0mit Null", 12));
  EXPECT_EQ(testing::ReadFile(file), std::string("neu\0mit Null", 12));
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  // The mask removes the file type, which st_mode also carries.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"seite.html"}) << "temporary file left behind";
}

TEST_F(SaveFileAtomicallyTest, CreatesAMissingFile) {
  SaveFileAtomically(dir_.File("norvane.ini"), "Das\r\n");
  EXPECT_EQ(testing::ReadFile(dir_.File("norvane.ini")), "Das\r\n");
}

TEST_F(SaveFileAtomicallyTest, WritesThroughASymlinkAndKeepsTheLink) {
  const std::string target = dir_.Write("echt.html", "alt");
  const std::string link = dir_.File("verweis.html");
  // A relative target is resolved from the link's directory, not from the working directory.
  ASSERT_EQ(symlink("echt.html", link.c_str()), 0);
  SaveFileAtomically(link, "neu");
  // Looks at the link itself, so replacing it with a regular file would fail here even with the
  // right contents.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testing::ReadFile(target), "neu");
}

TEST_F(SaveFileAtomicallyTest, RefusesProtectedTargetsAndLeavesThemAlone) {
  const std::string no_write_bit = dir_.Write("nurlesen.html", "alt");
  ASSERT_EQ(chmod(no_write_bit.c_str(), 0444), 0);  // refused even for root
  const std::string dangling = dir_.File("ins-leere.html");
  ASSERT_EQ(symlink("fehlt.html", dangling.c_str()), 0);
  const std::string directory = dir_.File("ordner.html");
  ASSERT_TRUE(std::filesystem::create_directory(directory));

  // The last path lies in a directory that does not exist.
  for (const std::string& path : {no_write_bit, dangling, directory, dir_.File("fehlt/seite.html")}) {
    try {
      SaveFileAtomically(path, "neu");
      // Unlike FAIL this does not return, so the remaining paths are still tried.
      ADD_FAILURE() << path << " was written";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Datei " + path + " kann nicht erstellt werden");
    }
  }
  EXPECT_EQ(testing::ReadFile(no_write_bit), "alt");
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("fehlt.html")));
}

}  // namespace
}  // namespace norvane
