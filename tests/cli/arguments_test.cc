/*
 * Checks how a command line becomes a CliOptions, how WriteCommand turns those options back into a
 * command for the shell, and which mistakes end in a UsageError. The tests share no state: they
 * pass literal arguments, without a program name in front, and compare the fields or text that
 * come back. WriteCommand's cases go through ParseArguments first, so a parser error can show up
 * there too. Rejected command lines form a table at the end, run through one parameterized test,
 * so a new mistake needs only a new row.
 */
#include "cli/arguments.h"

#include <gtest/gtest.h>

namespace norvane::cli {
namespace {

using Args = std::vector<std::string>;

// The 0 for jobs stands for "not given": a written 0 is refused (see the ZeroJobs case), so the
// two cannot be confused.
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
  // In "-rvnj3" the letters r, v and n are flags, and j takes the rest of the argument, "3", as
  // its value. Options still count after the path "a", and "liste.ini" goes to -x instead of
  // joining the paths.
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
  // Only the first "=" separates the name from the value, so a file name may itself contain one.
  EXPECT_EQ(ParseArguments({"--exclusions=a=b", "a"}).exclusions_file, "a=b");
  EXPECT_EQ(ParseArguments({"--dry-run", "a"}).mode, Mode::kDryRun);
}

TEST(ParseArgumentsTest, DoubleDashEndsTheOptionsAndALoneDashIsAPath) {
  EXPECT_EQ(ParseArguments({"--", "-r", "--scan"}).paths, (Args{"-r", "--scan"}));
  // Unlike "--", a lone "-" does not end the options: the -r after it still takes effect.
  const CliOptions options = ParseArguments({"-", "-r"});
  EXPECT_EQ(options.paths, Args{"-"});
  EXPECT_TRUE(options.recursive);
}

// Other command lines without a path fail with "Kein PFAD angegeben", as the NoPath case shows.
TEST(ParseArgumentsTest, HelpAndVersionNeedNoPath) {
  EXPECT_TRUE(ParseArguments({"-h"}).help);
  EXPECT_TRUE(ParseArguments({"--help"}).help);
  EXPECT_TRUE(ParseArguments({"--version"}).version);
  EXPECT_TRUE(ParseArguments({"-V"}).version);
}

TEST(ParseArgumentsTest, ModesQuietJsonAndRepeatedExcludes) {
  EXPECT_EQ(ParseArguments({"--check", "a"}).mode, Mode::kCheck);
  EXPECT_EQ(ParseArguments({"--diff", "a"}).mode, Mode::kDiff);
  // Repeated --exclude options add up in the order given, whichever way the value is attached.
  // Quiet and verbose do not rule each other out, even within one group.
  const CliOptions options =
      ParseArguments({"-qv", "--json", "--check", "--exclude", "archiv/*", "--exclude=*.shtml", "-r", "site"});
  EXPECT_TRUE(options.quiet);
  EXPECT_TRUE(options.verbose);
  EXPECT_TRUE(options.json);
  EXPECT_EQ(options.exclude_patterns, (Args{"archiv/*", "*.shtml"}));
  EXPECT_EQ(ParseArguments({"--json", "--scan", "a"}).mode, Mode::kScan);
  EXPECT_TRUE(ParseArguments({"--json", "-n", "a"}).json);
}

TEST(ParseArgumentsTest, CheckWithDiffPrintsTheDiffAndKeepsTheStatusOfCheck) {
  // The third line repeats --check after --diff: a later --check must not set the mode back to
  // kCheck.
  for (const Args& args : {Args{"--check", "--diff", "a"}, Args{"--diff", "--check", "a"}, Args{"--check", "--diff", "--check", "a"}}) {
    const CliOptions options = ParseArguments(args);
    EXPECT_EQ(options.mode, Mode::kDiff) << args[0];
    EXPECT_TRUE(options.check) << args[0];
  }
  EXPECT_FALSE(ParseArguments({"--diff", "a"}).check);
  EXPECT_TRUE(ParseArguments({"--check", "a"}).check);
}

// The command keeps -r, the exclusions and the paths, but drops the mode, -q, -v and -j: "-rqvj4
// --check --diff" shrinks to "-r". With no mode left, the command rewrites the pages. Arguments
// with a blank, "*" or "'" are quoted; in "Peter's.htm" the quote is closed, an escaped "'"
// written, and the quote reopened. A path starting with "-" needs the "--" before it, or it would
// be read as an option.
TEST(WriteCommandTest, KeepsWhatPicksThePagesAndTheListQuotedForTheShell) {
  const struct {
    Args args;
    std::string command;
  } cases[] = {
      {{"--check", "site"}, "norvane-cli site"},
      {{"-rqvj4", "--check", "--diff", "site/", "b.htm"}, "norvane-cli -r site/ b.htm"},
      {{"--check", "--exclude", "archiv/*", "--exclude=a b", "-x", "meine liste.ini", "site"},
       "norvane-cli --exclude 'archiv/*' --exclude 'a b' -x 'meine liste.ini' site"},
      {{"--check", "--", "-seite.htm", "Peter's.htm"}, "norvane-cli -- -seite.htm 'Peter'\\''s.htm'"},
      {{"--check", "-x", "-", "/pfad/zur/seite.htm"}, "norvane-cli -x - /pfad/zur/seite.htm"},
  };
  for (const auto& [args, command] : cases) EXPECT_EQ(WriteCommand(ParseArguments(args)), command) << command;
}

// Standard input can be read once, so "-" may stand for the page or for the list, but not both;
// the StandardInput rows below hold the refused combinations.
TEST(ParseArgumentsTest, StandardInputMayBeThePageOrTheExclusionList) {
  EXPECT_EQ(ParseArguments({"-"}).paths, Args{"-"});
  const CliOptions options = ParseArguments({"-x", "-", "a.htm", "b.htm"});
  EXPECT_EQ(options.exclusions_file, "-");
  EXPECT_EQ(options.paths, (Args{"a.htm", "b.htm"}));
  EXPECT_EQ(ParseArguments({"-x", "-", "--", "./-"}).paths, Args{"./-"}) << "a file named - is ./-";
}

// The name becomes the end of the test's name, so it must be unique and made of letters and
// digits. The message is compared whole, quotation marks included.
struct UsageCase {
  const char* name;
  Args args;
  std::string message;
};

class ParseArgumentsUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ParseArgumentsUsageTest, MistakesAreUsageErrorsWithAGermanMessage) {
  try {
    ParseArguments(GetParam().args);
    // FAIL returns from the test without throwing, so the handler below never sees it. An
    // exception of another type is not caught here and fails the test.
    FAIL() << "no usage error";
  } catch (const UsageError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

// Messages name the option at fault: "-rk" blames only "-k", "--leise=1" loses its value, and "-n"
// appears as "--dry-run" in a conflict. "-2" after "-j" is taken as its value, so the complaint is
// about the number, not an unknown option. --check with --diff counts as --diff, which is why
// adding --json fails although --check alone allows it.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseArgumentsUsageTest,
    ::testing::Values(
        UsageCase{"NoPath", {"-r"}, "Kein PFAD angegeben"},
        UsageCase{"UnknownShortOption", {"-rk", "a"}, "Unbekannte Option „-k“"},
        UsageCase{"UnknownLongOption", {"--leise=1", "a"}, "Unbekannte Option „--leise“"},
        UsageCase{"MissingShortValue", {"a", "-x"}, "Option „-x“ verlangt ein Argument"},
        UsageCase{"MissingLongValue", {"a", "--jobs"}, "Option „--jobs“ verlangt ein Argument"},
        UsageCase{"ValueForAFlag", {"--scan=ja", "a"}, "Option „--scan“ erlaubt kein Argument"},
        UsageCase{"ZeroJobs", {"-j0", "a"}, "„-j“ verlangt eine positive ganze Zahl, nicht „0“"},
        UsageCase{"JobsNotANumber", {"--jobs=4x", "a"}, "„--jobs“ verlangt eine positive ganze Zahl, nicht „4x“"},
        UsageCase{"NegativeJobs", {"-j", "-2", "a"}, "„-j“ verlangt eine positive ganze Zahl, nicht „-2“"},
        UsageCase{"ScanWithDryRun", {"--scan", "-n", "a"}, "„--scan“ und „--dry-run“ schließen einander aus"},
        UsageCase{"CheckDiffWithScan", {"--check", "--diff", "--scan", "a"},
                  "„--diff“ und „--scan“ schließen einander aus"},
        UsageCase{"CheckDiffWithJson", {"--diff", "--check", "--json", "a"},
                  "„--json“ verlangt „--scan“, „--dry-run“ oder „--check“"},
        UsageCase{"DryRunWithCheck", {"-n", "--check", "a"}, "„--dry-run“ und „--check“ schließen einander aus"},
        UsageCase{"JsonAlone", {"--json", "a"}, "„--json“ verlangt „--scan“, „--dry-run“ oder „--check“"},
        UsageCase{"JsonWithDiff", {"--diff", "--json", "a"}, "„--json“ verlangt „--scan“, „--dry-run“ oder „--check“"},
        UsageCase{"ExcludeWithoutPattern", {"a", "--exclude"}, "Option „--exclude“ verlangt ein Argument"},
        UsageCase{"StandardInputTwice", {"-", "a", "-"}, "Die Standardeingabe („-“) läßt sich nur einmal lesen"},
        UsageCase{"StandardInputAsPageAndList", {"-x", "-", "-"},
                  "Die Standardeingabe („-“) läßt sich nur einmal lesen"},
        UsageCase{"StandardInputAsPageAndListAttached", {"-x-", "-n", "-"},
                  "Die Standardeingabe („-“) läßt sich nur einmal lesen"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvane::cli
