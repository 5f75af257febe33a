/*
 * Runs the whole command inside the test process through RunCli, with string streams in place of
 * the standard ones, and checks the exit status, both texts and the files left on disk. The base
 * fixture holds a temporary directory, a settings path in it, a stop flag and an input descriptor,
 * and builds a fresh context from them for each run, so a test sets these first and then runs.
 * Page and Rewritten give the same page before and after a run, and most expectations are put
 * together from them. Derived fixtures fill the directory before the test body starts. Hooks and
 * the working directory belong to the process, so a test that changes them puts them back before
 * it ends.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/unified_diff.h"
#include "engine/base/error.h"
#include "engine/base/parallel.h"
#include "engine/base/parallel_testing.h"
#include "engine/base/program_info.h"
#include "engine/io/file_io.h"
#include "engine/keywords/keyword_line.h"
#include "engine/words/word_scanner.h"
#include "settings/exclusion_store.h"
#include "tests/support/temp_dir.h"

namespace norvane::cli {
namespace {

using testing::ReadFile;

// Rewritten() spells this line out again with its content filled in, so a change to the tag here
// has to be made there as well.
constexpr std::string_view kKeywordsLine = R"(<meta name="keywords" content="">)";

// What the command says of a page without keywords line.
std::string NoKeywordsLineMessage(const std::string& page) {
  // Ends in its own line break, so tests can join it directly to the messages and the summary
  // expected around it.
  return "norvane-cli: " + page +
         ": Der Index der Liste überschreitet das Maximum (-1): keine Zeile mit <meta name=\"keywords\" gefunden.\n";
}

// The body goes in as raw bytes, so a test chooses the encoding by what it passes. The markup
// around it adds no candidates: scanning a Page gives words of the body alone.
std::string Page(std::string_view body) {
  return "<html><head>\r\n" + std::string(kKeywordsLine) + "\r\n</head><body>" + std::string(body) +
         "</body></html>\r\n";
}

// Differs from Page() in two places only: the content attribute is filled, and a comment line
// follows the keywords line. Pass the keywords as they are written, with the separator after the
// last one too, as in "Baum, Haus, ". The comment line is the windows-1252 one, so this does not
// fit a page in UTF-8.
std::string Rewritten(std::string_view keywords, std::string_view body) {
  return "<html><head>\r\n<meta name=\"keywords\" content=\"" + std::string(keywords) + "\">\r\n" +
         CommentLine(Encoding::kWindows1252) + "\r\n</head><body>" + std::string(body) + "</body></html>\r\n";
}

// What one run gave: the value RunCli returned and the full text of both streams.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Base of the fixtures for whole runs. No settings file exists at first, so a run uses the
// built-in exclusion list until a test writes norvane.ini or passes -x.
class RunCliTest : public ::testing::Test {
 protected:
  // With `progress_columns` at 0 the run shows no progress line, as if standard error were no
  // terminal; a test of the progress line passes a width.
  CliRun Cli(std::vector<std::string> args, std::size_t progress_columns = 0) const {
    std::ostringstream out;
    return CliWritingTo(out, args, progress_columns);
  }

  // The run with its standard output going to `out`; the run's `out` field
  // stays empty.
  CliRun CliWritingTo(std::ostream& out, std::vector<std::string> args, std::size_t progress_columns = 0) const {
    std::ostringstream err;
    // Built anew for each run, so a changed `input_fd_` counts from the next run on. The stop flag
    // goes in by address, so a value stored while the run is under way is seen too. The fixed
    // German collation keeps the expected word order the same on every machine.
    const CliContext context{Collator::ForLocale("de_DE"), settings_path_, progress_columns, &stop_signal_, input_fd_};
    const int status = RunCli(args, out, err, context);
    // Only a string stream can give its text back. For any other stream, such as one over
    // RefusingBuffer, the cast yields null and `out` is left empty.
    const auto* captured = dynamic_cast<const std::ostringstream*>(&out);
    return {status, captured != nullptr ? captured->str() : "", err.str()};
  }

  // The run with `input` on its standard input.
  CliRun CliReading(std::string_view input, std::vector<std::string> args) {
    // Opened anew for each call, so reading starts at the first byte, and held in a local so that
    // the descriptor lasts until the run is over.
    const FileDescriptor file(::open(dir_.Write("stdin", input).c_str(), O_RDONLY | O_CLOEXEC));
    input_fd_ = file.get();
    CliRun run = Cli(std::move(args));
    // Back to no input, so that a later Cli() in the same test does not read from a descriptor of
    // an earlier run.
    input_fd_ = -1;
    return run;
  }

  // Has to stay the first member: the initializer of `settings_path_` calls it, and members are
  // initialized in the order of their declaration.
  testing::TempDir dir_;
  std::string settings_path_ = dir_.File("norvane.ini");
  // Atomic because a save hook stores to it while the run is reading it. 0 means that no signal
  // has come; otherwise it holds the signal's number, which comes back in the exit status.
  std::atomic<int> stop_signal_{0};
  // -1 stands for no input given; CliReading sets it for the length of one run.
  int input_fd_ = -1;
};

// Tells whether a file was touched at all, even if its bytes came out the same: replacing it by a
// new file changes the inode, writing it in place changes the modification time.
struct Stamp {
  ino_t inode;
  timespec mtime;
  // timespec has no comparison of its own, so both parts are compared. The nanoseconds matter,
  // since two runs of a test easily fall into the same second.
  bool operator==(const Stamp& other) const {
    return inode == other.inode && mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
  }
};

Stamp StampOf(const std::string& path) {
  // Zeroed, because a failed EXPECT_EQ does not leave the function and the fields are read
  // afterwards in any case.
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return {status.st_ino, status.st_mtim};
}

TEST_F(RunCliTest, DirectoryRunRewritesEveryPageAndPrintsOnlyItsSummary) {
  dir_.Write("a.htm", Page("Haus und Baum"));
  dir_.Write("b.html", Page("Dach"));
  // Has a keywords line like the other two, so that only its ending can be the reason why the run
  // leaves it alone.
  dir_.Write("notiz.txt", Page("Keller"));
  const CliRun run = Cli({dir_.path()});
  EXPECT_EQ(run.status, kExitSuccess);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "2 Seiten geändert, 0 unverändert, 0 fehlgeschlagen.\n");
  // "und" is no keyword, and the words are sorted: the body has Haus before Baum, the line has
  // Baum before Haus.
  EXPECT_EQ(ReadFile(dir_.File("a.htm")), Rewritten("Baum, Haus, ", "Haus und Baum"));
  EXPECT_EQ(ReadFile(dir_.File("b.html")), Rewritten("Dach, ", "Dach"));
  EXPECT_EQ(ReadFile(dir_.File("notiz.txt")), Page("Keller"));
}

TEST_F(RunCliTest, FailingPageIsReportedAndTheRunGoesOn) {
  const std::string first = dir_.Write("1.htm", Page("Erste"));
  const std::string broken = dir_.Write("2.htm", "<html>Ohne Keywords</html>\r\n");
  const std::string last = dir_.Write("3.htm", Page("Letzte"));
  // Already holds exactly what a run would write, so it counts as unchanged and not as changed.
  const std::string filled = dir_.Write("4.htm", Rewritten("Fertig, ", "Fertig"));
  // Two of the five pages fail, in the second and third place, so the fourth and fifth show that
  // the run went on. One failure is enough for the failure status, however many pages succeed.
  const CliRun run = Cli({"-v", first, broken, dir_.File("fehlt.htm"), last, filled});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.out, first + ": geändert\n" + broken + ": Fehler\n" + dir_.File("fehlt.htm") + ": Fehler\n" + last +
                         ": geändert\n" + filled + ": unverändert\n");
  // Messages come in page order and the summary last. It accounts for each of the five pages once:
  // 2 changed, 1 unchanged, 2 failed.
  EXPECT_EQ(run.err, "norvane-cli: Ausschlußliste: die eingebaute Liste.\n" + NoKeywordsLineMessage(broken) +
                         "norvane-cli: Datei " + dir_.File("fehlt.htm") +
                         " kann nicht geöffnet werden: Datei nicht gefunden.\n"
                         "2 Seiten geändert, 1 unverändert, 2 fehlgeschlagen.\n");
  EXPECT_EQ(ReadFile(first), Rewritten("Erste, ", "Erste"));
  EXPECT_EQ(ReadFile(broken), "<html>Ohne Keywords</html>\r\n");
  EXPECT_EQ(ReadFile(last), Rewritten("Letzte, ", "Letzte"));
}

TEST_F(RunCliTest, ScanPrintsEachPagesCandidatesAndWritesNothing) {
  // Zebra stands twice and has to come out once; Fett shows that a word inside a tag pair is
  // found. The word beginning with \xC4 is expected to give no candidate.
  const std::string page = dir_.Write("a.htm", Page("Zebra \xC4pfel <b>Fett</b> Das Ab Zebra"));
  const CliRun run = Cli({"--scan", page});
  EXPECT_EQ(run.status, kExitSuccess);
  EXPECT_EQ(run.out, "Fett\nZebra\n") << "default exclusions drop Das, short words drop Ab";
  EXPECT_EQ(ReadFile(page), Page("Zebra \xC4pfel <b>Fett</b> Das Ab Zebra"));
}

// A list long enough to be written on several threads: every word once, on
// a line of its own, in the list's order, behind its page's header.
TEST_F(RunCliTest, ScanPrintsALongListWholeAndInOrder) {
  std::string body;
  // 7919 and 150001 have no common factor, so the product modulo 150001 takes each number from 0
  // to 150000 once, in a scattered order: w = 1 gives Wort7919, w = 19 gives Wort460. The largest
  // product, 150000 * 7919, is about 1.19 billion and still fits an int. Every third word is
  // followed by a hyphen and a line end instead of a blank.
  for (int w = 0; w < 150'001; ++w) body += "Wort" + std::to_string(w * 7919 % 150'001) + (w % 3 == 0 ? "-\r\n" : " ");
  const std::string big = dir_.Write("gross.htm", body);
  const std::string small = dir_.Write("klein.htm", "Haus Dach Haus");
  std::string expected = "==> " + big + " <==\n";
  // An empty list, while the run below uses the built-in one. The two agree because none of the
  // made-up words is expected to be excluded.
  const WordList exclusions(Encoding::kWindows1252, Collator::ForLocale("de_DE"));
  // The expected list comes from the scanner itself, so this test checks how a list is printed and
  // not how words are found.
  const WordList words = ScanWords(body, Encoding::kWindows1252, exclusions);
  // Guards the test's own premise: if words were merged or dropped, the list might no longer be
  // the long one this test is about.
  ASSERT_EQ(words.entries().size(), 150'001u);
  for (const std::string& word : words.Words()) expected += word + "\n";
  expected += "\n==> " + small + " <==\nDach\nHaus\n";
  const CliRun run = Cli({"--scan", big, small});
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  // Compared whole and reported by position only, since a failure message with both texts would
  // run to megabytes.
  const auto differs = std::mismatch(run.out.begin(), run.out.end(), expected.begin(), expected.end()).first;
  EXPECT_TRUE(run.out == expected) << "the output differs from the list from byte " << differs - run.out.begin();
}

TEST_F(RunCliTest, ScanKeepsThePagesBytes) {
  // The literal is split behind \xDF because the following e is a hexadecimal digit and would be
  // read as part of the escape. The other escapes are followed by an r, which ends them.
  const std::string page = dir_.Write("a.htm", "T\xFCren und \xC4rger Stra\xDF" "e");
  EXPECT_EQ(Cli({"--scan", page}).out, "Stra\xDF" "e\nT\xFCren\n");
}

TEST_F(RunCliTest, MessagesThatNameThePageAreShownAsTheyAre) {
  // The length has to be given: the text contains zero bytes, and without it the string would end
  // at the first one, after three bytes.
  const std::string utf16 = dir_.Write("utf16.htm", std::string("\xFF\xFE<\0h\0", 6));
  const CliRun run = Cli({"--scan", utf16});
  EXPECT_EQ(run.status, kExitFailure);
  // No full stop at the end: the message closes with a parenthesis, after which WithFullStop
  // appends nothing.
  EXPECT_EQ(run.err, "norvane-cli: Datei " + utf16 +
                         " ist in UTF-16 kodiert und kann nicht bearbeitet werden (nur Windows-1252 und UTF-8)\n");
}

TEST_F(RunCliTest, APageThatCannotBeReadGetsTheSameMessageInEveryMode) {
  const std::string missing = dir_.File("fehlt.htm");
  // Opening a fifo for reading normally waits for a writer, and there is none here. The run has to
  // refuse it without waiting; otherwise this test would hang instead of failing.
  const std::string fifo = dir_.File("fifo.htm");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The empty entry is the plain run that rewrites pages.
  const std::vector<std::string> modes[] = {{}, {"--dry-run"}, {"--scan"}, {"--check"}, {"--diff"}, {"--json", "-n"}};
  for (const std::vector<std::string>& mode : modes) {
    for (const auto& [page, reason] : {std::pair{missing, "Datei nicht gefunden"}, {fifo, "Dateizugriff verweigert"}}) {
      // A copy, since the page is appended and the same mode is used again for the second page.
      std::vector<std::string> args = mode;
      args.push_back(page);
      const CliRun run = Cli(args);
      EXPECT_EQ(run.status, kExitFailure);
      // The message has to be the whole of standard error: a run over a single named page adds no
      // summary, in whatever mode.
      EXPECT_EQ(run.err, "norvane-cli: Datei " + page + " kann nicht geöffnet werden: " + reason + ".\n")
          << args.front();
    }
  }
}

TEST_F(RunCliTest, ASecondRunLeavesEveryUnchangedPageAlone) {
  std::filesystem::create_directory(dir_.File("unter"));
  const std::vector<std::string> pages = {dir_.Write("a.htm", Page("Haus und Baum")),
                                          dir_.Write("unter/b.htm", Page("Dach"))};
  ASSERT_EQ(Cli({"-r", dir_.path()}).status, kExitSuccess);
  std::vector<Stamp> first;
  // Taken after the first run, which does write both pages; only the second run has to leave them
  // alone.
  for (const std::string& page : pages) first.push_back(StampOf(page));
  const CliRun second = Cli({"-r", dir_.path()});
  EXPECT_EQ(second.status, kExitSuccess);
  EXPECT_EQ(second.err, "0 Seiten geändert, 2 unverändert, 0 fehlgeschlagen.\n");
  // The contents alone would not show a page written again with the same bytes, so the stamps are
  // compared.
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(StampOf(pages[i]) == first[i]) << pages[i];
  EXPECT_EQ(ReadFile(pages[0]), Rewritten("Baum, Haus, ", "Haus und Baum"));
}

// The stop signal arrives while the first page is being worked on: that page
// is finished, no later one starts, and the status tells which signal it was.
TEST_F(RunCliTest, AStopSignalFinishesThePageInWorkAndStartsNoOther) {
  std::vector<std::string> pages;
  for (const char* name : {"1.htm", "2.htm", "3.htm"}) pages.push_back(dir_.Write(name, Page("Haus")));
  // The hook is called from within the save code, which gives a fixed moment for the signal
  // without sending a real one.
  SetSavePointHookForTesting([this](SavePoint point) {
    if (point == SavePoint::kAfterOpen) stop_signal_ = SIGTERM;
  });
  // One job, so that the second page cannot have been started when the flag is set during the
  // first.
  const CliRun run = Cli({"-j1", dir_.path()});
  // The hook holds a pointer to this fixture and would outlive it, so it is cleared before any
  // check.
  SetSavePointHookForTesting({});
  EXPECT_EQ(run.status, kExitSignalBase + SIGTERM);
  // A stopped run prints no summary.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(pages[0]), Rewritten("Haus, ", "Haus"));
  EXPECT_EQ(ReadFile(pages[1]), Page("Haus"));
  EXPECT_EQ(ReadFile(pages[2]), Page("Haus"));
}

// Twelve pages with one job are saved in batches of three.
class RunCliBatchTest : public RunCliTest {
 protected:
  // Starting at 10 gives all names two digits, so that sorting by name is sorting by number and
  // `pages_[i]` is the i-th page of the run: seite10 is index 0, seite21 index 11. The bodies
  // differ, so a page saved with its neighbour's content would be noticed.
  void SetUp() override {
    for (int i = 0; i < 12; ++i) {
      pages_.push_back(dir_.Write("seite" + std::to_string(10 + i) + ".htm", Page("Haus" + std::to_string(i))));
    }
  }
  // What a successful run makes of `pages_[i]`; it has to use the same body as SetUp.
  std::string RewrittenPage(int i) const {
    return Rewritten("Haus" + std::to_string(i) + ", ", "Haus" + std::to_string(i));
  }
  std::vector<std::string> pages_;
};

// The first page of a batch failing, and the last of another: each fails
// alone with its message in the page order, the other pages of its batch
// land, and the run says so in its status.
TEST_F(RunCliBatchTest, APageFailingInItsBatchFailsAloneAndTheOthersLand) {
  const std::string no_keywords = "<html>Ohne Keywords</html>\r\n";
  // Overwrites a page from SetUp. seite13 is index 3, the first of the second batch (3, 4, 5);
  // seite18 below is index 8, the last of the third (6, 7, 8).
  dir_.Write("seite13.htm", no_keywords);
  const std::string utf16 = dir_.Write("seite18.htm", std::string("\xFF\xFE<\0h\0", 6));
  const CliRun run = Cli({"-v", "-j", "1", dir_.path()});
  EXPECT_EQ(run.status, kExitFailure);
  std::string listed;
  // Failed pages keep their place in the listing, so the expected text is built over all twelve
  // indexes.
  for (int i = 0; i < 12; ++i) listed += pages_[i] + (i != 3 && i != 8 ? ": geändert\n" : ": Fehler\n");
  EXPECT_EQ(run.out, listed);
  EXPECT_EQ(run.err, "norvane-cli: Ausschlußliste: die eingebaute Liste.\n" + NoKeywordsLineMessage(pages_[3]) +
                         "norvane-cli: Datei " + utf16 +
                         " ist in UTF-16 kodiert und kann nicht bearbeitet werden (nur Windows-1252 und UTF-8)\n"
                         "10 Seiten geändert, 0 unverändert, 2 fehlgeschlagen.\n");
  for (int i = 0; i < 12; ++i) {
    if (i == 3) {
      // A failed page has to keep its bytes, even though its batch is saved around it.
      EXPECT_EQ(ReadFile(pages_[i]), no_keywords);
    } else if (i == 8) {
      EXPECT_EQ(ReadFile(pages_[i]), std::string("\xFF\xFE<\0h\0", 6));
    } else {
      EXPECT_EQ(ReadFile(pages_[i]), RewrittenPage(i)) << pages_[i];
    }
  }
}

// The stop comes while the second page of the first batch is being read:
// the pages of the batch begun so far are saved, no other page starts, and
// no temporary file is left.
TEST_F(RunCliBatchTest, AStopSignalInABatchSavesThePagesBegunAndStartsNoOther) {
  int opened = 0;
  SetSavePointHookForTesting([&](SavePoint point) {
    // The count goes up only at the opening of a page, since the left side is tested first, and
    // the flag is set once, at the second page. `opened` is a plain int, which relies on there
    // being a single job.
    if (point == SavePoint::kAfterOpen && ++opened == 2) stop_signal_ = SIGINT;
  });
  const CliRun run = Cli({"-j", "1", dir_.path()});
  // The hook refers to the local `opened`, so it must not stay set after this test.
  SetSavePointHookForTesting({});
  EXPECT_EQ(run.status, kExitSignalBase + SIGINT);
  EXPECT_EQ(run.err, "");
  for (int i = 0; i < 12; ++i) {
    // Indexes 0 and 1 had been begun and are saved. Index 2 belongs to the same batch but had not
    // been opened, so it stays as it was.
    EXPECT_EQ(ReadFile(pages_[i]), i < 2 ? RewrittenPage(i) : Page("Haus" + std::to_string(i))) << pages_[i];
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Twelve pages went in, so any further directory entry would be something the run left behind.
  EXPECT_EQ(names.size(), 12u) << "a temporary file was left";
}

// Three jobs on three pages big enough for the scan on several threads: the
// jobs share the usable cores, so the three jobs' threads and the threads
// their scans start together never outnumber the cores.
TEST_F(RunCliTest, JobsShareTheCoresForTheScanOfBigPages) {
  const unsigned cores = UsableCores();
  // With three jobs and fewer than four cores, no core is left over for a scan to start a further
  // thread on, and the check for more than zero threads below could not hold.
  if (cores < 4) GTEST_SKIP() << "only " << cores << " usable cores: one job's share would be all of them";
  std::string body;
  // One MiB more than the size from which a scan uses several threads, so that each page is
  // clearly beyond it.
  for (int w = 0; body.size() < kParallelScanBytes + (1 << 20); ++w) body += "Wort" + std::to_string(w) + " ";
  for (const char* name : {"a.htm", "b.htm", "c.htm"}) dir_.Write(name, Page(body));
  // Called for its side effect: it drops the peak left by earlier tests, so that the second call
  // gives the peak of this run alone.
  TakePeakOfStartedThreadsForTesting();
  const CliRun run = Cli({"--check", "-j", "3", dir_.path()});
  const unsigned most = TakePeakOfStartedThreadsForTesting();
  EXPECT_EQ(run.status, kExitWouldChange) << run.err;
  EXPECT_GT(most, 0u) << "the scans ran on one thread each";
  // The three jobs' own threads are added to the counted ones: on 8 cores the scans together may
  // have started at most 5.
  EXPECT_LE(3 + most, cores);
}

// A stream buffer that takes no byte, as standard output on a full disk.
class RefusingBuffer : public std::streambuf {
 protected:
  // Both functions have to refuse: the buffer has no space of its own, so single characters arrive
  // here and strings at xsputn.
  int overflow(int) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(RunCliTest, OutputThatCannotBeWrittenFailsTheRun) {
  const std::string page = dir_.Write("a.htm", Page("Haus"));
  RefusingBuffer buffer;
  const std::string failure = "norvane-cli: Stream-Write-Fehler.\n";
  const std::string list_source = "norvane-cli: Ausschlußliste: die eingebaute Liste.\n";
  // The case with -v expects the line about the list as well: it goes to standard error, which
  // still works. The other cases give the write error alone.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--scan", page}, failure},
      {{"-n", page}, failure},
      {{"-v", page}, list_source + failure},
      {{"--version"}, failure},
  };
  for (const auto& [args, err] : cases) {
    // A new stream for each case, since a stream that has failed once stays failed and would hide
    // whether the next run noticed by itself.
    std::ostream out(&buffer);
    const CliRun run = CliWritingTo(out, args);
    EXPECT_EQ(run.status, kExitFailure) << args.front();
    EXPECT_EQ(run.err, err) << args.front();
  }
}

TEST_F(RunCliTest, DryRunPrintsTheLinesThatWouldBeWrittenAndWritesNothing) {
  const std::string page = dir_.Write("a.htm", Page("Haus"));
  const CliRun run = Cli({"--dry-run", page});
  EXPECT_EQ(run.status, kExitSuccess);
  // The line break is a literal of its own because a raw string takes \n as two plain characters.
  // The output ends its lines with \n although the page uses \r\n.
  EXPECT_EQ(run.out, R"(<meta name="keywords" content="Haus, ">)" "\n" + CommentLine(Encoding::kWindows1252) + "\n");
  EXPECT_EQ(ReadFile(page), Page("Haus"));
}

TEST_F(RunCliTest, DryRunOfAPageWithoutKeywordsLineFails) {
  const std::string page = dir_.Write("a.htm", "Haus\r\n");
  const CliRun run = Cli({"-n", page});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, NoKeywordsLineMessage(page));
}

TEST_F(RunCliTest, ExclusionsComeFromTheGivenFileThenTheSettingsFileThenTheDefaults) {
  const std::string page = dir_.Write("a.htm", "Das Haus Garten Keller");
  // Three sources in turn, each replacing the one before and adding nothing to it. The built-in
  // list drops Das; the settings file drops only Haus, so Das returns; with -x the settings file
  // is still there, yet Haus returns.
  EXPECT_EQ(Cli({"--scan", page}).out, "Garten\nHaus\nKeller\n");
  dir_.Write("norvane.ini", "haus\r\n");
  EXPECT_EQ(Cli({"--scan", page}).out, "Das\nGarten\nKeller\n");
  // Written in capitals, and its last line has no line end: both entries still have to exclude
  // their words.
  const std::string list = dir_.Write("liste.txt", "GARTEN\nKeller");
  EXPECT_EQ(Cli({"--scan", "-x", list, page}).out, "Das\nHaus\n");
}

// The words of a list a Linux editor wrote exclude the words of a
// windows-1252 page and of a UTF-8 one alike.
TEST_F(RunCliTest, AUtf8ListExcludesItsWordsFromPagesInEitherEncoding) {
  // The same words in two encodings: the list has ß as the bytes C3 9F and ü as C3 BC, the
  // windows-1252 page has them as DF and FC.
  const std::string list = dir_.Write("liste.txt", "Stra\xC3\x9F" "e\nZ\xC3\xBCrich\n");
  const std::string windows_1252 = dir_.Write("a.htm", "Haus Stra\xDF" "e Z\xFCrich");
  const std::string utf8 = dir_.Write("b.htm", "Haus Stra\xC3\x9F" "e Z\xC3\xBCrich G\xC3\xA4rten");
  EXPECT_EQ(Cli({"--scan", "-x", list, windows_1252}).out, "Haus\n");
  // Gärten is on no list, so it shows that the page was read as UTF-8 and its bytes are printed as
  // they came.
  EXPECT_EQ(Cli({"--scan", "-x", list, utf8}).out, "G\xC3\xA4rten\nHaus\n");
}

TEST_F(RunCliTest, VerboseNamesTheExclusionFileItRead) {
  const std::string page = dir_.Write("a.htm", "Haus");
  EXPECT_EQ(Cli({"-v", "--scan", page}).err, "norvane-cli: Ausschlußliste: die eingebaute Liste.\n");
  dir_.Write("norvane.ini", "Das\r\n");
  EXPECT_EQ(Cli({"-v", "--scan", page}).err, "norvane-cli: Ausschlußliste aus Datei " + settings_path_ + ".\n");
  const std::string list = dir_.Write("liste.txt", "Das\r\n");
  EXPECT_EQ(Cli({"-v", "--scan", "-x", list, page}).err, "norvane-cli: Ausschlußliste aus Datei " + list + ".\n");
  EXPECT_EQ(Cli({"--scan", page}).err, "") << "only -v names it";
}

TEST_F(RunCliTest, MissingExclusionFileStopsTheRunBeforeAnyPage) {
  const std::string page = dir_.Write("a.htm", Page("Haus"));
  const CliRun run = Cli({"-x", dir_.File("fehlt.ini"), page});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.err, "norvane-cli: Datei " + dir_.File("fehlt.ini") +
                         " kann nicht geöffnet werden: Datei nicht gefunden.\n");
  // The page could have been rewritten with another list, so this shows that the run gave up
  // before touching it.
  EXPECT_EQ(ReadFile(page), Page("Haus"));
}

TEST_F(RunCliTest, UnreadableSettingsFileStopsTheRunToo) {
  const std::string page = dir_.Write("a.htm", "Haus");
  // Something is there under the settings path but cannot be read as a list. That has to be an
  // error; falling back to the built-in list is only for a path where nothing exists.
  std::filesystem::create_directory(settings_path_);
  const CliRun run = Cli({"--scan", page});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.err, "norvane-cli: Datei " + settings_path_ + " kann nicht geöffnet werden: Ist ein Verzeichnis.\n");
  std::filesystem::remove(settings_path_);
  // A link to itself: the relative target is looked up in the link's own directory, so following
  // it never ends and the system gives up.
  std::filesystem::create_symlink("norvane.ini", settings_path_);
  const CliRun loop = Cli({"--scan", page});
  EXPECT_EQ(loop.status, kExitFailure);
  EXPECT_EQ(loop.err, "norvane-cli: Datei " + settings_path_ +
                          " kann nicht geöffnet werden: Zu viele symbolische Verknüpfungen.\n");
}

TEST_F(RunCliTest, UsageErrorPrintsTheMessageAndTheShortUsage) {
  const CliRun run = Cli({"--gibtsnicht", "a.htm"});
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("norvane-cli: Unbekannte Option „--gibtsnicht“.\nAufruf: norvane-cli")) << run.err;
  // No arguments at all, and below an option whose value is absent at the end of the line: both
  // are usage errors like the unknown option.
  EXPECT_EQ(Cli({}).status, kExitUsage);
  EXPECT_EQ(Cli({"a.htm", "-x"}).status, kExitUsage);
}

TEST_F(RunCliTest, HelpAndVersionGoToStandardOutput) {
  const CliRun help = Cli({"--help"});
  EXPECT_EQ(help.status, kExitSuccess);
  EXPECT_TRUE(help.out.starts_with("Aufruf: norvane-cli [Optionen] PFAD...\n")) << help.out;
  EXPECT_NE(help.out.find("--dry-run"), std::string::npos);
  EXPECT_EQ(help.err, "");
  for (const char* version : {"--version", "-V"}) {
    EXPECT_EQ(Cli({version}).out,
              "norvane-cli " NORVANE_VERSION "\nCopyright (c) 2026 Das Norvane-Projekt\nLizenz: MIT\n");
  }
}

TEST_F(RunCliTest, RecursiveRunReachesSubdirectories) {
  std::filesystem::create_directories(dir_.File("site/unter"));
  const std::string deep = dir_.Write("site/unter/seite.htm", Page("Tief"));
  EXPECT_EQ(Cli({"--scan", dir_.File("site")}).out, "");
  // A header although only one page is found: a directory might have held several, so the form of
  // the output does not depend on how many there are.
  EXPECT_EQ(Cli({"--scan", "-r", dir_.File("site")}).out, "==> " + deep + " <==\nTief\n");
  EXPECT_EQ(Cli({"-r", dir_.File("site")}).status, kExitSuccess);
  EXPECT_EQ(ReadFile(deep), Rewritten("Tief, ", "Tief"));
}

// What --dry-run prints for one page: the filled keywords line and the comment line, without the
// rest of the page. Takes the keywords in the same form as Rewritten().
std::string DryRunLines(std::string_view keywords) {
  return "<meta name=\"keywords\" content=\"" + std::string(keywords) + "\">\n" + CommentLine(Encoding::kWindows1252) +
         "\n";
}

// A page Norvane has filled already, one it has not, and one without
// keywords line, in that order of their names.
class RunCliSiteTest : public RunCliTest {
 protected:
  // The leading digits fix the order in a run over the directory: unchanged, failing, would
  // change. The files are written while the members are initialized, which is possible because
  // `dir_` belongs to the base class and exists before them.
  std::string clean_ = dir_.Write("1-fertig.htm", Rewritten("Haus, ", "Haus"));
  std::string broken_ = dir_.Write("2-kaputt.htm", "Ohne Keywords\r\n");
  std::string dirty_ = dir_.Write("3-neu.htm", Page("Baum"));
  // Needs `broken_`, so it has to be declared after it.
  std::string broken_message_ = NoKeywordsLineMessage(broken_);
};

// A command line and what its run must give.
struct CliCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// Puts the arguments into each failure message, since the tests go through tables and the line
// number alone would not tell which case failed.
void ExpectRun(const CliRun& run, const CliCase& expected) {
  std::string command_line;
  for (const std::string& arg : expected.args) command_line += " " + arg;
  EXPECT_EQ(run.status, expected.status) << command_line;
  EXPECT_EQ(run.out, expected.out) << command_line;
  EXPECT_EQ(run.err, expected.err) << command_line;
}

// The exit status tells "would change" (1) from "failed" (2), so a CI gate
// can tell pages that need keywords from a broken run.
TEST_F(RunCliSiteTest, CheckAndDiffShowWhatWouldChangeWriteNothingAndCheckSaysIfAnything) {
  // Made by the same function the command's header offers, so this test checks when a diff is
  // shown and not how it is written.
  const std::string diff = UnifiedDiff(dirty_, Page("Baum"), Rewritten("Baum, ", "Baum"));
  const std::string list_source = "norvane-cli: Ausschlußliste: die eingebaute Liste.\n";
  // The end of the summary names the command that would write the pages: the same paths in the
  // same order, without --check or --diff.
  const std::string would_write = "; „norvane-cli " + clean_ + " " + dirty_ + "“ schreibt sie.\n";
  // A failure outweighs a change: the directory has one page of each kind and gives the failure
  // status. --diff alone succeeds even if something would change; only --check turns that into a
  // status. A single named page gets no summary, several get one unless -q is given.
  const CliCase cases[] = {
      {{"--check", clean_}, kExitSuccess, "", ""},
      {{"--check", clean_, dirty_}, kExitWouldChange, dirty_ + "\n", "1 von 2 Seiten würde geändert" + would_write},
      {{"--check", dir_.path()}, kExitFailure, dirty_ + "\n",
       broken_message_ + "1 von 3 Seiten würde geändert, 1 fehlgeschlagen; „norvane-cli " + dir_.path() +
           "“ schreibt sie.\n"},
      {{"--check", broken_, clean_}, kExitFailure, "", broken_message_ + "0 von 2 Seiten würden geändert, 1 fehlgeschlagen.\n"},
      {{"--check", "-v", dirty_}, kExitWouldChange, dirty_ + "\n", list_source},
      {{"--check", "-q", clean_, dirty_}, kExitWouldChange, dirty_ + "\n", ""},
      {{"--diff", clean_}, kExitSuccess, "", ""},
      {{"--diff", clean_, dirty_}, kExitSuccess, diff, "1 von 2 Seiten würde geändert" + would_write},
      {{"--diff", broken_}, kExitFailure, "", broken_message_},
      // As black --check --diff: the diff, and the status of --check.
      {{"--check", "--diff", dirty_}, kExitWouldChange, diff, ""},
      {{"--diff", "--check", clean_}, kExitSuccess, "", ""},
      {{"--check", "--diff", "-q", broken_, dirty_}, kExitFailure, diff, broken_message_},
      {{"--check", "--diff", clean_, clean_}, kExitSuccess, "", "0 von 2 Seiten würden geändert.\n"},
  };
  for (const CliCase& expected : cases) ExpectRun(Cli(expected.args), expected);
  // One check after all cases is enough: had any of them written the page, it would not be in its
  // first state now.
  EXPECT_EQ(ReadFile(dirty_), Page("Baum"));
}

// One name a line: a name holding a control character, a quote or a
// backslash comes in C quotes, as --diff writes it; any other as it is.
TEST_F(RunCliTest, CheckQuotesANameThatWouldNotStayOneLine) {
  // A line feed and a quote get their short escapes, other control characters three octal digits:
  // a carriage return is 13, shown as \015, and 0x7F is 127, shown as \177. A blank or a letter
  // beyond ASCII needs no quotes.
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"zeilen\numbruch.htm", "\"" + dir_.path() + "/zeilen\\numbruch.htm\""},
      {"an\"f\\hrung.htm", "\"" + dir_.path() + "/an\\\"f\\\\hrung.htm\""},
      {"cr\r\x7f.htm", "\"" + dir_.path() + "/cr\\015\\177.htm\""},
      {"mit blank.htm", dir_.path() + "/mit blank.htm"},
      {"\xC3\xBC" "ber.htm", dir_.path() + "/\xC3\xBC" "ber.htm"},
  };
  for (const auto& [name, shown] : cases) {
    const std::string page = dir_.Write(name, Page("Haus"));
    const CliRun run = Cli({"--check", page});
    EXPECT_EQ(run.status, kExitWouldChange) << shown;
    EXPECT_EQ(run.out, shown + "\n");
    std::filesystem::remove(page);
  }
}

TEST_F(RunCliSiteTest, ARunOverSeveralPagesEndsWithWhatItDid) {
  // The blank in the name is there so that the suggested command has to put the path in quotes.
  const std::string list = dir_.Write("meine liste.ini", "Das\r\n");
  // The last case rewrites `dirty_` and has to stay last, since the --check cases before it expect
  // that page to be still unfilled. In the suggested command --check and -j2 are gone, while -r,
  // --exclude and -x remain. A page both found in the directory and named is listed twice.
  const CliCase cases[] = {
      {{clean_}, kExitSuccess, "", ""},
      {{"--check", "-q", dir_.path()}, kExitFailure, dirty_ + "\n", broken_message_},
      {{"-n", "-q", dirty_, clean_}, kExitSuccess,
       "==> " + dirty_ + " <==\n" + DryRunLines("Baum, ") + "\n==> " + clean_ + " <==\n" + DryRunLines("Haus, "), ""},
      {{"--scan", dir_.path(), clean_}, kExitSuccess,
       "==> " + clean_ + " <==\nHaus\n\n==> " + broken_ + " <==\nKeywords\n\n==> " + dirty_ + " <==\nBaum\n\n==> " +
           clean_ + " <==\nHaus\n",
       ""},
      // The command that writes keeps what picks the pages and the list.
      {{"--check", "-r", "-j2", "--exclude", "*/alt *", "-x", list, "--", dirty_, clean_}, kExitWouldChange,
       dirty_ + "\n",
       "norvane-cli: Das Muster „*/alt *“ von „--exclude“ paßt auf keinen Pfad.\n"
       "1 von 2 Seiten würde geändert; „norvane-cli -r --exclude '*/alt *' -x '" +
           list + "' " + dirty_ + " " + clean_ + "“ schreibt sie.\n"},
      {{dir_.path()}, kExitFailure, "", broken_message_ + "1 Seite geändert, 1 unverändert, 1 fehlgeschlagen.\n"},
  };
  for (const CliCase& expected : cases) ExpectRun(Cli(expected.args), expected);
  EXPECT_EQ(ReadFile(dirty_), Rewritten("Baum, ", "Baum"));
}

