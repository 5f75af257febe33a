// Runs the real norvane-cli: its exit status and what reaches its standard
// streams when they are files, as in a build script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "engine/base/program_info.h"
#include "tests/support/temp_dir.h"

namespace {

using norvane::testing::ReadFile;
using norvane::testing::TempDir;

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Where a program's standard output and error go: files of the test (read
// back into CliRun), or descriptors of the test's own.
struct Streams {
  int out_fd = -1;
  int err_fd = -1;
};

// Runs `program` with `args` in the environment `environment` alone, with no
// standard input.
CliRun Spawn(const TempDir& dir, const std::string& program, std::vector<std::string> args,
             std::vector<std::string> environment, Streams streams = {}) {
  const std::string out_file = dir.File("stdout");
  const std::string err_file = dir.File("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  for (const auto& [fd, file, target] : {std::tuple{streams.out_fd, &out_file, 1}, {streams.err_fd, &err_file, 2}}) {
    if (fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
  }
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return {-1, "", ""};
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, streams.out_fd >= 0 ? "" : ReadFile(out_file),
          streams.err_fd >= 0 ? "" : ReadFile(err_file)};
}

// Runs norvane-cli with `args` and the collation of `locale` (German unless
// said otherwise) whatever the machine's environment says.
CliRun RunBinary(const TempDir& dir, std::vector<std::string> args, const std::string& locale = "de_DE.UTF-8",
                 Streams streams = {}) {
  return Spawn(dir, NORVANE_CLI_BINARY, std::move(args), {"LC_ALL=" + locale}, streams);
}

// Runs the bash `script` in `dir`, as a build script would, with norvane-cli
// as "$CLI". The German collation comes from LC_COLLATE: bash warns on
// standard error about an LC_ALL naming a locale the machine has not
// generated, and only C.UTF-8 is sure to be there.
CliRun RunScript(const TempDir& dir, const std::string& script) {
  return Spawn(dir, "/bin/bash", {"-c", "set -u; cd \"$DIR\"; " + script},
               {"LC_COLLATE=de_DE.UTF-8", "PATH=/usr/bin:/bin", "DIR=" + dir.path(), "CLI=" NORVANE_CLI_BINARY});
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

TEST_F(CliBinaryTest, FailedPageGivesStatusTwoAndOnlyItsMessageAndTheSummaryWithoutProgress) {
  const std::string bad = dir_.Write("schlecht.htm", "Haus\r\n");
  const CliRun run = RunBinary(dir_, {"-x", exclusions_, bad, good_});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "norvane-cli: " + bad +
                         ": Der Index der Liste überschreitet das Maximum (-1): keine Zeile mit <meta name=\"keywords\" "
                         "gefunden.\n1 Seite geändert, 0 unverändert, 1 fehlgeschlagen.\n");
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
  EXPECT_TRUE(run.out.starts_with("norvane-cli " NORVANE_VERSION "\nCopyright (c) 2026 Das Norvane-Projekt\n")) << run.out;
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
TEST_F(CliBinaryTest, OutputThatCannotBeWrittenFailsWithStatusTwo) {
  const std::string page = dir_.Write("seite.htm", "Haus Garten");
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const CliRun on_full_disk = RunBinary(dir_, {"--scan", "-x", exclusions_, page}, "de_DE.UTF-8", {full, -1});
  ::close(full);
  EXPECT_EQ(on_full_disk.status, 2);
  EXPECT_EQ(on_full_disk.err, "norvane-cli: Stream-Write-Fehler.\n");

  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);
  const auto previous = ::signal(SIGPIPE, SIG_IGN);  // inherited by the program
  const CliRun into_closed_pipe =
      RunBinary(dir_, {"--scan", "-x", exclusions_, page}, "de_DE.UTF-8", {pipe_fds[1], -1});
  ::signal(SIGPIPE, previous);
  ::close(pipe_fds[1]);
  EXPECT_EQ(into_closed_pipe.status, 2);
  EXPECT_EQ(into_closed_pipe.err, "norvane-cli: Stream-Write-Fehler.\n");
}

// A site in dir/site as people keep them: pages with every kind of line
// end, one without line end at its close, one already filled, one in a
// subdirectory, one with a blank in its name, and one without keywords line.
void WriteSite(const TempDir& dir) {
  for (const char* directory : {"site", "site/unter", "site/archiv"}) std::filesystem::create_directory(dir.File(directory));
  const std::string tag = R"(<meta name="keywords" content="">)";
  dir.Write("site/crlf.htm", "<html><head>\r\n" + tag + "\r\n</head>\r\n<body>Haus</body></html>\r\n");
  dir.Write("site/lf.htm", "<html><head>\n" + tag + "\n</head>\n<body>Garten</body></html>\n");
  dir.Write("site/cr.htm", "<html><head>\r" + tag + "\r</head>\r<body>Keller</body></html>\r");
  dir.Write("site/ohne ende.htm", tag + "\r\nZeile\r\nZeile\r\nZeile\r\nZeile\r\nZeile\r\nZeile\r\nDach");
  dir.Write("site/unter/tief.html", "<p>Tief</p>\r\n" + tag + "\r\n");
  dir.Write("site/archiv/alt.htm", tag + "\r\nAlt\r\n");
  dir.Write("site/kaputt.htm", "Ohne Keywords\r\n");
}

TEST_F(CliBinaryTest, CheckFailsOnASiteThatWouldChangeAndPassesOnceItIsFilled) {
  WriteSite(dir_);
  const std::string site = dir_.File("site");
  std::filesystem::remove(dir_.File("site/kaputt.htm"));
  const CliRun dirty = RunBinary(dir_, {"--check", "-r", "-x", exclusions_, site});
  EXPECT_EQ(dirty.status, 1);
  EXPECT_EQ(dirty.out, site + "/archiv/alt.htm\n" + site + "/cr.htm\n" + site + "/crlf.htm\n" + site + "/lf.htm\n" +
                           site + "/ohne ende.htm\n" + site + "/unter/tief.html\n");
  EXPECT_EQ(dirty.err, "6 von 6 Seiten würden geändert; „norvane-cli -r -x " + exclusions_ + " " + site +
                           "“ schreibt sie.\n");
  ASSERT_EQ(RunBinary(dir_, {"-r", "-x", exclusions_, site}).status, 0);
  const CliRun clean = RunBinary(dir_, {"--check", "-r", "-x", exclusions_, site});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "");
  EXPECT_EQ(clean.err, "0 von 6 Seiten würden geändert.\n");
}

