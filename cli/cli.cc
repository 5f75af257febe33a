#include "cli/cli.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/input.h"
#include "cli/json_lines.h"
#include "cli/page_discovery.h"
#include "cli/progress.h"
#include "cli/unified_diff.h"
#include "engine/base/error.h"
#include "engine/base/ordered_pool.h"
#include "engine/base/parallel.h"
#include "engine/base/program_info.h"
#include "engine/io/file_io.h"
#include "engine/keywords/keyword_line.h"
#include "engine/text/text_encoding.h"
#include "engine/update/update_batch.h"
#include "engine/words/ruled_scan.h"
#include "engine/words/word_scanner.h"
#include "engine/io/waiting.h"
#include "settings/exclusion_store.h"
#include "settings/site_profile.h"

namespace norvane::cli {
namespace {

constexpr std::string_view kVersionText =
    "norvane-cli " NORVANE_VERSION "\n"
    "Copyright (c) 2026 Das Norvane-Projekt\n"
    "Lizenz: MIT\n";

std::string MessageLine(std::string_view message) { return "norvane-cli: " + WithFullStop(message) + "\n"; }

// The message with the reason the system gave for the failure, if any. The
// window shows a page without keywords line as the list index it overran;
// the command also says what is missing.
std::string Described(const std::exception& error) {
  std::string message = MessageOf(error);
  if (message == NoKeywordsLine().what()) return message + ": keine Zeile mit <meta name=\"keywords\" gefunden";
  const auto* norvane_error = dynamic_cast<const Error*>(&error);
  if (norvane_error != nullptr && norvane_error->reason() != 0) message += ": " + ReasonText(norvane_error->reason());
  return message;
}

// A message about one page of many must say which page it is about.
std::string AboutPage(const std::string& path, const std::exception& error) {
  const auto* norvane_error = dynamic_cast<const Error*>(&error);
  if (norvane_error != nullptr && norvane_error->names_file()) return Described(error);
  return path + ": " + Described(error);
}

// Standard error as the run's threads share it: the messages of the pages
// and the progress line on the calling thread, and what a wait of any
// thread waits for (WatchedWaits), each under the lock.
struct SharedErr {
  explicit SharedErr(std::ostream& stream) : err(stream) {}