TEST_F(RunCliTest, ARunWithoutAnyPageFails) {
  // A directory has to stand before the one inside it, since create_directory makes a single level
  // only.
  for (const char* directory : {"leer", "ohne", "alle", "tief", "tief/unter"}) {
    std::filesystem::create_directory(dir_.File(directory));
  }
  dir_.Write("ohne/notiz.txt", "");
  dir_.Write("alle/a.htm", Page("Haus"));
  dir_.Write("tief/unter/b.htm", Page("Haus"));
  const struct {
    std::vector<std::string> args;
    // The places as they were typed, joined by a comma and a blank, with a trailing slash kept.
    std::string where;
  } cases[] = {
      {{dir_.File("leer")}, dir_.File("leer")},
      {{"--check", dir_.File("ohne")}, dir_.File("ohne")},
      {{"--exclude", "*.htm", dir_.File("alle")}, dir_.File("alle")},
      {{"--scan", dir_.File("tief")}, dir_.File("tief")},
      {{dir_.File("leer"), dir_.File("ohne") + "/"}, dir_.File("leer") + ", " + dir_.File("ohne") + "/"},
  };
  for (const auto& [args, where] : cases) {
    const CliRun run = Cli(args);
    EXPECT_EQ(run.status, kExitFailure) << where;
    EXPECT_EQ(run.err, "norvane-cli: Keine Seiten gefunden in " + where + ".\n");
  }
  // The page below is found with -r, so the failure of the --scan case above comes from the depth
  // alone.
  EXPECT_EQ(Cli({"-r", dir_.File("tief")}).status, kExitSuccess);
}

