#include "cli/arguments.h"

#include <gtest/gtest.h>

namespace norvane::cli {
namespace {

using Args = std::vector<std::string>;

TEST(ParseArgumentsTest, WithoutOptionsEveryPageIsRewritten) {
  const CliOptions options = ParseArguments({"seite.htm", "site"});
  EXPECT_EQ(options.mode, Mode::kWrite);
  EXPECT_FALSE(options.recursive);
  EXPECT_FALSE(options.verbose);
  EXPECT_EQ(options.exclusions_file, std::nullopt);
  EXPECT_EQ(options.jobs, 0u);
  EXPECT_EQ(options.paths, (Args{"seite.htm", "site"}));
}

TEST(ParseArgumentsTest, ShortOptionsGroupAndTakeTheirValueAttachedOrNext) {
  const CliOptions options = ParseArguments({"-rvnj3", "a", "-x", "liste.ini", "b"});
  EXPECT_TRUE(options.recursive);
  EXPECT_TRUE(options.verbose);
  EXPECT_EQ(options.mode, Mode::kDryRun);
  EXPECT_EQ(options.jobs, 3u);
  EXPECT_EQ(options.exclusions_file, "liste.ini");
  EXPECT_EQ(options.paths, (Args{"a", "b"}));
  EXPECT_EQ(ParseArguments({"-xliste.ini", "a"}).exclusions_file, "liste.ini");
  EXPECT_EQ(ParseArguments({"-j", "12", "a"}).jobs, 12u);
}

TEST(ParseArgumentsTest, LongOptionsTakeTheirValueAfterEqualsOrNext) {
  const CliOptions options = ParseArguments({"--recursive", "--scan", "--jobs=5", "--exclusions", "-", "a"});
  EXPECT_TRUE(options.recursive);
  EXPECT_EQ(options.mode, Mode::kScan);
  EXPECT_EQ(options.jobs, 5u);
  EXPECT_EQ(options.exclusions_file, "-");
  EXPECT_EQ(ParseArguments({"--exclusions=a=b", "a"}).exclusions_file, "a=b");
  EXPECT_EQ(ParseArguments({"--dry-run", "a"}).mode, Mode::kDryRun);
}

TEST(ParseArgumentsTest, DoubleDashEndsTheOptionsAndALoneDashIsAPath) {
  EXPECT_EQ(ParseArguments({"--", "-r", "--scan"}).paths, (Args{"-r", "--scan"}));
  const CliOptions options = ParseArguments({"-", "-r"});
  EXPECT_EQ(options.paths, Args{"-"});
  EXPECT_TRUE(options.recursive);
}

TEST(ParseArgumentsTest, HelpAndVersionNeedNoPath) {
  EXPECT_TRUE(ParseArguments({"-h"}).help);
  EXPECT_TRUE(ParseArguments({"--help"}).help);
  EXPECT_TRUE(ParseArguments({"--version"}).version);
}

struct UsageCase {
  const char* name;
  Args args;
  std::string message;
};

class ParseArgumentsUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ParseArgumentsUsageTest, MistakesAreUsageErrorsWithAGermanMessage) {
  try {
    ParseArguments(GetParam().args);
    FAIL() << "no usage error";
  } catch (const UsageError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseArgumentsUsageTest,
    ::testing::Values(
        UsageCase{"NoPath", {"-r"}, "Kein PFAD angegeben"},
        UsageCase{"UnknownShortOption", {"-rq", "a"}, "Unbekannte Option „-q“"},
        UsageCase{"UnknownLongOption", {"--quiet=1", "a"}, "Unbekannte Option „--quiet“"},
        UsageCase{"MissingShortValue", {"a", "-x"}, "Option „-x“ verlangt ein Argument"},
        UsageCase{"MissingLongValue", {"a", "--jobs"}, "Option „--jobs“ verlangt ein Argument"},
        UsageCase{"ValueForAFlag", {"--scan=ja", "a"}, "Option „--scan“ erlaubt kein Argument"},
        UsageCase{"ZeroJobs", {"-j0", "a"}, "„-j“ verlangt eine positive ganze Zahl, nicht „0“"},
        UsageCase{"JobsNotANumber", {"--jobs=4x", "a"}, "„--jobs“ verlangt eine positive ganze Zahl, nicht „4x“"},
        UsageCase{"NegativeJobs", {"-j", "-2", "a"}, "„-j“ verlangt eine positive ganze Zahl, nicht „-2“"},
        UsageCase{"ScanWithDryRun", {"--scan", "-n", "a"}, "„--scan“ und „--dry-run“ schließen einander aus"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvane::cli