  std::ostream& err;
  std::mutex mutex;
  Progress* progress = nullptr;  // while the pages are run
};

// The waits of a run for another program (a lock, input) end on a stop
// signal, and after a second say on standard error what they wait for
// (not with -q). For the run's duration.
class WatchedWaits {
 public:
  WatchedWaits(const CliContext& context, SharedErr& err, bool quiet) {
    WaitWatch watch;
    if (context.stop_signal != nullptr) {
      watch.stopped = [stop = context.stop_signal] { return stop->load() != 0; };
    }
    if (!quiet) {
      watch.tell = [&err](const std::string& what) {
        std::lock_guard lock(err.mutex);
        if (err.progress != nullptr) err.progress->Clear();
        err.err << "norvane-cli: " << what << '\n' << std::flush;
      };
    }
    SetWaitWatch(std::move(watch));
  }
  ~WatchedWaits() { SetWaitWatch({}); }
  WatchedWaits(const WatchedWaits&) = delete;
  WatchedWaits& operator=(const WatchedWaits&) = delete;
};

// What one page contributes to the run's output.
struct PageOutcome {
  std::string out;
  std::string err;
  bool failed = false;
  bool changed = false;  // a run changes the page, or changed it
};

// What every page of a run shares.
struct Run {
  const CliOptions& options;
  const std::vector<std::shared_ptr<const SiteProfile>>& profiles;  // of each entry
  int input_fd;
  bool verbose;       // -v without -q
  bool headers;       // "==> PFAD <==" before each page's output
  bool names_to_err;  // -v names the pages on standard error: standard output carries a page
};

// The exclusion list from -x, else from the settings file when it exists,
// else the default words the window's memo starts with. -v names the source.
ExclusionStore LoadExclusions(const CliOptions& options, const CliContext& context, bool verbose,
                              std::ostream& err) {
  ExclusionStore store(context.settings_path, context.collator);
  std::string source;
  if (options.exclusions_file) {
    store.Refresh(ReadExclusionList(*options.exclusions_file, context.input_fd));
    source = options.exclusions_file == kStandardInput ? "Ausschlußliste aus der Standardeingabe"
                                                       : "Ausschlußliste aus Datei " + *options.exclusions_file;
  } else if (store.Load()) {
    source = "Ausschlußliste aus Datei " + context.settings_path;
  } else {
    store.Refresh(DefaultExclusionWords());
    source = "Ausschlußliste: die eingebaute Liste";
  }
  if (verbose) err << MessageLine(source);
  return store;
}

// -v of a run that writes: the page and what happened to it, on standard
// output unless that carries a page.
void NameVerdict(PageOutcome& outcome, const std::string& path, std::string_view verdict, const Run& run) {
  if (!run.verbose || run.options.mode != Mode::kWrite) return;
  (run.names_to_err ? outcome.err : outcome.out) += path + ": " + std::string(verdict) + "\n";
}

// A page the walk's rules pass over is no failure: its message says so,
// and the run goes on as for a hidden file.
PageOutcome Failure(const std::string& path, const std::exception& error, const Run& run) {
  PageOutcome outcome;
  // A wait a stop ended: the page is passed over as one not begun.
  if (dynamic_cast<const WaitEnded*>(&error) != nullptr) return outcome;
  outcome.err = MessageLine(AboutPage(path, error));
  if (dynamic_cast<const SkippedFile*>(&error) != nullptr) {
    NameVerdict(outcome, path, "übersprungen", run);
    return outcome;
  }
  if (run.options.json) outcome.out = JsonErrorLine(path, WithFullStop(Described(error)));
  outcome.failed = true;
  NameVerdict(outcome, path, "Fehler", run);
  return outcome;
}

void NameVerdict(PageOutcome& outcome, const std::string& path, const Run& run) {
  NameVerdict(outcome, path, outcome.changed ? "geändert" : "unverändert", run);
}

PageOutcome Output(std::string out, bool changed) {
  PageOutcome outcome;
  outcome.out = std::move(out);
  outcome.changed = changed;
  return outcome;
}

std::string WithHeader(const std::string& path, std::string output, const Run& run) {
  if (!run.headers) return output;
  return "==> " + path + " <==\n" + output;
}

PageOutcome Written(const std::string& path, const UpdateBatch::Outcome& update, const Run& run) {
  if (update.error) {
    try {
      std::rethrow_exception(update.error);
    } catch (const std::exception& error) {
      return Failure(path, error, run);
    }
  }
  PageOutcome outcome;
  outcome.changed = update.update == PageUpdate::kRewritten;
  NameVerdict(outcome, path, run);
  return outcome;
}

// The page from standard input goes to standard output, rewritten, or as it
// came when it cannot be: a pipeline that goes on regardless of the exit
// status must not lose the page.
PageOutcome FilterPage(const std::string& path, const SiteProfile& profile, const Run& run, const ScanOptions& scan) {
  std::string page = ReadToEnd(run.input_fd, path);
  try {
    KeywordRewrite rewrite = RewriteKeywordLine(page, *profile.exclusions, path, scan, profile.options);
    PageOutcome outcome = Output(std::move(rewrite.page), rewrite.changed);
    NameVerdict(outcome, path, run);
    return outcome;
  } catch (const std::exception& error) {
    PageOutcome outcome = Failure(path, error, run);
    outcome.out = std::move(page);
    return outcome;
  }
}

// The candidate words of a page under its profile's word rules.
WordList CandidateWords(std::string_view page, Encoding encoding, const SiteProfile& profile, const ScanOptions& scan) {
  if (profile.options.words.IsPlain()) return ScanWords(page, encoding, *profile.exclusions, scan);
  return ScanWordsByRules(page, encoding, *profile.exclusions, profile.options.words, scan).words;
}

// What --json says of a page. --scan needs no keywords line: a page without
// one has no keywords yet, all its words are new, and a run leaves it as it
// is.
PageReport ReportOf(const std::string& path, std::string_view page, const SiteProfile& profile, const Run& run,
                    const ScanOptions& scan) {
  if (run.options.mode == Mode::kScan && !HasKeywordsLine(page)) {
    const Encoding encoding = DetectPageEncoding(page, path);
    return {encoding, {}, CandidateWords(page, encoding, profile, scan).Words(), false};
  }
  KeywordRewrite rewrite =
      DescribeKeywordRewrite(page, *profile.exclusions, path, /*report_words=*/true, scan, profile.options);
  return {rewrite.encoding, std::move(rewrite.existing_keywords), std::move(rewrite.added_words), rewrite.changed};
}

// `header`, then the words of the list, each on a line of its own. The
// output is sized up front: grown step by step, that of a million words
// would be held twice over while it is copied to a bigger buffer.
std::string WordLines(std::string header, const WordList& words) {
  const WordList::Entries entries = words.entries();
  std::size_t size = header.size();
  for (const WordList::Entry& entry : entries) size += entry.word.size() + 1;
  std::string out = std::move(header);
  out.reserve(size);
  for (const WordList::Entry& entry : entries) {
    out += entry.word;
    out += '\n';
  }
  return out;
}

PageOutcome ReportOn(const std::string& path, std::string_view page, const SiteProfile& profile, const Run& run,
                     const ScanOptions& scan) {
  if (run.options.json) {
    const PageReport report = ReportOf(path, page, profile, run, scan);
    return Output(JsonReportLine(path, report), report.changed);
  }
  if (run.options.mode == Mode::kScan) {
    const WordList words = CandidateWords(page, DetectPageEncoding(page, path), profile, scan);
    return Output(WordLines(WithHeader(path, "", run), words), false);
  }
  if (run.options.mode == Mode::kDiff) {
    const KeywordRewrite rewrite = RewriteKeywordLine(page, *profile.exclusions, path, scan, profile.options);
    return Output(UnifiedDiff(path, page, rewrite.page), rewrite.changed);
  }
  KeywordRewrite rewrite =
      DescribeKeywordRewrite(page, *profile.exclusions, path, /*report_words=*/false, scan, profile.options);
  if (run.options.mode == Mode::kCheck) return Output(rewrite.changed ? QuotedName(path) + "\n" : "", rewrite.changed);
  std::string lines = WithHeader(path, "", run);
  lines.reserve(lines.size() + rewrite.keyword_line.size() + rewrite.comment_line.size() + 2);
  lines += rewrite.keyword_line;
  rewrite.keyword_line = {};
  lines += '\n';
  if (!rewrite.comment_line.empty()) {
    lines += rewrite.comment_line;
    lines += '\n';
  }
  return Output(std::move(lines), rewrite.changed);
}

// Every mode but the rewrite reads the page the same way, so a page that
// cannot be read gets the same message in each.
PageOutcome ReportOnPage(const PageEntry& entry, const SiteProfile& profile, const Run& run, const ScanOptions& scan) {
  const std::string& path = entry.path;
  if (path == kStandardInput) return ReportOn(path, ReadToEnd(run.input_fd, path), profile, run, scan);
  return WithLocation(entry, [&](const FileLocation& where) {
    return WithFileBytes(where, [&](std::string_view page) { return ReportOn(path, page, profile, run, scan); });
  });
}

// Every page but those the rewrite saves: a path that could not be listed,
// every mode but the rewrite, and the page from standard input.
PageOutcome Process(const PageEntry& entry, const SiteProfile* profile, const Run& run, const ScanOptions& scan) {
  if (entry.error != 0) return Failure(entry.path, Error(ReasonText(entry.error)), run);
  try {
    if (run.options.mode != Mode::kWrite) return ReportOnPage(entry, *profile, run, scan);
    return FilterPage(entry.path, *profile, run, scan);
  } catch (const std::exception& error) {
    // Memory that ran out for one page is freed again with it, so the run
    // goes on with the next page.
    return Failure(entry.path, error, run);
  }
}

bool SavedInBatch(const PageEntry& entry, const Run& run) {
  return run.options.mode == Mode::kWrite && entry.error == 0 && entry.path != kStandardInput;
}

// Pages saved together (UpdateBatch). The flush of a batch costs about as
// much as that of a single page, so a batch pays from a few pages on; each
// page it holds costs three descriptors, and a worker holds two batches at
// most (one being committed, one being rewritten). A batch is committed
// early once its temporary files hold kBatchBytes, so a page's new bytes do
// not wait long for the disk. Each worker gets several batches of a site, so
// a stop finds most of the site's pages not yet begun.
constexpr std::size_t kBatchPages = 64;
constexpr std::size_t kBatchBytes = std::size_t{32} << 20;
constexpr std::size_t kBatchesPerWorker = 4;
constexpr std::size_t kDescriptorsPerPage = 3;
constexpr std::size_t kBatchesPerWorkerHeld = 2;
constexpr std::size_t kDescriptorsPerWorker = kDescriptorsPerPage * kBatchesPerWorkerHeld;  // a batch of one
constexpr std::size_t kDescriptorsKept = 256;  // for everything but the pages

// The descriptors the workers may hold for their pages: the limit of open
// files, less what is kept for everything else (standard streams, the
// walk of a directory, the exclusion list, libraries); of a low limit, half.
std::size_t DescriptorsForPages() {
  rlimit limit{};
  std::size_t descriptors = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) descriptors = limit.rlim_cur;
  return descriptors - std::min(kDescriptorsKept, descriptors / 2);
}

// The jobs asked for, fewer when their pages would not get the descriptors.
unsigned JobsWithin(unsigned jobs, std::size_t descriptors) {
  return static_cast<unsigned>(std::clamp<std::size_t>(descriptors / kDescriptorsPerWorker, 1, jobs));
}

std::size_t BatchPages(std::size_t pages, unsigned workers, std::size_t descriptors) {
  const std::size_t room = descriptors / (kDescriptorsPerWorker * workers);
  const std::size_t share = (pages + kBatchesPerWorker * workers - 1) / (kBatchesPerWorker * workers);
  return std::clamp<std::size_t>(std::min({kBatchPages, room, share}), 1, kBatchPages);
}

// The pages [begin, end) of a run; those the rewrite saves go into a batch,
// committed early when its pages hold kBatchBytes, and otherwise in the
// run's second step, while the worker goes on with its next run. Once
// `stopped` holds, no further page starts: the pages of the batch rewritten
// so far are saved, the rest passed over.
template <typename Stopped>
RunResults<PageOutcome> ProcessPages(const std::vector<PageEntry>& entries, std::size_t begin, std::size_t end,
                                     const Run& run, const ScanOptions& scan, Stopped stopped) {
  std::vector<PageOutcome> outcomes(end - begin);
  auto batch = std::make_shared<UpdateBatch>(*run.profiles[begin]->exclusions, scan);
  std::vector<std::size_t> saved;  // the index of each page added to the batch
  for (std::size_t index = begin; index < end && !stopped(); ++index) {
    const SiteProfile* profile = run.profiles[index].get();
    if (!SavedInBatch(entries[index], run)) {
      outcomes[index - begin] = Process(entries[index], profile, run, scan);
      continue;
    }
    WithLocation(entries[index],
                 [&](const FileLocation& page) { batch->Add(page, *profile->exclusions, profile->options); });
    saved.push_back(index);
    if (batch->pending_bytes() >= kBatchBytes) batch->Commit();
  }
  if (saved.empty()) return {std::move(outcomes), {}};
  return {{}, [&entries, &run, begin, batch, saved = std::move(saved), outcomes = std::move(outcomes)]() mutable {
            batch->Commit();
            for (std::size_t i = 0; i < saved.size(); ++i) {
              outcomes[saved[i] - begin] = Written(entries[saved[i]].path, batch->outcomes()[i], run);
            }
            return std::move(outcomes);
          }};
}

// Finds the profile of every page before any page is touched, so a wrong
// profile stops the run at once; drops the pages found in a directory that
// their profile's exclude patterns leave alone. -v names each profile file
// the first time a page uses it.
std::vector<PageEntry> WithProfiles(std::vector<PageEntry> entries, const CliOptions& options, ProfileLookup& lookup,
                                    std::vector<std::shared_ptr<const SiteProfile>>& profiles, std::ostream* verbose) {
  std::vector<PageEntry> kept;
  std::vector<std::string> named;
  for (PageEntry& entry : entries) {
    std::shared_ptr<const SiteProfile> profile = lookup.ForPage(entry.path);
    const bool given = std::find(options.paths.begin(), options.paths.end(), entry.path) != options.paths.end();
    if (entry.error == 0 && !given && profile->Excludes(entry.path)) continue;
    for (const std::string& file : profile->files) {
      if (verbose == nullptr || std::find(named.begin(), named.end(), file) != named.end()) continue;
      named.push_back(file);
      *verbose << MessageLine("Profil aus Datei " + file);
    }
    profiles.push_back(std::move(profile));
    kept.push_back(std::move(entry));
  }
  return kept;
}

int StopSignal(const CliContext& context) { return context.stop_signal != nullptr ? context.stop_signal->load() : 0; }

unsigned JobCount(const CliOptions& options) { return options.jobs > 0 ? options.jobs : UsableCores(); }

// The threads worker `worker` of `workers` may give the scan of a big page:
// the usable cores shared out, so the jobs together never ask for more than
// there are (and each for at least one).
unsigned ThreadShare(unsigned worker, unsigned workers) {
  const unsigned cores = UsableCores();
  return std::max(1u, cores / workers + (worker < cores % workers ? 1 : 0));
}

// How many pages a run has, how many it changed (or would change) and how
// many failed.
struct RunSummary {
  std::size_t pages = 0;
  std::size_t changed = 0;
  std::size_t failed = 0;
};

// A page whose turn comes after a stop signal or a failure of standard
// output is passed over; those already in work finish, so no save is cut
// short.
RunSummary RunPages(const std::vector<PageEntry>& entries, const Run& run, std::ostream& out, SharedErr& shared,
                    const CliContext& context) {
  std::ostream& err = shared.err;
  Progress progress(err, entries.size() > 1 && !run.options.quiet ? context.progress_columns : 0);
  struct Registered {
    SharedErr& shared;
    ~Registered() {
      std::lock_guard lock(shared.mutex);
      shared.progress = nullptr;
    }
  } registered{shared};
  shared.progress = &progress;
  std::atomic<bool> output_failed{false};
  RunSummary summary;
  bool output_started = false;
  const std::size_t descriptors = DescriptorsForPages();
  const unsigned jobs = JobsWithin(JobCount(run.options), descriptors);
  const unsigned workers = WorkerCount(entries.size(), jobs);
  // Only the rewrite saves pages in batches; every other mode's outcome may
  // hold a page's worth of output, so each worker takes one page at a time.
  const std::size_t run_length =
      run.options.mode == Mode::kWrite ? BatchPages(entries.size(), workers, descriptors) : 1;
  RunInOrder(
      entries.size(), jobs, run_length,
      [&](std::size_t begin, std::size_t end, unsigned worker) {
        const ScanOptions scan{.max_threads = ThreadShare(worker, workers)};
        return ProcessPages(entries, begin, end, run, scan,
                            [&] { return StopSignal(context) != 0 || output_failed.load(); });
      },
      [&](std::size_t, const PageOutcome& outcome) {
        std::lock_guard lock(shared.mutex);
        if (!outcome.out.empty() || !outcome.err.empty()) progress.Clear();
        // An empty line between two pages' output, as head(1) sets them apart.
        if (run.headers && output_started && !outcome.out.empty()) out << '\n';
        output_started = output_started || !outcome.out.empty();
        out << outcome.out;
        // The progress line is redrawn right after; the page's output must be
        // on the terminal before it.
        if (progress.active()) out << std::flush;
        if (!out) output_failed = true;
        err << outcome.err;
        ++summary.pages;
        summary.failed += outcome.failed ? 1 : 0;
        summary.changed += !outcome.failed && outcome.changed ? 1 : 0;
      },
      // The page awaited and its place in the run: the pages before it are
      // through, whatever the workers have done ahead of it.
      [&](std::size_t, std::size_t next) {
        std::lock_guard lock(shared.mutex);
        progress.Show(next + 1, entries.size(), entries[next].path);
      });
  std::lock_guard lock(shared.mutex);
  progress.Clear();
  return summary;
}

std::string Pages(std::size_t count) { return std::to_string(count) + (count == 1 ? " Seite" : " Seiten"); }

// The line a run over several pages ends with: what a run that writes did,
// or what one would do and the command that does it.
std::string SummaryLine(const RunSummary& summary, const CliOptions& options) {
  const std::string failed = std::to_string(summary.failed) + " fehlgeschlagen";
  if (options.mode == Mode::kWrite) {
    return Pages(summary.changed) + " geändert, " + std::to_string(summary.pages - summary.changed - summary.failed) +
           " unverändert, " + failed + ".";
  }
  std::string line = std::to_string(summary.changed) + " von " + Pages(summary.pages) +
                     (summary.changed == 1 ? " würde" : " würden") + " geändert";
  if (summary.failed > 0) line += ", " + failed;
  if (summary.changed > 0) line += "; „" + WriteCommand(options) + "“ schreibt sie";
  return line + ".";
}

bool ShowsSummary(const CliOptions& options, const CliContext& context) {
  return !options.quiet && options.mode != Mode::kScan && StopSignal(context) == 0 &&
         MayNameSeveralPages(options.paths);
}

int ExitStatus(const RunSummary& summary, const CliOptions& options, const CliContext& context) {
  if (const int signal = StopSignal(context); signal != 0) return kExitSignalBase + signal;
  if (summary.failed > 0) return kExitFailure;
  return options.check && summary.changed > 0 ? kExitWouldChange : kExitSuccess;
}

// A run without any page was most likely meant otherwise (a wrong directory,
// a pattern that matches everything); a CI gate must not pass it silently.
void CheckPagesFound(const std::vector<PageEntry>& entries, const CliOptions& options) {
  if (!entries.empty()) return;
  std::string paths;
  for (const std::string& path : options.paths) paths += (paths.empty() ? "" : ", ") + path;
  throw Error("Keine Seiten gefunden in " + paths + ".");
}

// Output that never reached its file is a failure like a failed page: a
// script reading it would otherwise take a cut list for the whole one.
int WithOutputChecked(int status, std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return status;
  err << MessageLine(StreamWriteError().what());
  return status == kExitSuccess || status == kExitWouldChange ? kExitFailure : status;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliContext& context) {
  try {
    const CliOptions options = ParseArguments(args);
    if (options.help || options.version) {
      out << (options.help ? HelpText() : kVersionText);
      return WithOutputChecked(kExitSuccess, out, err);
    }
    const bool verbose = options.verbose && !options.quiet;
    SharedErr shared_err{err};
    const WatchedWaits waits(context, shared_err, options.quiet);
    const ExclusionStore store = LoadExclusions(options, context, verbose, err);
    const Discovery discovery = DiscoverPages(options.paths, {options.recursive, options.exclude_patterns});
    // A pattern that left nothing out is most likely mistyped.
    for (const std::string& pattern : discovery.unmatched_patterns) {
      if (!options.quiet) err << MessageLine("Das Muster „" + pattern + "“ von „--exclude“ paßt auf keinen Pfad");
    }
    ProfileLookup lookup(options.profile, !options.no_profile, store.exclusions());
    std::vector<std::shared_ptr<const SiteProfile>> profiles;
    const std::vector<PageEntry> entries =
        WithProfiles(discovery.entries, options, lookup, profiles, verbose ? &err : nullptr);
    CheckPagesFound(entries, options);
    const bool lists_pages = options.mode == Mode::kScan || options.mode == Mode::kDryRun;
    const bool page_to_output = options.mode == Mode::kWrite &&
                                std::find(options.paths.begin(), options.paths.end(), kStandardInput) !=
                                    options.paths.end();
    const Run run{options,
                  profiles,
                  context.input_fd,
                  verbose,
                  lists_pages && !options.json && (verbose || MayNameSeveralPages(options.paths)),
                  page_to_output};
    const RunSummary summary = RunPages(entries, run, out, shared_err, context);
    // A report, not a message about a failure: without the program's name, so
    // the lines of a log that start with it are the problems.
    if (ShowsSummary(options, context)) err << SummaryLine(summary, options) << "\n";
    return WithOutputChecked(ExitStatus(summary, options, context), out, err);
  } catch (const UsageError& error) {
    err << MessageLine(error.what()) << UsageText();
    return kExitUsage;
  } catch (const WaitEnded&) {
    // The exclusion list was waited for when the stop came.
    return kExitSignalBase + StopSignal(context);
  } catch (const std::exception& error) {
    err << MessageLine(Described(error));
    return kExitFailure;
  }
}

}  // namespace norvane::cli