TEST_F(RunCliSiteTest, ScanAndDryRunSetAHeaderBeforeEachPageWhenThereCanBeSeveral) {
  const auto header = [](const std::string& page) { return "==> " + page + " <==\n"; };
  // One named page needs no header; several pages, a directory or -v bring it, and -q takes away
  // what -v brings. In a dry run a failed page gets no header, so the blank line stands between
  // pages that were printed. In a scan a page without any candidate keeps its header with nothing
  // below it.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-n", dirty_}, DryRunLines("Baum, ")},
      {{"-n", "-v", dirty_}, header(dirty_) + DryRunLines("Baum, ")},
      {{"-n", "-q", "-v", dirty_}, DryRunLines("Baum, ")},
      {{"-n", dirty_, broken_, clean_}, header(dirty_) + DryRunLines("Baum, ") + "\n" + header(clean_) +
                                            DryRunLines("Haus, ")},
      {{"--scan", dir_.path()}, header(clean_) + "Haus\n\n" + header(broken_) + "Keywords\n\n" + header(dirty_) +
                                    "Baum\n"},
      {{"--scan", "-x", dir_.Write("liste.txt", "Ohne\nKeywords\n"), broken_, dirty_},
       header(broken_) + "\n" + header(dirty_) + "Baum\n"},
  };
  for (const auto& [args, out] : cases) EXPECT_EQ(Cli(args).out, out) << args.front() << " " << args[1];
}

