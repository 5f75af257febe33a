// Runs the real norvane-cli: its exit status and what reaches its standard
// streams when they are files, as in a build script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tests/support/temp_dir.h"

namespace {

using norvane::testing::ReadFile;
using norvane::testing::TempDir;

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Where norvane-cli's standard output goes: a file of the test (read back
// into CliRun::out), or a descriptor of the test's own.
struct Output {
  int fd = -1;
};

// Runs norvane-cli with `args`, no standard input, and the collation of
// `locale` (German unless said otherwise) whatever the machine's environment
// says.
CliRun RunBinary(const TempDir& dir, std::vector<std::string> args, const std::string& locale = "de_DE.UTF-8",
                 Output output = {}) {
  const std::string out_file = dir.File("stdout");
  const std::string err_file = dir.File("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output.fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output.fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  args.insert(args.begin(), NORVANE_CLI_BINARY);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string locale_variable = "LC_ALL=" + locale;
  char* environment[] = {locale_variable.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, NORVANE_CLI_BINARY, &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << NORVANE_CLI_BINARY;
    return {-1, "", ""};
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output.fd >= 0 ? "" : ReadFile(out_file), ReadFile(err_file)};
}

class CliBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An explicit list keeps a norvane.ini beside the built binary out of it.
    exclusions_ = dir_.Write("liste.ini", "Das\r\n");
    good_ = dir_.Write("gut.htm", "<meta name=\"keywords\" content=\"\">\r\nDas Haus\r\n");
  }

  TempDir dir_;
  std::string exclusions_;
  std::string good_;
};

TEST_F(CliBinaryTest, SucceedsWithStatusZeroAndSilence) {
  const CliRun run = RunBinary(dir_, {"-x", exclusions_, good_});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(ReadFile(good_).starts_with("<meta name=\"keywords\" content=\"Haus, \">\r\n"));
}

TEST_F(CliBinaryTest, FailedPageGivesStatusOneAndOnlyItsMessageWithoutProgress) {
  const std::string bad = dir_.Write("schlecht.htm", "Haus\r\n");
  const CliRun run = RunBinary(dir_, {"-x", exclusions_, bad, good_});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "norvane-cli: " + bad + ": Der Index der Liste überschreitet das Maximum (-1)\n");
  EXPECT_TRUE(ReadFile(good_).starts_with("<meta name=\"keywords\" content=\"Haus, \">\r\n"));
}

TEST_F(CliBinaryTest, UsageErrorGivesStatusTwo) {
  const CliRun run = RunBinary(dir_, {"--unbekannt", good_});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.err.starts_with("norvane-cli: Unbekannte Option „--unbekannt“.\n")) << run.err;
  EXPECT_EQ(RunBinary(dir_, {}).status, 2);
}

TEST_F(CliBinaryTest, VersionIsTheProjectVersion) {
  const CliRun run = RunBinary(dir_, {"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "norvane-cli " NORVANE_VERSION "\n");
}

TEST_F(CliBinaryTest, ScanSortsByTheCollationOfTheEnvironment) {
  const std::string page = dir_.Write("seite.htm", "Zzz Z\xE4h");
  const CliRun german = RunBinary(dir_, {"--scan", "-x", exclusions_, page});
  EXPECT_EQ(german.status, 0);
  EXPECT_EQ(german.out, "Z\xE4h\nZzz\n") << "German sorts \xE4 with a";
  EXPECT_EQ(RunBinary(dir_, {"--scan", "-x", exclusions_, page}, "sv_SE.UTF-8").out, "Zzz\nZ\xE4h\n")
      << "Swedish sorts \xE4 after z";
}

// Output that never arrives is a failure, on a full disk as into a pipe
// whose reader has gone (with SIGPIPE ignored, as a caller may have it).
TEST_F(CliBinaryTest, OutputThatCannotBeWrittenFailsWithStatusOne) {
  const std::string page = dir_.Write("seite.htm", "Haus Garten");
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const CliRun on_full_disk = RunBinary(dir_, {"--scan", "-x", exclusions_, page}, "de_DE.UTF-8", {full});
  ::close(full);
  EXPECT_EQ(on_full_disk.status, 1);
  EXPECT_EQ(on_full_disk.err, "norvane-cli: Stream-Write-Fehler.\n");

  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);
  const auto previous = ::signal(SIGPIPE, SIG_IGN);  // inherited by the program
  const CliRun into_closed_pipe = RunBinary(dir_, {"--scan", "-x", exclusions_, page}, "de_DE.UTF-8", {pipe_fds[1]});
  ::signal(SIGPIPE, previous);
  ::close(pipe_fds[1]);
  EXPECT_EQ(into_closed_pipe.status, 1);
  EXPECT_EQ(into_closed_pipe.err, "norvane-cli: Stream-Write-Fehler.\n");
}

}  // namespace