TEST_F(CliBinaryTest, DiffThroughPatchGivesTheTreeANormalRunGives) {
  WriteSite(dir_);
  const CliRun run = RunScript(dir_,
                               "cp -r site normal && \"$CLI\" -r -x liste.ini normal 2>/dev/null; echo $? > normal.status\n"
                               "\"$CLI\" --diff -r -x liste.ini site > site.patch; echo $? > diff.status\n"
                               "patch -p1 --batch --quiet < site.patch && diff -r site normal");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(dir_.File("normal.status")), "2\n") << "kaputt.htm fails in both";
  EXPECT_EQ(ReadFile(dir_.File("diff.status")), "2\n");
  EXPECT_NE(ReadFile(dir_.File("site.patch")).find("\\ No newline at end of file\n"), std::string::npos);
}

TEST_F(CliBinaryTest, ADashTakesThePageFromStandardInputToStandardOutput) {
  WriteSite(dir_);
  const CliRun run = RunScript(dir_,
                               "\"$CLI\" -x liste.ini - < site/lf.htm > gefiltert.htm\n"
                               "\"$CLI\" -x liste.ini site/lf.htm && cmp gefiltert.htm site/lf.htm");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
}

TEST_F(CliBinaryTest, ExclusionsFromDevNullAPipeAndStandardInput) {
  dir_.Write("seite.htm", "Das Haus Garten");
  const CliRun run = RunScript(dir_,
                               "\"$CLI\" --scan -x /dev/null seite.htm; echo\n"
                               "\"$CLI\" --scan -x <(printf 'Haus\\n') seite.htm; echo\n"
                               "printf 'Garten\\r\\n' | \"$CLI\" --scan -x - seite.htm");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Das\nGarten\nHaus\n\nDas\nGarten\n\nDas\nHaus\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(CliBinaryTest, JsonLinesParseBack) {
  const std::string ansi = dir_.Write("t\xFCr.htm", "<meta name=\"keywords\" content=\"Alt\">\r\nT\xFCr Das Haus\r\n");
  const CliRun run = RunBinary(dir_, {"--json", "--check", "-x", exclusions_, good_, ansi});
  EXPECT_EQ(run.status, 1);
  std::vector<nlohmann::json> objects;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 2u) << run.out;
  EXPECT_EQ(objects[0]["new"], nlohmann::json({"Haus"}));
  EXPECT_EQ(objects[1]["page"], dir_.path() + "/t\xEF\xBF\xBDr.htm") << "a name's byte that is no UTF-8";
  EXPECT_TRUE(objects[1].contains("page_bytes")) << run.out;
  EXPECT_FALSE(objects[0].contains("page_bytes")) << run.out;
  EXPECT_EQ(objects[1]["existing"], nlohmann::json({"Alt"}));
  EXPECT_EQ(objects[1]["new"], nlohmann::json({"Haus", "T\xC3\xBCr"}));
}