TEST_F(RunCliTest, ADashReadsThePageFromStandardInputAndWritesItToStandardOutput) {
  const std::string page = Page("Haus");
  const std::string rewritten = Rewritten("Haus, ", "Haus");
  // With -v the line naming the page goes to standard error, since here standard output carries
  // the page itself and must hold nothing else.
  const CliCase cases[] = {
      {{"-"}, kExitSuccess, rewritten, ""},
      {{"-v", "-"}, kExitSuccess, rewritten, "norvane-cli: Ausschlußliste: die eingebaute Liste.\n-: geändert\n"},
      {{"-n", "-"}, kExitSuccess, DryRunLines("Haus, "), ""},
      {{"--scan", "-"}, kExitSuccess, "Haus\n", ""},
      {{"--check", "-"}, kExitWouldChange, "-\n", ""},
      {{"--diff", "-"}, kExitSuccess, UnifiedDiff("-", page, rewritten), ""},
  };
  // Each call writes and opens the input again, so no case starts where another stopped reading.
  for (const CliCase& expected : cases) ExpectRun(CliReading(page, expected.args), expected);
}

// A pipeline that goes on whatever the status must not lose the page.
TEST_F(RunCliTest, APageFromStandardInputThatCannotBeRewrittenPassesThroughAsItCame) {
  const CliRun run = CliReading("Ohne Keywords\n", {"-"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.out, "Ohne Keywords\n");
  EXPECT_EQ(run.err, NoKeywordsLineMessage("-"));
}

TEST_F(RunCliTest, WhileAPageGoesToStandardOutputVerboseNamesThePagesOnStandardError) {
  const std::string other = dir_.Write("a.htm", Page("Baum"));
  // One page on disk and one from standard input: both are named, in the order of the command
  // line, and only the second one's text goes to standard output.
  const CliRun run = CliReading(Page("Haus"), {"-v", other, "-"});
  EXPECT_EQ(run.status, kExitSuccess);
  EXPECT_EQ(run.out, Rewritten("Haus, ", "Haus"));
  EXPECT_EQ(run.err, "norvane-cli: Ausschlußliste: die eingebaute Liste.\n" + other + ": geändert\n-: geändert\n"
                     "2 Seiten geändert, 0 unverändert, 0 fehlgeschlagen.\n");
  EXPECT_EQ(ReadFile(other), Rewritten("Baum, ", "Baum"));
}

TEST_F(RunCliTest, TheExclusionListMayComeFromAnyReadableFile) {
  const std::string page = dir_.Write("a.htm", "Das Haus Garten");
  EXPECT_EQ(Cli({"--scan", "-x", "/dev/null", page}).out, "Das\nGarten\nHaus\n");

  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  // Seven bytes fit into the pipe at once, so writing before anyone reads does not block. The
  // write end is then closed before the run, because a reader would otherwise wait for the end of
  // the list forever.
  ASSERT_EQ(::write(pipe_fds[1], "garten\n", 7), 7);
  ::close(pipe_fds[1]);
  // The path names a descriptor of this process, which works because RunCli runs in it and no
  // other program is started.
  const CliRun from_pipe = Cli({"--scan", "-x", "/dev/fd/" + std::to_string(pipe_fds[0]), page});
  ::close(pipe_fds[0]);
  EXPECT_EQ(from_pipe.out, "Das\nHaus\n") << from_pipe.err;

  const CliRun from_input = CliReading("haus\r\n", {"-v", "--scan", "-x", "-", page});
  // The header comes from -v; the same scan of one page without it prints the words alone.
  EXPECT_EQ(from_input.out, "==> " + page + " <==\nDas\nGarten\n");
  EXPECT_EQ(from_input.err, "norvane-cli: Ausschlußliste aus der Standardeingabe.\n");
}

// Lines of "Wort" making `bytes` bytes.
std::string ShortLines(std::size_t bytes) {
  // Keeps each line short, so that a list built from it can only go beyond the limit for the whole
  // list and not the one for a line.
  std::string lines;
  lines.reserve(bytes);
  while (lines.size() + 5 <= bytes) lines += "Wort\n";
  // Fills the rest with line ends, which makes no line longer: for 12 bytes there are two lines of
  // 5 and then two line ends.
  lines.resize(bytes, '\n');
  return lines;
}

TEST_F(RunCliTest, AnExclusionListBeyondItsBoundsStopsTheRunNamingIt) {
  const std::string page = dir_.Write("a.htm", Page("Haus"));
  // One byte too many in the second line, while the file as a whole is far below the limit for a
  // list.
  const std::string long_line = dir_.Write("zeile.ini", "Haus\r\n" + std::string(kMaxExclusionLineBytes + 1, 'x'));
  const std::string long_list = dir_.Write("liste.ini", ShortLines(kMaxExclusionListBytes + 1));
  const auto too_long = [](const std::string& list) {
    return "norvane-cli: Datei " + list + " ist zu lang für eine Ausschlußliste: höchstens 64 MiB und 1 MiB je Zeile.\n";
  };
  // /dev/zero never ends and has no line end, so the reading itself has to stop at a limit;
  // checking the size after reading everything would never get that far.
  for (const std::string& list : {std::string("/dev/zero"), long_line, long_list}) {
    const CliRun run = Cli({"-x", list, page});
    EXPECT_EQ(run.status, kExitFailure) << list;
    EXPECT_EQ(run.err, too_long(list));
  }
  const CliRun from_input = CliReading(ShortLines(kMaxExclusionListBytes + 1), {"-x", "-", page});
  EXPECT_EQ(from_input.status, kExitFailure);
  EXPECT_EQ(from_input.err, too_long("-"));
  EXPECT_EQ(ReadFile(page), Page("Haus"));

  // Exactly the limit is allowed, and the line end does not count towards it. Haus on the next
  // line shows that the list is read on after the long line.
  const std::string longest_line = dir_.Write("lang.ini", std::string(kMaxExclusionLineBytes, 'x') + "\r\nHaus\r\n");
  EXPECT_EQ(Cli({"--scan", "-x", longest_line, page}).out, "");
}

TEST_F(RunCliTest, EveryFailureToOpenSaysWhy) {
  const std::string read_only = dir_.Write("schreibgeschuetzt.htm", Page("Haus"));
  ::chmod(read_only.c_str(), 0444);
  const std::string file = dir_.Write("datei.htm", Page("Haus"));
  // 304 bytes, more than the 255 that Linux file systems usually allow for one name.
  const std::string long_name = dir_.File(std::string(300, 'l') + ".htm");
  // The read-only page can be read and fails only when it is to be written, so its message speaks
  // of creating and not of opening.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{dir_.File("fehlt.htm")}, "Datei " + dir_.File("fehlt.htm") + " kann nicht geöffnet werden: Datei nicht gefunden"},
      {{read_only}, "Datei " + read_only + " kann nicht erstellt werden: Dateizugriff verweigert"},
      {{"-x", dir_.path(), file}, "Datei " + dir_.path() + " kann nicht geöffnet werden: Ist ein Verzeichnis"},
      {{file + "/"}, "Datei " + file + "/ kann nicht geöffnet werden: Ein Teil des Pfades ist kein Verzeichnis"},
      {{long_name}, "Datei " + long_name + " kann nicht geöffnet werden: Dateiname zu lang"},
  };
  for (const auto& [args, err] : cases) {
    const CliRun run = Cli(args);
    EXPECT_EQ(run.status, kExitFailure) << err;
    EXPECT_EQ(run.err, "norvane-cli: " + err + ".\n");
  }
  // Set by hand, since CliReading can only offer a regular file. Opening a directory works and
  // reading it does not, yet the message has to be the same as for a path.
  input_fd_ = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(Cli({"-"}).err, "norvane-cli: Datei - kann nicht geöffnet werden: Ist ein Verzeichnis.\n");
  ::close(input_fd_);
}

