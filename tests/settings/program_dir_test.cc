/*
 * Checks that a program's directory is its path cut after the last slash, and that ProgramDir
 * finds the running test binary's own.
 */
#include "settings/program_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace norvane {
namespace {

struct ProgramDirCase {
  const char* name;
  std::string executable;
  std::string expected;
};

class ProgramDirOfTest : public ::testing::TestWithParam<ProgramDirCase> {};

TEST_P(ProgramDirOfTest, KeepsEverythingUpToTheLastSeparator) {
  EXPECT_EQ(ProgramDirOf(GetParam().executable), GetParam().expected);
}

// The slash stays, so a file name can be appended directly; without any slash the result is empty
// and that name stays relative.
INSTANTIATE_TEST_SUITE_P(Paths, ProgramDirOfTest,
                         ::testing::Values(ProgramDirCase{"Absolute", "/usr/bin/norvane", "/usr/bin/"},
                                           ProgramDirCase{"InTheRoot", "/norvane", "/"},
                                           ProgramDirCase{"Relative", "bin/norvane", "bin/"},
                                           ProgramDirCase{"WithoutSeparator", "norvane", ""},
                                           ProgramDirCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramDirTest, IsTheDirectoryHoldingThisExecutable) {
  const std::string dir = ProgramDir();
  ASSERT_TRUE(dir.ends_with('/')) << dir;
  // Relies on the test binary being called settings_tests; renaming it breaks this check.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "settings_tests")) << dir;
}

}  // namespace
}  // namespace norvane