TEST_F(CliBinaryTest, QuietAndExcludeOnASite) {
  WriteSite(dir_);
  const CliRun run = RunBinary(dir_, {"-q", "-v", "-r", "--exclude", "archiv/*", "--exclude=*.html", "-x", exclusions_,
                                      dir_.File("site")});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "norvane-cli: " + dir_.File("site/kaputt.htm") +
                         ": Der Index der Liste überschreitet das Maximum (-1): keine Zeile mit <meta name=\"keywords\" "
                         "gefunden.\n");
  EXPECT_EQ(ReadFile(dir_.File("site/archiv/alt.htm")), "<meta name=\"keywords\" content=\"\">\r\nAlt\r\n");
  EXPECT_EQ(ReadFile(dir_.File("site/unter/tief.html")), "<p>Tief</p>\r\n<meta name=\"keywords\" content=\"\">\r\n");
  EXPECT_TRUE(ReadFile(dir_.File("site/crlf.htm")).find("content=\"Haus, \"") != std::string::npos);
}

// A low limit of open files: the soft one alone (raised to the hard one at
// start) and both. Far more jobs are asked for than the limit leaves room;
// every page is rewritten all the same, without a message.
TEST_F(CliBinaryTest, JobsAndBatchesFitALowLimitOfOpenFiles) {
  std::filesystem::create_directory(dir_.File("site"));
  const std::string page = "<meta name=\"keywords\" content=\"\">\r\nDas Haus\r\n";
  for (const char* limit : {"-Sn 24", "-n 64", "-n 24"}) {
    for (int i = 0; i < 120; ++i) dir_.Write("site/seite" + std::to_string(i) + ".htm", page);
    const std::string script = std::string("ulimit ") + limit + " && exec \"$CLI\" -q -j 32 -x \"$LIST\" \"$SITE\"";
    const CliRun run = Spawn(dir_, "/bin/bash", {"-c", script},
                             {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "CLI=" NORVANE_CLI_BINARY,
                              "LIST=" + exclusions_, "SITE=" + dir_.File("site")});
    EXPECT_EQ(run.status, 0) << limit << ": " << run.err;
    EXPECT_EQ(run.err, "") << limit;
    int rewritten = 0;
    for (int i = 0; i < 120; ++i) {
      rewritten += ReadFile(dir_.File("site/seite" + std::to_string(i) + ".htm")).find("content=\"Haus, \"") !=
                   std::string::npos;
    }
    EXPECT_EQ(rewritten, 120) << limit;
  }
}

// The patterns as a user in the site's parent directory writes them: below
// the directory given, or below the current one.
TEST_F(CliBinaryTest, ExcludeMatchesBelowTheCurrentDirectoryToo) {
  WriteSite(dir_);
  std::filesystem::remove(dir_.File("site/kaputt.htm"));
  const CliRun run = RunScript(dir_, "\"$CLI\" --check -r -q --exclude 'site/archiv/*' --exclude 'unter' -x liste.ini site");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "site/cr.htm\nsite/crlf.htm\nsite/lf.htm\nsite/ohne ende.htm\n");
}

TEST_F(CliBinaryTest, AMissingPageSaysWhy) {
  const CliRun run = RunScript(dir_, "\"$CLI\" -x liste.ini fehlt.htm");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "norvane-cli: Datei fehlt.htm kann nicht geöffnet werden: Datei nicht gefunden.\n");
}

// What a terminal on standard error shows of a run over two pages.
std::string OnTerminal(const TempDir& dir, const std::vector<std::string>& args, const std::string& term) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo terminal";
    return "";
  }
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::vector<std::string> all = {"-j1"};
  all.insert(all.end(), args.begin(), args.end());
  Spawn(dir, NORVANE_CLI_BINARY, all, {"LC_ALL=de_DE.UTF-8", "TERM=" + term}, {-1, slave});
  ::close(slave);
  std::string shown;
  char buffer[4096];
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(got));
  ::close(master);
  return shown;
}

TEST_F(CliBinaryTest, ProgressShowsOnATerminalButNotOnADumbOne) {
  const std::string second = dir_.Write("zwei.htm", "<meta name=\"keywords\" content=\"\">\r\nBaum\r\n");
  EXPECT_NE(OnTerminal(dir_, {"-n", "-x", exclusions_, good_, second}, "xterm").find("/2] "), std::string::npos);
  const std::string dumb = OnTerminal(dir_, {"-n", "-x", exclusions_, good_, second}, "dumb");
  EXPECT_TRUE(dumb.starts_with("2 von 2 Seiten würden geändert; ")) << "only the summary: " << dumb;
  EXPECT_EQ(dumb.find('\x1B'), std::string::npos) << dumb;
}

}  // namespace