TEST_F(RunCliTest, QuietLeavesOnlyTheErrors) {
  dir_.Write("a.htm", Page("Haus"));
  const std::string broken = dir_.Write("b.htm", "Ohne Keywords\r\n");
  dir_.Write("c.htm", Page("Baum"));
  const std::string broken_message = NoKeywordsLineMessage(broken);
  // Shows first that this command line does produce a progress line and page names, so that their
  // absence below is the work of -q. This run already rewrites the two good pages; the broken one
  // fails again each time.
  const CliRun loud = Cli({"-v", "-j1", dir_.path()}, 60);
  EXPECT_NE(loud.err.find("/3] "), std::string::npos) << "the progress line shows without -q";
  EXPECT_NE(loud.out, "") << "-v names the pages without -q";
  for (const char* quiet : {"-q", "--quiet"}) {
    const CliRun run = Cli({quiet, "-v", "-j1", dir_.path()}, 60);
    EXPECT_EQ(run.status, kExitFailure);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, broken_message);
  }
}

// An ignore file in the site and one below it, and a pattern that matches
// nothing, which the run warns of (but not with -q).
TEST_F(RunCliTest, IgnoreFilesAndExcludePatternsLeavePagesAloneAndAPatternMatchingNothingIsNamed) {
  for (const char* directory : {"site", "site/archiv", "site/unter"}) std::filesystem::create_directory(dir_.File(directory));
  // The first line is a comment and must not count as a pattern; the second leaves out a whole
  // directory. The file in site/unter has a pattern for the pages beside it.
  dir_.Write("site/.norvaneignore", "# nie anfassen\narchiv\n");
  dir_.Write("site/unter/.norvaneignore", "entwurf-*\n");
  const std::string kept = dir_.Write("site/unter/entwurf-1.htm", Page("Alt"));
  const std::vector<std::string> left_alone = {dir_.Write("site/archiv/alt.htm", Page("Alt")), kept,
                                               dir_.Write("site/seite.shtml", Page("Alt"))};
  const std::string page = dir_.Write("site/unter/neu.htm", Page("Neu"));
  const std::string warning = "norvane-cli: Das Muster „*.php“ von „--exclude“ paßt auf keinen Pfad.\n";
  // The first case only checks and the second writes, so their order matters. Pages left out are
  // not counted at all: the summary says 1 of 1 although four pages exist. The pattern without a
  // match still appears in the suggested command.
  const CliCase cases[] = {
      {{"--check", "-r", "--exclude", "*.shtml", "--exclude=*.php", dir_.File("site")}, kExitWouldChange, page + "\n",
       warning + "1 von 1 Seite würde geändert; „norvane-cli -r --exclude '*.shtml' --exclude '*.php' " +
           dir_.File("site") + "“ schreibt sie.\n"},
      {{"-q", "-r", "--exclude", "*.php", "--exclude", "*.shtml", dir_.File("site")}, kExitSuccess, "", ""},
  };
  for (const CliCase& expected : cases) ExpectRun(Cli(expected.args), expected);
  EXPECT_EQ(ReadFile(page), Rewritten("Neu, ", "Neu"));
  for (const std::string& other : left_alone) EXPECT_EQ(ReadFile(other), Page("Alt")) << other;
  // Matches entwurf-* in its directory's ignore file, which applies to pages found by searching.
  EXPECT_EQ(Cli({kept}).status, kExitSuccess) << "a page named on the command line is never left out";
  EXPECT_EQ(ReadFile(kept), Rewritten("Alt, ", "Alt"));
}

TEST_F(RunCliTest, ExcludedPagesAndDirectoriesAreLeftAlone) {
  for (const char* directory : {"site", "site/archiv", "site/unter"}) std::filesystem::create_directory(dir_.File(directory));
  const std::vector<std::string> left_alone = {dir_.Write("site/archiv/alt.htm", Page("Alt")),
                                               dir_.Write("site/seite.shtml", Page("Alt")),
                                               dir_.Write("site/unter/tief.shtml", Page("Alt"))};
  const std::string page = dir_.Write("site/unter/neu.htm", Page("Neu"));
  const CliRun run = Cli({"-r", "--exclude", "archiv/*", "--exclude=*.shtml", dir_.File("site")});
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(ReadFile(page), Rewritten("Neu, ", "Neu"));
  for (const std::string& other : left_alone) EXPECT_EQ(ReadFile(other), Page("Alt")) << other;
}

// Read back with a JSON parser: every line one object, in page order.
TEST_F(RunCliSiteTest, JsonGivesOneObjectPerPageInUtf8) {
  const std::string windows_1252 = dir_.Write("4-ansi.htm", "<meta name=\"keywords\" content=\"K\xFC" "che\">\nT\xFCr\n");
  // The last byte, FF, cannot occur in UTF-8. The page still counts as utf-8, and the word comes
  // out with the replacement character in place of that byte.
  const std::string utf8 = dir_.Write("5-utf8.htm", "\xEF\xBB\xBF<meta name=\"keywords\" content=\"\">\nGr\xC3\xBC\xFF\n");
  using Json = nlohmann::json;
  const CliRun check = Cli({"--json", "--check", dir_.path()});
  EXPECT_EQ(check.status, kExitFailure);
  // Of the five pages the third, fourth and fifth would change, the second fails and the first is
  // already filled.
  EXPECT_EQ(check.err, broken_message_ + "3 von 5 Seiten würden geändert, 1 fehlgeschlagen; „norvane-cli " +
                           dir_.path() + "“ schreibt sie.\n");
  std::vector<Json> objects;
  std::istringstream lines(check.out);
  for (std::string line; std::getline(lines, line);) objects.push_back(Json::parse(line));
  const auto report = [](const std::string& page, const char* encoding, std::vector<std::string> existing,
                         std::vector<std::string> added, bool changed) {
    // Pairs whose first part is a string become an object, and an empty vector becomes an empty
    // array, so a page without keywords is expected to show [] and not to lack the key.
    return Json{{"page", page}, {"encoding", encoding}, {"existing", existing}, {"new", added}, {"changed", changed}};
  };
  EXPECT_EQ(objects, (std::vector<Json>{
                         report(clean_, "windows-1252", {"Haus"}, {}, false),
                         Json{{"page", broken_},
                              {"error", "Der Index der Liste überschreitet das Maximum (-1): keine Zeile mit "
                                        "<meta name=\"keywords\" gefunden."}},
                         report(dirty_, "windows-1252", {}, {"Baum"}, true),
                         report(windows_1252, "windows-1252", {"Küche"}, {"Tür"}, true),
                         report(utf8, "utf-8", {}, {"Grü\xEF\xBF\xBD"}, true),
                     }));
  // Looks at the raw text, because parsed objects are equal whatever the order of their keys.
  EXPECT_TRUE(check.out.starts_with("{\"page\":")) << "the keys in the order page, encoding, existing, new, changed";

  // --scan needs no keywords line.
  const CliRun scan = Cli({"--json", "--scan", broken_});
  EXPECT_EQ(scan.status, kExitSuccess);
  // A scan reports the candidates of a page whose rewriting would fail, and it says that nothing
  // is changed.
  EXPECT_EQ(Json::parse(scan.out), report(broken_, "windows-1252", {}, {"Keywords"}, false));
  // Nor does a page whose marker a browser reads as no tag, as in a comment.
  const std::string commented = dir_.Write("kommentiert.htm", "<!-- <meta name=\"keywords\"> -->Haus\r\n");
  EXPECT_EQ(Json::parse(Cli({"--json", "--scan", commented}).out),
            report(commented, "windows-1252", {}, {"Haus"}, false));
  EXPECT_EQ(Json::parse(Cli({"--json", "-n", dirty_}).out), report(dirty_, "windows-1252", {}, {"Baum"}, true));
}

// A name that is not UTF-8 loses bytes in "page"; "page_bytes" keeps them.
TEST_F(RunCliTest, JsonGivesTheExactBytesOfANameThatIsNotUtf8) {
  // `page_bytes` is empty where the name is valid UTF-8, and then the key has to be absent. Two of
  // the names belong to no file: the error object for such a page has to carry the exact bytes
  // too.
  const struct {
    std::string name;
    bool exists;
    std::optional<std::string> page_bytes;
  } cases[] = {
      {"t\xFCr.htm", true, "dPxyLmh0bQ=="},
      {"\xE4.htm", true, "5C5odG0="},
      {"ab\xFF.htm", false, "YWL/Lmh0bQ=="},
      {"\xC3.htm", false, "wy5odG0="},
      {"t\xC3\xBCr.htm", true, std::nullopt},
  };
  const std::string cwd = std::filesystem::current_path();
  // The pages are named relative to this directory, so that the expected bytes cover the name
  // alone and not the temporary path, which differs from run to run.
  std::filesystem::current_path(dir_.path());
  for (const auto& [name, exists, page_bytes] : cases) {
    if (exists) dir_.Write(name, Page("Haus"));
    const std::string line = Cli({"--json", "--scan", name}).out;
    const nlohmann::json object = nlohmann::json::parse(line);
    EXPECT_EQ(object.contains("error"), !exists) << page_bytes.value_or(name);
    if (page_bytes) {
      EXPECT_EQ(object["page_bytes"], *page_bytes);
      // Positions in the raw line, because the parsed object sorts its keys and no longer shows
      // the order they were written in.
      EXPECT_LT(line.find("\"page\":"), line.find("\"page_bytes\":")) << "the name first, then its bytes: " << line;
    } else {
      EXPECT_FALSE(object.contains("page_bytes")) << name;
    }
  }
  // The working directory belongs to the process. The checks in the loop do not leave the test
  // when they fail, so this line is still reached.
  std::filesystem::current_path(cwd);
}

// If one text is the beginning of the other, the result is the length of the shorter one; "abc"
// and "abd" give 2.
std::size_t FirstDifference(std::string_view a, std::string_view b) {
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

// Many pages, some failing, so that parallel workers finish out of order.
class RunCliOrderTest : public RunCliTest {
 protected:
  void SetUp() override {
    // Three digits in each name, 100 to 159, keep the order by name equal to the order by number.
    for (int i = 0; i < 60; ++i) {
      const std::string name = "seite" + std::to_string(100 + i) + ".htm";
      // True for 3, 10, 17 and so on up to 59: nine of the sixty pages, a number the test of the
      // parallel rewrite counts on.
      if (i % 7 == 3) {
        // The two leading bytes are enough to make the page count as UTF-16 and fail; the text
        // behind them is plain. The number makes each one different.
        dir_.Write(name, std::string("\xFF\xFE", 2) + "UTF-16 " + std::to_string(i));
      } else {
        // Filled with 1, 3001, 6001, 9001 or 12001 words depending on i, so that a short page
        // often follows a long one and is done before it.
        std::string body;
        // Pages of very different sizes take very different times.
        for (int w = 0; w < (i % 5) * 3000 + 1; ++w) body += "Wort" + std::to_string(i) + "x" + std::to_string(w) + " ";
        dir_.Write(name, Page(body));
      }
    }
  }
};

TEST_F(RunCliOrderTest, OutputAndMessagesKeepThePageOrderWhateverTheJobs) {
  for (const char* mode : {"--scan", "--dry-run"}) {
    // One job gives the order that the run with eight has to reproduce byte for byte.
    const CliRun serial = Cli({mode, "-v", "-j", "1", dir_.path()});
    const CliRun parallel = Cli({mode, "-v", "-j", "8", dir_.path()});
    EXPECT_EQ(serial.status, kExitFailure);
    EXPECT_EQ(parallel.status, serial.status);
    // Compared whole, not by EXPECT_EQ: a line diff of outputs this long would
    // take longer than the run.
    EXPECT_TRUE(parallel.out == serial.out) << mode << " differs from byte " << FirstDifference(parallel.out, serial.out);
    EXPECT_EQ(parallel.err, serial.err) << mode;
  }
  const CliRun scan = Cli({"--scan", "-v", "-j", "8", dir_.path()});
  EXPECT_LT(scan.out.find("seite100.htm <==\n"), scan.out.find("seite101.htm <==\n"));
  EXPECT_LT(scan.out.find("seite158.htm <==\n"), scan.out.find("seite159.htm <==\n"));
}

TEST_F(RunCliOrderTest, ParallelRewriteGivesEachPageWhatASerialOneGives) {
  testing::TempDir serial_dir;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    // Copied before either run, since both rewrite their pages in place and need the same start.
    std::filesystem::copy_file(entry.path(), serial_dir.File(entry.path().filename().string()));
  }
  const CliRun serial = Cli({"-j1", serial_dir.path()});
  const CliRun parallel = Cli({"-j8", dir_.path()});
  // The nine UTF-16 pages make the run fail, yet all the others have to be written and are
  // compared below.
  EXPECT_EQ(parallel.status, kExitFailure);
  EXPECT_EQ(std::count(parallel.err.begin(), parallel.err.end(), '\n'), 9 + 1) << "nine failures and the summary";
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(ReadFile(entry.path().string()), ReadFile(serial_dir.File(name))) << name;
  }
}

TEST_F(RunCliTest, ProgressShowsOnATerminalOnlyForSeveralPagesAndIsErased) {
  const std::string page = dir_.Write("a.htm", Page("Haus"));
  dir_.Write("b.htm", Page("Baum"));
  const std::string summary = "2 von 2 Seiten würden geändert; „norvane-cli " + dir_.path() + "“ schreibt sie.\n";
  const CliRun several = Cli({"-n", "-j1", dir_.path()}, 60);
  EXPECT_NE(several.err.find("/2] "), std::string::npos) << several.err;
  // A carriage return and the sequence that clears to the end of the line come directly before the
  // summary, so nothing of the progress line is left on the screen.
  EXPECT_TRUE(several.err.ends_with("\r\x1B[K" + summary)) << several.err;
  EXPECT_EQ(Cli({"-n", "-j1", dir_.path()}, 0).err, summary);
  // A single page shows no progress even when a width is given.
  EXPECT_EQ(Cli({"-n", page}, 60).err, "");
}

TEST_F(RunCliTest, ProgressLineNeverWrapsAndIsErasedBeforeAMessage) {
  const std::string long_name(200, 'l');
  // Fails for want of a keywords line, so a message has to be printed while the progress line is
  // showing. Its name is far longer than the 30 columns of this run.
  dir_.Write(long_name + ".htm", "kein Keywords");
  dir_.Write("z.htm", Page("Haus"));
  const CliRun run = Cli({"-j1", dir_.path()}, 30);
  constexpr std::string_view kProgressStart = "\r\x1B[K[";
  int lines = 0;
  for (std::size_t at = run.err.find(kProgressStart); at != std::string::npos; at = run.err.find(kProgressStart, at + 1)) {
    // The last character searched for is the bracket that opens the progress line itself, so one
    // is taken off again: the text starts 4 bytes after `at`, not 5.
    const std::size_t start = at + kProgressStart.size() - 1;
    // From the bracket to the next carriage return there may be 29 characters at 30 columns: one
    // column stays free, since a full line could make the terminal wrap and the erasing would then
    // reach only the last part.
    EXPECT_LE(run.err.find('\r', start) - start, 29u) << run.err.substr(start);
    ++lines;
  }
  // Without this the loop would pass if no progress line had been found at all.
  EXPECT_GT(lines, 0);
  EXPECT_NE(run.err.find("\r\x1B[Knorvane-cli: "), std::string::npos) << run.err;
}

// Whatever the workers have done ahead, each progress line names the page
// whose place in the run it counts.
TEST_F(RunCliOrderTest, EveryProgressLineCountsThePageItNames) {
  std::vector<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) pages.push_back(entry.path().string());
  // A directory is listed in no fixed order, while the run takes its pages by name.
  std::sort(pages.begin(), pages.end());
  // Wide enough for the whole path, so that the name in the line can be compared in full.
  const CliRun run = Cli({"-n", "-j", "8", dir_.path()}, 400);
  constexpr std::string_view kProgressStart = "\r\x1B[K[";
  int lines = 0;
  for (std::size_t at = run.err.find(kProgressStart); at != std::string::npos; at = run.err.find(kProgressStart, at + 1)) {
    // Here the opening bracket is skipped as well, so `count_at` is at the first digit. A line
    // "[12/60] " and a path gives the count 12, which has to name `pages[11]`.
    const std::size_t count_at = at + kProgressStart.size();
    const std::size_t slash = run.err.find('/', count_at);
    const std::size_t page_at = run.err.find("] ", slash) + 2;
    const std::size_t count = std::stoul(run.err.substr(count_at, slash - count_at));
    // An assertion that ends the test, because `pages[count - 1]` below would otherwise read
    // outside the vector.
    ASSERT_GE(count, 1u);
    ASSERT_LE(count, pages.size());
    EXPECT_EQ(run.err.substr(page_at, run.err.find('\r', page_at) - page_at), pages[count - 1]);
    ++lines;
  }
  EXPECT_GT(lines, 0);
}

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores.
struct FullStopCase {
  const char* name;
  std::string message;
  std::string shown;
};

class WithFullStopTest : public ::testing::TestWithParam<FullStopCase> {};

// The rule depends on the last byte alone: a stop is added if its value is above that of the full
// stop, 2E. A slash (2F) and digits (from 30) get one; a closing parenthesis (29), a hyphen (2D)
// and the full stop itself do not. An empty message stays empty.
TEST_P(WithFullStopTest, AppendsAFullStopAfterBytesGreaterThanIt) {
  EXPECT_EQ(WithFullStop(GetParam().message), GetParam().shown);
}

// The last case ends in the byte 9C of a closing quotation mark in UTF-8. It is above 2E only when
// compared as unsigned; as a signed char it would be negative and get no stop.
INSTANTIATE_TEST_SUITE_P(
    Messages, WithFullStopTest,
    ::testing::Values(FullStopCase{"Empty", "", ""}, FullStopCase{"Letter", "Stream-Write-Fehler", "Stream-Write-Fehler."},
                      FullStopCase{"ClosingParenthesis", "Maximum (-1)", "Maximum (-1)"},
                      FullStopCase{"FullStop", "Ende.", "Ende."}, FullStopCase{"Hyphen", "Ende-", "Ende-"},
                      FullStopCase{"Slash", "Pfad/", "Pfad/."}, FullStopCase{"Digit", "E/A-Fehler 21", "E/A-Fehler 21."},
                      FullStopCase{"NonAsciiByte", "geöffnet werden“", "geöffnet werden“."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvane::cli
